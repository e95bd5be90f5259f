// Watching for devices on Linux: libudev's monitor announces every hidraw
// node that comes (once udev has set it up, its permissions included) or
// goes. Where udev's daemon is not running (some containers) the monitor
// hears nothing, so the watch also looks again about once a second.
#include "device/HidBackend.h"

#include "device/linux/Udev.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

namespace kelvane {

namespace {

using SteadyTime = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kLookEvery{1000};

// Takes every queued event; true when one of them added or removed a node.
bool TakeEvents(udev_monitor* monitor) {
    bool changed = false;
    while (UdevPtr<udev_device> device{udev_monitor_receive_device(monitor)}) {
        const char* action = udev_device_get_action(device.get());
        changed |= action != nullptr &&
                   (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0);
    }
    return changed;
}

class HidrawWatch final : public HidWatch {
public:
    // A null monitor when the system's announcements cannot be received.
    HidrawWatch() : m_context(udev_new()) {
        if (!m_context) {
            return;
        }
        m_monitor.reset(udev_monitor_new_from_netlink(m_context.get(), "udev"));
        if (m_monitor && (udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "hidraw",
                                                                          nullptr) < 0 ||
                          udev_monitor_enable_receiving(m_monitor.get()) < 0)) {
            m_monitor.reset();
        }
        // Without the monitor's descriptor (negative), poll() is a plain sleep.
        m_entry = {m_monitor ? udev_monitor_get_fd(m_monitor.get()) : -1, POLLIN, 0};
    }

    // Without udev's daemon the monitor can be set up, but nobody sends to it.
    std::optional<Unannounced> WhyUnannounced() const override {
        if (m_context) {
            const UdevPtr<udev_queue> queue(udev_queue_new(m_context.get()));
            if (queue && udev_queue_get_udev_is_active(queue.get()) == 0) {
                return Unannounced{
                    Unannounced::Reason::NoManager,
                    "udev's daemon is not running, so nothing announces new devices"};
            }
        }
        if (!m_monitor) {
            return Unannounced{Unannounced::Reason::CannotListen,
                               "Announcements of new devices cannot be received here"};
        }
        return std::nullopt;
    }

    bool Wait(SteadyTime::time_point until) override {
        for (;;) {
            const auto now = SteadyTime::now();
            if (now >= m_nextLook) {
                m_nextLook = now + kLookEvery;
                return true;
            }
            if (now >= until) {
                return false;
            }
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(std::min(until, m_nextLook) - now);
            const int ready =
                ::poll(&m_entry, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
            if (ready > 0 && (m_entry.revents & POLLIN) != 0) {
                if (TakeEvents(m_monitor.get())) {
                    m_nextLook = SteadyTime::now() + kLookEvery;
                    return true;
                }
            } else if (ready > 0 || (ready < 0 && errno != EINTR)) {
                m_entry.fd = -1; // the monitor failed: from now on the watch only looks
            }
        }
    }

private:
    UdevPtr<udev> m_context;
    UdevPtr<udev_monitor> m_monitor;
    pollfd m_entry{-1, POLLIN, 0};
    SteadyTime::time_point m_nextLook = SteadyTime::now() + kLookEvery;
};

} // namespace

std::unique_ptr<HidWatch> WatchHidDevices() {
    return std::make_unique<HidrawWatch>();
}

} // namespace kelvane
