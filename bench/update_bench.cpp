// What one update costs the host, and what the virtual device adds. Full
// updates of the shipped image against the device model, in this process
// through the real device link, and as a user runs them (kelvane-sim --
// kelvane-cli update), beside a bare write/poll/read loop of the same
// reports on the same virtual node; prints the figures and checks them
// against the limits.
//   build/bench/kelvane-bench-update [--runs N] [--full]
// --full also runs the 1 ms latency cases over the whole image (about 20 s
// each) instead of its first 1024 data reports.
#include "EmbeddedDevice.h"
#include "NoPauseClock.h"
#include "app/KelvaneDlg.h"
#include "core/Clock.h"
#include "core/Resources.h"
#include "core/Text.h"
#include "protocol/Reports.h"
#include "sim/DeviceModel.h"
#include "sim/VirtualDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

using namespace kelvane;

namespace {

// Each report crosses to the device link's writer thread and back, which
// alone costs 25-28 us of CPU here (kelvane-bench-writer), 0.41-0.46 s for
// the image: the limits leave room for that and for a shared machine's
// noise, and still catch a per-report cost that grows by half.
constexpr double kOwnCostLimitSeconds = 0.6;
// kelvane-cli's CPU for the data against a bare loop's for the same reports:
// the writer thread's hand-off alone about doubles it (docs/performance.md);
// the limit catches a per-report cost that grows beyond that.
constexpr double kCliOverBareLimit = 2.6;
constexpr double kDeviceOverheadLimit = 0.25;
constexpr uint32_t kLatencyMs = 1;
constexpr uint32_t kShippedReports = 0x40000 / 16;
constexpr uint32_t kQuickReports = 1024;
constexpr double kClosingPauseSeconds = 3.0;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The CPU time of the device link's writer thread, which sends every report
// for the worker: the updater's own work as much as the worker's.
double WriterCpu() {
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "hidraw-writer") {
            continue;
        }
        // The kernel's CPU clock of thread `tid`, as pthread_getcpuclockid forms it.
        const auto tid = static_cast<unsigned>(std::stoul(task.path().filename().string()));
        const auto clock = static_cast<clockid_t>((~tid << 3) | 6);
        timespec t{};
        if (clock_gettime(clock, &t) == 0) {
            total += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
        }
    }
    return total;
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// A window that draws nothing. The worker starts the timer first and shows
// its closing box last, both on its own thread: the span between them is the
// update, timed in wall and in the CPU time of the worker and the writer.
class TimingWindow final : public WindowServices {
public:
    void AppendLogLine(const std::wstring& text) override {
        std::lock_guard lock(m_mutex);
        lastLine = text;
    }
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {}
    void EnableButton(int, bool) override {}
    void SetTitle(const std::wstring&) override {}
    std::wstring GetTitle() override { return L"bench"; }
    void MessageBox(const std::wstring&, const std::wstring&, BoxIcon) override {
        endWall = Now();
        endCpu = ThreadCpu() + WriterCpu();
    }
    void StartTimer() override {
        startWall = Now();
        startCpu = ThreadCpu() + WriterCpu();
    }
    void StopTimer() override {}
    void SetStaticText(int, const std::wstring&) override {}
    void SetIcons() override {}
    void WorkerEnded() override {
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_end.notify_all();
    }
    void WaitForWorkerEnd() {
        std::unique_lock lock(m_mutex);
        m_end.wait(lock, [this] { return m_ended; });
    }

    std::wstring lastLine;
    double startWall = 0, endWall = 0, startCpu = 0, endCpu = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_end;
    bool m_ended = false;
};

struct Figures {
    double wall = 0;       // the update, seconds
    double updaterCpu = 0; // the updater's own CPU time in it
    uint32_t reports = 0;
};

std::vector<uint8_t> EmbeddedImage() {
    const ResourceEntry* image = CResources::Embedded().Find(kBinType, kImageId);
    if (image == nullptr || !image->bytes) {
        throw std::runtime_error("the updater carries no image");
    }
    return {image->bytes->begin(), image->bytes->end()};
}

// Start-up, connect and update in this process; reports: how many data
// reports to send (fewer than the image's: its last ones, which carry its
// version, to their own addresses).
Figures InProcess(uint32_t latencyMs, uint32_t reports) {
    sim::ModelOptions options = bench::EmbeddedDevice();
    options.latencyMs = latencyMs;
    sim::CDeviceModel model(options);
    sim::CVirtualDevice device({&model});
    TimingWindow window;
    bench::NoPauseClock clock;
    CKelvaneDlg dlg(window, CResources::Embedded(), clock, {"kelvane-bench"});
    if (!dlg.OnInitDialog() || !dlg.m_binVerified) {
        throw std::runtime_error("start-up failed: " + WideToUtf8(window.lastLine));
    }
    dlg.OnConnectClicked();
    BinSection& section = dlg.m_sections.at(0);
    section.size = static_cast<int32_t>(reports * 16);
    section.binStartAddr = section.mcuStartAddr =
        static_cast<int32_t>(kShippedReports * 16) - section.size;
    dlg.OnUpdateClicked();
    window.WaitForWorkerEnd();
    if (dlg.m_protocolResult != ProtocolResult::Updated) {
        throw std::runtime_error("the update failed: " + WideToUtf8(window.lastLine));
    }
    if (reports == kShippedReports && model.Flash() != EmbeddedImage()) {
        throw std::runtime_error("the device's flash does not hold the image");
    }
    return {window.endWall - window.startWall, window.endCpu - window.startCpu, reports};
}

struct ProcessFigures {
    double wall = 0;
    double cliCpu = 0; // kelvane-cli's own user and system time
};

// This process's environment without the in-process testbed's variables,
// for kelvane-sim, which sets up its own.
std::vector<char*> CleanEnvironment() {
    std::vector<char*> clean;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text(*variable);
        if (!text.starts_with("LD_PRELOAD=") && !text.starts_with("UMOCKDEV_DIR=")) {
            clean.push_back(*variable);
        }
    }
    clean.push_back(nullptr);
    return clean;
}

// Runs the program and waits; throws unless it exits with 0.
rusage Spawn(const std::vector<std::string>& command, char* const* environment = environ) {
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environment) != 0) {
        throw std::runtime_error("cannot run " + command[0]);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(command[0] + " failed");
    }
    return usage;
}

// kelvane-sim [--latency 1] -- kelvane-bench --measure FILE kelvane-cli COMMAND: the
// bench inside the testbed runs kelvane-cli and writes down its CPU time.
// The command "--bare-loop" runs this bench's bare loop in place of kelvane-cli.
ProcessFigures ThroughSim(const std::string& self, const std::string& command, uint32_t latencyMs) {
    const std::filesystem::path work = std::filesystem::temp_directory_path();
    const std::string flash = (work / "kelvane-bench-flash.bin").string();
    const std::string usage = (work / "kelvane-bench-usage.txt").string();
    const double start = Now();
    const std::string program = command == "--bare-loop" ? self : KELVANE_CLI;
    Spawn({KELVANE_SIM, "--latency", std::to_string(latencyMs), "--flash-out", flash, "--", self,
           "--measure", usage, program, command},
          CleanEnvironment().data());
    ProcessFigures figures{Now() - start, 0};
    if (std::FILE* file = std::fopen(usage.c_str(), "r")) {
        if (std::fscanf(file, "%lf", &figures.cliCpu) != 1) {
            figures.cliCpu = 0;
        }
        std::fclose(file);
    }
    std::remove(usage.c_str());
    std::remove(flash.c_str());
    return figures;
}

// --measure FILE COMMAND...: runs the command quietly, writes its CPU seconds.
int Measure(const std::string& file, std::vector<std::string> command) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    const rusage usage = Spawn(command);
    if (std::FILE* out = std::fopen(file.c_str(), "w")) {
        std::fprintf(out, "%.6f\n", Seconds(usage.ru_utime) + Seconds(usage.ru_stime));
        std::fclose(out);
    }
    return 0;
}

// --bare-loop: inside kelvane-sim, the reports of a whole update (start
// code, erase, every data report of the image, version, end code) as bare
// write, poll and read calls on the first node: what any updater must spend.
int BareLoop() {
    const int fd = ::open("/dev/hidraw0", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "kelvane-bench-update: cannot open /dev/hidraw0\n");
        return 1;
    }
    const std::vector<uint8_t> image = EmbeddedImage();
    const auto exchange = [fd](const HidReport& report) {
        HidReport reply{};
        pollfd entry{fd, POLLIN, 0};
        return ::write(fd, report.data(), report.size()) == ssize_t{kReportSize} &&
               ::poll(&entry, 1, 5000) == 1 && ::read(fd, reply.data() + 1, kReportSize - 1) > 0 &&
               reply[3] == report[3] + 0x30;
    };
    bool ok = exchange(MakeCommandReport(kVersionCode)) && exchange(MakeCommandReport(kEraseCode));
    CommandReport data = MakeCommandReport(kDataCode);
    uint16_t sequence = 0;
    for (uint32_t offset = 0; ok && offset < image.size(); offset += kBlockBytes) {
        FillDataReport(data, offset, sequence, TakeImageBlock(image, offset));
        sequence = NextSequenceNumber(sequence, 64);
        ok = exchange(data);
    }
    ok = ok && exchange(MakeCommandReport(kVersionCode)) && exchange(MakeCommandReport(kEndCode));
    ::close(fd);
    return ok ? 0 : 1;
}

// The in-process runs need the node preload and umockdev's in this process.
void RerunWithPreloadIfNeeded(char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "kelvane_nodeio") != nullptr) {
        return;
    }
    const std::string wanted = std::string(KELVANE_NODEIO_LIBRARY) + ":libumockdev-preload.so.0";
    ::setenv("LD_PRELOAD", wanted.c_str(), 1);
    ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    ::execv("/proc/self/exe", argv);
    throw std::runtime_error("cannot run myself under the preload");
}

// Each figure's best over the runs, on its own: what other work on the
// machine added to one run (it only ever adds) is not the updater's.
void KeepBest(Figures& best, const Figures& next) {
    best.wall = std::min(best.wall, next.wall);
    best.updaterCpu = std::min(best.updaterCpu, next.updaterCpu);
}
void KeepBest(ProcessFigures& best, const ProcessFigures& next) {
    best.wall = std::min(best.wall, next.wall);
    best.cliCpu = std::min(best.cliCpu, next.cliCpu);
}

template <typename Run> auto Best(int runs, Run run) {
    auto best = run();
    for (int i = 1; i < runs; ++i) {
        KeepBest(best, run());
    }
    return best;
}

bool Verdict(bool ok) {
    std::printf("  -> %s\n", ok ? "within the limit" : "OVER THE LIMIT");
    return ok;
}
// What one wait of the latency takes on this machine, on average over
// `count`: a device with that latency answers no faster, however its replies
// are carried, so this is what the virtual device's overhead is measured from.
double OneWait(uint32_t count) {
    const double start = Now();
    for (uint32_t i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kLatencyMs));
    }
    return (Now() - start) / count;
}

// Prints what the virtual device adds to `wall` for `reports` replies.
bool LatencyVerdict(double wall, uint32_t reports, double oneWait) {
    const double nominal = reports * kLatencyMs * 1e-3;
    const double waits = reports * oneWait;
    std::printf("  %.3f s wall; the latency alone: %.3f s nominal, %.3f s as this machine "
                "waits (%.0f us per %u ms wait)\n"
                "  the virtual device and the updater add %+.1f%% to the waits (%+.1f%% to "
                "nominal; limit %.0f%%)\n",
                wall, nominal, waits, oneWait * 1e6, kLatencyMs, (wall / waits - 1) * 100,
                (wall / nominal - 1) * 100, kDeviceOverheadLimit * 100);
    return Verdict(wall <= waits * (1 + kDeviceOverheadLimit));
}

int Bench(const std::string& self, int runs, bool full) {
    bool ok = true;
    std::printf("Full update of the shipped image (%u data reports), best of %d runs.\n\n",
                kShippedReports, runs);

    const Figures fast = Best(runs, [] { return InProcess(0, kShippedReports); });
    std::printf("In-process, no latency (updater + virtual device):\n"
                "  whole image %.3f s wall, %.1f us per data report\n"
                "  the updater's own CPU time %.3f s, %.1f us per data report (limit %.2f s)\n",
                fast.wall, fast.wall / fast.reports * 1e6, fast.updaterCpu,
                fast.updaterCpu / fast.reports * 1e6, kOwnCostLimitSeconds);
    ok &= Verdict(fast.updaterCpu < kOwnCostLimitSeconds);

    const uint32_t slowReports = full ? kShippedReports : kQuickReports;
    const Figures slow = Best(runs, [&] { return InProcess(kLatencyMs, slowReports); });
    const double oneWait = OneWait(kQuickReports);
    std::printf("In-process, %u ms latency per reply, %u data reports:\n", kLatencyMs,
                slow.reports);
    ok &= LatencyVerdict(slow.wall, slow.reports, oneWait);

    // Start-up and connect alone, to take out of the update's figures.
    const ProcessFigures connect = Best(runs, [&] { return ThroughSim(self, "connect", 0); });
    const ProcessFigures update = Best(runs, [&] { return ThroughSim(self, "update", 0); });
    const double data = update.wall - connect.wall - kClosingPauseSeconds;
    const double cpu = update.cliCpu - connect.cliCpu;
    std::printf("kelvane-sim -- kelvane-cli update, no latency:\n"
                "  %.3f s in all; less start-up and connect (%.3f s) and the closing pause: "
                "%.3f s, %.1f us per data report\n"
                "  kelvane-cli's CPU time for the update %.3f s, %.1f us per data report\n",
                update.wall, connect.wall, data, data / kShippedReports * 1e6, cpu,
                cpu / kShippedReports * 1e6);
    const ProcessFigures bare = Best(runs, [&] { return ThroughSim(self, "--bare-loop", 0); });
    const double ratio = cpu / bare.cliCpu;
    std::printf("kelvane-sim -- a bare write/poll/read loop of the same reports: %.3f s CPU, "
                "%.1f us per data report\n"
                "  kelvane-cli's CPU for the update over the bare loop's: %.2f (limit %.2f)\n",
                bare.cliCpu, bare.cliCpu / kShippedReports * 1e6, ratio, kCliOverBareLimit);
    ok &= Verdict(ratio <= kCliOverBareLimit);
    if (full) {
        const ProcessFigures latent =
            Best(runs, [&] { return ThroughSim(self, "update", kLatencyMs); });
        std::printf("kelvane-sim -- kelvane-cli update, %u ms latency per reply, less "
                    "start-up, connect and the closing pause:\n",
                    kLatencyMs);
        ok &= LatencyVerdict(latent.wall - connect.wall - kClosingPauseSeconds, kShippedReports,
                             oneWait);
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() >= 3 && args[0] == "--measure") {
            return Measure(args[1], {args.begin() + 2, args.end()});
        }
        if (args.size() == 1 && args[0] == "--bare-loop") {
            return BareLoop();
        }
        int runs = 3;
        bool full = false;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--runs" && i + 1 < args.size()) {
                runs = std::max(1, std::atoi(args[++i].c_str()));
            } else if (args[i] == "--full") {
                full = true;
            } else {
                std::fprintf(stderr, "usage: kelvane-bench-update [--runs N] [--full]\n");
                return 64;
            }
        }
        RerunWithPreloadIfNeeded(argv);
        return Bench(std::filesystem::read_symlink("/proc/self/exe").string(), runs, full);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvane-bench-update: %s\n", error.what());
        return 1;
    }
}
