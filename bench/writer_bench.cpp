// The Linux device link's writer hand-off alone, without a device: per
// report the caller posts it to the writer's thread, waits on the other end
// of a socket pair until it arrives (as it waits for a reply), reads it and
// asks the writer how the write went. Prints the CPU time of both threads
// per report: what the hand-off costs, apart from the virtual device's noise.
//   build/bench/kelvane-bench-writer [--reports N] [--runs N]
#include "device/linux/ReportWriter.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kelvane;

namespace {

// Both threads: nothing else runs in this process.
double ProcessCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU microseconds per report over `reports` round trips.
double Run(int reports) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        throw std::runtime_error("no socket pair");
    }
    const auto node = std::make_shared<const UniqueFd>(pair[0]);
    const UniqueFd device(pair[1]);
    CReportWriter writer;
    HidReport report{};
    const double start = ProcessCpu();
    for (int i = 0; i < reports; ++i) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        report[4] = static_cast<uint8_t>(i);
        if (!writer.WaitIdle(deadline)) {
            throw std::runtime_error("an earlier write did not end");
        }
        writer.Post(node, report, deadline);
        pollfd entry{device.Get(), POLLIN, 0};
        HidReport arrived{};
        if (::poll(&entry, 1, 5000) != 1 ||
            ::read(device.Get(), arrived.data(), arrived.size()) != ssize_t{kReportSize} ||
            writer.Finish(deadline).outcome != CReportWriter::Outcome::Written) {
            throw std::runtime_error("the report did not arrive");
        }
    }
    return (ProcessCpu() - start) / reports * 1e6;
}

} // namespace

int main(int argc, char** argv) {
    int reports = 100'000;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reports" && i + 1 < argc) {
            reports = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: kelvane-bench-writer [--reports N] [--runs N]\n");
            return 64;
        }
    }
    try {
        std::vector<double> figures;
        for (int run = 0; run < runs; ++run) {
            figures.push_back(Run(reports));
            std::printf("run %d: %.2f us CPU per report\n", run + 1, figures.back());
        }
        std::sort(figures.begin(), figures.end());
        std::printf("writer hand-off, %d reports: best %.2f us, median %.2f us CPU per report\n",
                    reports, figures.front(), figures[figures.size() / 2]);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvane-bench-writer: %s\n", error.what());
        return 1;
    }
}
