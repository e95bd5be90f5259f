// kelvane-sim: runs a command with the virtual device, so that the unmodified
// updater finds and updates it.
#include "core/Version.h"
#include "sim/ConfiguredDevice.h"
#include "sim/NodeIo.h"
#include "sim/SimOptions.h"
#include "sim/VirtualDevice.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>

extern char** environ;

namespace {

using namespace kelvane::sim;

constexpr int kUsageError = 64;
constexpr int kCannotRun = 127;
constexpr int kCannotWriteFlash = 74;
constexpr const char* kUmockdevPreload = "libumockdev-preload.so.0";

// Prepends `value` to the colon-separated list in the environment variable,
// unless the list holds it already. Only before the virtual device starts its
// thread: the environment is no place to share between threads.
void Prepend(const char* name, const std::string& value) {
    const char* old = std::getenv(name); // NOLINT(concurrency-mt-unsafe): no other thread yet
    const std::string current = old != nullptr ? old : "";
    if ((":" + current + ":").find(":" + value + ":") != std::string::npos) {
        return; // there already (set before the program re-ran itself)
    }
    const std::string joined = current.empty() ? value : value + ":" + current;
    ::setenv(name, joined.c_str(), 1); // NOLINT(concurrency-mt-unsafe): no other thread yet
}

// Where the node preload may be: beside the program in the build tree;
// installed, in the private library directory, taken relative to the program
// so that the installed tree can move.
std::vector<std::filesystem::path> NodeIoCandidates() {
    const std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    return {dir / kNodeIoLibrary,
            (dir / KELVANE_NODEIO_INSTALL_DIR / kNodeIoLibrary).lexically_normal()};
}

// Runs the command with both preloads and waits for it; the exit status as a shell reports it.
int Run(const std::vector<std::string>& command) {
    const std::vector<std::filesystem::path> candidates = NodeIoCandidates();
    const auto nodeIo = std::ranges::find_if(candidates, [](const std::filesystem::path& path) {
        return std::filesystem::exists(path);
    });
    if (nodeIo == candidates.end()) {
        std::cerr << "kelvane-sim: cannot find its preload, " << candidates[0].string() << " or "
                  << candidates[1].string() << ": reinstall kelvane-sim\n";
        return kCannotRun;
    }
    // umockdev's own preload is in LD_PRELOAD already (RunUnderUmockdevPreload).
    Prepend("LD_PRELOAD", nodeIo->string());
    Prepend("ASAN_OPTIONS", "verify_asan_link_order=0");

    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // Like system(): an interrupt is the command's to handle; we outlive it to clean up.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldInt {
    }, oldQuit{};
    ::sigaction(SIGINT, &ignore, &oldInt);
    ::sigaction(SIGQUIT, &ignore, &oldQuit);
    // The command starts as from a shell, whatever this process inherited
    // (GLib ignores SIGPIPE) or set: every signal at its default, none
    // blocked, so that tests see what users see.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t every;
    sigfillset(&every);
    ::posix_spawnattr_setsigdefault(&attributes, &every);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    const int error = ::posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    int status = 0;
    if (error == 0) {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    if (error != 0) {
        std::cerr << "kelvane-sim: cannot run " << command[0] << ": "
                  << std::generic_category().message(error) << "\n";
        return kCannotRun;
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

bool WriteFlash(const std::string& path, const std::vector<uint8_t>& flash) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(flash.data()),
              static_cast<std::streamsize>(flash.size()));
    return static_cast<bool>(out);
}

// umockdev announces a device plugged in later, and an unplug, to udev
// watchers (wine's HID bus, kelvane-cli --wait) only from a process under its
// preload, whose udev reads the testbed's /sys: kelvane-sim starts itself
// again under it. False if that cannot be done.
bool RunUnderUmockdevPreload(char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, kUmockdevPreload) != nullptr) {
        return true;
    }
    Prepend("LD_PRELOAD", kUmockdevPreload);
    Prepend("ASAN_OPTIONS", "verify_asan_link_order=0");
    ::execv("/proc/self/exe", argv);
    std::cerr << "kelvane-sim: cannot start itself under " << kUmockdevPreload << ": "
              << std::generic_category().message(errno) << "\n";
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (!RunUnderUmockdevPreload(argv)) {
        return kCannotRun;
    }
    // The device of the configuration given, else of the one built in.
    const ParsedArguments parsed =
        ParseSimArguments(std::vector<std::string>(argv + 1, argv + argc),
                          [](const std::optional<std::string>& path, std::string& error) {
                              return path
                                         ? ConfiguredDevice(*path, error)
                                         : ConfiguredDevice(kelvane::CResources::Embedded(), error);
                          });
    if (parsed.help) {
        std::cout << kSimUsage;
        return 0;
    }
    if (parsed.version) {
        std::cout << "kelvane-sim " << kelvane::kVersion << "\n";
        return 0;
    }
    if (!parsed.error.empty()) {
        std::cerr << "kelvane-sim: " << parsed.error
                  << "\nUsage: kelvane-sim [OPTION...] -- COMMAND [ARG...] (see --help)\n";
        return kUsageError;
    }
    const SimOptions& options = parsed.options;
    try {
        std::vector<std::unique_ptr<CDeviceModel>> models;
        std::vector<VirtualHid> devices;
        for (const SimDevice& each : options.devices) {
            models.push_back(std::make_unique<CDeviceModel>(each.model));
            devices.push_back(each.hid);
            devices.back().model = models.back().get();
        }
        int status = 0;
        {
            CVirtualDevice device(devices, Clients::ChildProcesses,
                                  options.udevDaemon ? UdevDaemon::Running
                                                     : UdevDaemon::NotRunning);
            status = Run(options.command);
        }
        for (size_t i = 0; i < options.devices.size(); ++i) {
            const std::string& path = options.devices[i].flashOut;
            if (!path.empty() && !WriteFlash(path, models[i]->Flash())) {
                std::cerr << "kelvane-sim: cannot write the flash to " << path << "\n";
                return status == 0 ? kCannotWriteFlash : status;
            }
        }
        return status;
    } catch (const std::exception& error) {
        std::cerr << "kelvane-sim: " << error.what() << "\n";
        return kCannotRun;
    }
}
