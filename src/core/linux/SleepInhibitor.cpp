#include "core/SleepInhibitor.h"

#include "core/Text.h"

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

namespace kelvane {

namespace {

// The lid switch needs a lock of its own: logind acts on it whatever holds
// sleep. Idle, so that an idle action does not suspend the machine either.
constexpr const char* kWhat = "sleep:shutdown:idle:handle-lid-switch";
constexpr const char* kWho = "Kelvane";
// A logind that does not answer must not hold the update up for long (the
// bus's own default is 25 s, with nothing shown meanwhile); one that works
// answers in milliseconds.
constexpr uint64_t kCallTimeoutUs = 2'000'000;

struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct ErrorFree {
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C compound literal
    ~ErrorFree() { sd_bus_error_free(&error); }
};

std::wstring SystemText(int error) {
    return Utf8ToWide(std::generic_category().message(error));
}

} // namespace

CSleepInhibitor::CSleepInhibitor(const std::wstring& why) {
    sd_bus* opened = nullptr;
    const int open = sd_bus_open_system(&opened);
    const std::unique_ptr<sd_bus, BusClose> bus(opened);
    if (open < 0) {
        m_failure = L"no system bus: " + SystemText(-open);
        return;
    }

    // No interactive authorisation: the write does not wait for a password.
    sd_bus_message* made = nullptr;
    int call = sd_bus_message_new_method_call(bus.get(), &made, "org.freedesktop.login1",
                                              "/org/freedesktop/login1",
                                              "org.freedesktop.login1.Manager", "Inhibit");
    const std::unique_ptr<sd_bus_message, MessageUnref> request(made);
    if (call >= 0) {
        call = sd_bus_message_append(request.get(), "ssss", kWhat, kWho, WideToUtf8(why).c_str(),
                                     "block");
    }
    ErrorFree error;
    sd_bus_message* answered = nullptr;
    if (call >= 0) {
        call = sd_bus_call(bus.get(), request.get(), kCallTimeoutUs, &error.error, &answered);
    }
    const std::unique_ptr<sd_bus_message, MessageUnref> reply(answered);
    if (call < 0) {
        m_failure = L"logind: " + (error.error.message != nullptr ? Utf8ToWide(error.error.message)
                                                                  : SystemText(-call));
        return;
    }

    // The inhibitor lasts as long as its descriptor is open; the reply's own
    // goes with the reply.
    int fd = -1;
    const int read = sd_bus_message_read(reply.get(), "h", &fd);
    const int held = read < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (held < 0) {
        m_failure = L"logind's inhibitor: " + SystemText(read < 0 ? -read : errno);
        return;
    }
    m_hold = static_cast<uintptr_t>(held);
    m_held = true;
}

CSleepInhibitor::~CSleepInhibitor() {
    if (m_held) {
        close(static_cast<int>(m_hold));
    }
}

} // namespace kelvane
