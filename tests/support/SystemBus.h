// A private bus for the process's tests (support/system_bus.sh): a system
// bus with logind's mock on it, a logind that never answers, or none, or no
// bus at all, which DBUS_SYSTEM_BUS_ADDRESS points at while it lives; or a
// session bus with the desktop's notification service mocked, which
// DBUS_SESSION_BUS_ADDRESS points at. The target that includes this defines
// KELVANE_SYSTEM_BUS_SCRIPT, the script's path.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvane::test {

class PrivateSystemBus {
public:
    enum class Kind { WithLogind, WithSilentLogind, WithoutLogind, NoBus, WithNotifications };

    // Start it before the virtual device: the script's programs must not run
    // inside the testbed.
    explicit PrivateSystemBus(Kind kind)
        : m_variable(kind == Kind::WithNotifications ? "DBUS_SESSION_BUS_ADDRESS"
                                                     : "DBUS_SYSTEM_BUS_ADDRESS") {
        char dir[] = "/tmp/kelvane-bus-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            ADD_FAILURE() << "no folder for the bus";
            return;
        }
        m_dir = dir;
        std::string address = "unix:path=" + m_dir + "/none";
        if (kind != Kind::NoBus) {
            address = Run("start '" + m_dir + "' " + std::to_string(getpid()) +
                          (kind == Kind::WithLogind          ? " logind"
                           : kind == Kind::WithSilentLogind  ? " silent-logind"
                           : kind == Kind::WithNotifications ? " notifications"
                                                             : ""));
            if (address.empty()) {
                ADD_FAILURE() << "the private system bus did not start: install dbus and "
                                 "python3-dbusmock (scripts/deps.sh)";
            }
        }
        m_address = address;
        setenv(m_variable, m_address.c_str(), 1);
    }
    ~PrivateSystemBus() {
        unsetenv(m_variable);
        if (!m_dir.empty()) {
            Run("stop '" + m_dir + "'");
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
        }
    }
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // The inhibitors logind holds now, each "WHAT|WHO|WHY|MODE".
    std::vector<std::string> Inhibitors() const {
        return Lines(Run("inhibitors '" + m_address + "'"));
    }
    // Whether logind holds none, given the moment it takes to notice an
    // inhibitor's descriptor closed.
    bool NoneHeldSoon() const {
        for (int i = 0; i < 100; ++i) {
            if (Inhibitors().empty()) {
                return true;
            }
            usleep(100'000);
        }
        return false;
    }
    // The notifications sent to the mocked service, each
    // "APP|SUMMARY|BODY|URGENCY".
    std::vector<std::string> Notifications() const {
        return Lines(Run("notifications '" + m_address + "'"));
    }
    // How many times Inhibit was called, or -1 when that cannot be read.
    int InhibitCalls() const {
        const std::string text = Run("inhibit-calls '" + m_address + "'");
        return text.empty() ? -1 : std::stoi(text);
    }

private:
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }
    // The script's standard output without its last newline. Its programs
    // run without the testbed's preloads.
    static std::string Run(const std::string& arguments) {
        const std::string command =
            "env -u LD_PRELOAD -u UMOCKDEV_DIR " KELVANE_SYSTEM_BUS_SCRIPT " " + arguments;
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[256];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
                output.append(buffer, got);
            }
            if (pclose(pipe) != 0) {
                ADD_FAILURE() << "system_bus.sh " << arguments << " failed";
            }
        }
        if (!output.empty() && output.back() == '\n') {
            output.pop_back();
        }
        return output;
    }

    const char* m_variable;
    std::string m_dir;
    std::string m_address;
};

} // namespace kelvane::test
