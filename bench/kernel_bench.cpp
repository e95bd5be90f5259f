// The host's cost per data report on the kernel's own HID stack, in the
// kernel stage's virtual machine (scripts/kernel-test.sh --bench): the CPU
// time of kelvane-cli's update of the shipped image over a uhid device,
// against a bare loop that sends the same reports on the same node, each a
// write(), a poll() for the reply and a read(). kelvane-cli's start-up and
// connect are measured apart (kelvane-cli connect) and taken off.
//   kelvane-bench-kernel KELVANE_CLI NODE
#include "core/Resources.h"
#include "protocol/Reports.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

using namespace kelvane;

namespace {

constexpr int32_t kBlockCount = 64; // the shipped configuration's

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ProcessCpu() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Run {
    double cpu = 0;  // user and system, seconds
    double wall = 0; // seconds
};

// The command's CPU time, its output thrown away; throws unless it exits 0.
Run Measure(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const double began = Now();
    pid_t child = 0;
    const int error = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot run " + command[0]);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(command[0] + " " + command[1] + " failed");
    }
    return {Seconds(usage.ru_utime) + Seconds(usage.ru_stime), Now() - began};
}

// One report out, its reply in: write(), poll(), read().
void Exchange(int node, const CommandReport& report) {
    if (::write(node, report.data(), report.size()) != static_cast<ssize_t>(report.size())) {
        throw std::runtime_error("the node refused a write");
    }
    pollfd ready{node, POLLIN, 0};
    ReplyReport reply{};
    if (::poll(&ready, 1, 3000) != 1 || ::read(node, reply.data() + 1, reply.size() - 1) <= 0) {
        throw std::runtime_error("no reply from the node");
    }
}

// The erase and the image's data reports, as the update sends them.
Run BareLoop(const std::string& path, const std::vector<uint8_t>& image, size_t& reports) {
    const int node = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (node < 0) {
        throw std::runtime_error("cannot open " + path);
    }
    const double began = Now();
    const double cpu = ProcessCpu();
    Exchange(node, MakeCommandReport(kEraseCode));
    uint16_t sequence = 0;
    reports = 0;
    for (size_t offset = 0; offset < image.size(); offset += kBlockBytes) {
        CommandReport report = MakeCommandReport(kDataCode);
        FillDataReport(report, static_cast<uint32_t>(offset), sequence,
                       TakeImageBlock(image, offset));
        Exchange(node, report);
        sequence = NextSequenceNumber(sequence, kBlockCount);
        ++reports;
    }
    const Run run{ProcessCpu() - cpu, Now() - began};
    ::close(node);
    return run;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvane-bench-kernel KELVANE_CLI NODE\n");
        return 64;
    }
    try {
        const ResourceEntry* entry = CResources::Embedded().Find(kBinType, kImageId);
        if (entry == nullptr || !entry->bytes) {
            throw std::runtime_error("the benchmark carries no image");
        }
        const std::vector<uint8_t> image(entry->bytes->begin(), entry->bytes->end());
        const Run connect = Measure({argv[1], "connect"});
        const Run update = Measure({argv[1], "update"});
        size_t reports = 0;
        const Run bare = BareLoop(argv[2], image, reports);
        const double cli = (update.cpu - connect.cpu) / static_cast<double>(reports) * 1e6;
        const double loop = bare.cpu / static_cast<double>(reports) * 1e6;
        std::printf("data reports: %zu, over %s\n", reports, argv[2]);
        std::printf("kelvane-cli update: %.2f s CPU, %.1f s wall (connect alone: %.2f s CPU)\n",
                    update.cpu, update.wall, connect.cpu);
        std::printf("bare write/poll/read loop: %.2f s CPU, %.1f s wall\n", bare.cpu, bare.wall);
        std::printf("CPU per data report: kelvane-cli %.1f us, bare loop %.1f us, ratio %.2f\n",
                    cli, loop, cli / loop);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvane-bench-kernel: %s\n", error.what());
        return 1;
    }
}
