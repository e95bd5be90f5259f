// kelvane-sim: runs a command with the virtual device, so that the unmodified
// updater finds and updates it.
#include "sim/NodeIo.h"
#include "sim/SimOptions.h"
#include "sim/VirtualDevice.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

extern char** environ;

namespace {

using namespace kelvane::sim;

constexpr int kUsageError = 64;
constexpr int kCannotRun = 127;
constexpr int kCannotWriteFlash = 74;

// Prepends `value` to the colon-separated list in the environment variable.
void Prepend(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    const std::string joined = old != nullptr && *old != '\0' ? value + ":" + old : value;
    ::setenv(name, joined.c_str(), 1);
}

// Runs the command with both preloads and waits for it; the exit status as a shell reports it.
int Run(const std::vector<std::string>& command) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    Prepend("LD_PRELOAD",
            (self.parent_path() / kNodeIoLibrary).string() + ":libumockdev-preload.so.0");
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
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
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
        std::cerr << "kelvane-sim: cannot run " << command[0] << ": " << std::strerror(error)
                  << "\n";
        return kCannotRun;
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// umockdev announces a device that is plugged in later only from a process
// that runs under its preload (it looks the device up through libudev, which
// must see the testbed's /sys as the command does). Returns only when this
// process already runs so.
void RunUnderUmockdevIfNeeded(char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr) {
        return;
    }
    Prepend("LD_PRELOAD", "libumockdev-preload.so.0");
    Prepend("ASAN_OPTIONS", "verify_asan_link_order=0");
    ::execv("/proc/self/exe", argv);
    throw std::runtime_error(std::string("cannot run under umockdev's preload: ") +
                             std::strerror(errno));
}

bool WriteFlash(const std::string& path, const std::vector<uint8_t>& flash) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(flash.data()),
              static_cast<std::streamsize>(flash.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    const ParsedArguments parsed =
        ParseSimArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::cout << kSimUsage;
        return 0;
    }
    if (!parsed.error.empty()) {
        std::cerr << "kelvane-sim: " << parsed.error
                  << "\nUsage: kelvane-sim [OPTION...] -- COMMAND [ARG...] (see --help)\n";
        return kUsageError;
    }
    const SimOptions& options = parsed.options;
    try {
        if (options.plugAfterMs) {
            RunUnderUmockdevIfNeeded(argv);
        }
        CDeviceModel first(options.model);
        CDeviceModel second(options.model);
        std::vector<VirtualHid> devices{{.model = &first, .plugAfterMs = options.plugAfterMs}};
        if (options.secondDevice) {
            devices.push_back({.model = &second, .plugAfterMs = options.plugAfterMs});
        }
        int status = 0;
        {
            CVirtualDevice device(devices, Clients::ChildProcesses);
            status = Run(options.command);
        }
        if (!options.flashOut.empty() && !WriteFlash(options.flashOut, first.Flash())) {
            std::cerr << "kelvane-sim: cannot write the flash to " << options.flashOut << "\n";
            return status == 0 ? kCannotWriteFlash : status;
        }
        return status;
    } catch (const std::exception& error) {
        std::cerr << "kelvane-sim: " << error.what() << "\n";
        return kCannotRun;
    }
}
