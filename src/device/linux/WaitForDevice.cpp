// Waiting for the device on Linux: libudev's monitor announces every hidraw
// node that appears, once udev has set it up (its permissions included). Where
// udev's daemon is not running (some containers) the monitor hears nothing,
// so the wait also looks again about once a second.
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

struct HidrawMonitor {
    UdevPtr<udev> context;
    UdevPtr<udev_monitor> monitor;
};

// Null monitor when the system's announcements cannot be received.
HidrawMonitor WatchHidraw() {
    HidrawMonitor watch{UdevPtr<udev>(udev_new()), nullptr};
    if (!watch.context) {
        return watch;
    }
    watch.monitor.reset(udev_monitor_new_from_netlink(watch.context.get(), "udev"));
    if (watch.monitor && (udev_monitor_filter_add_match_subsystem_devtype(watch.monitor.get(),
                                                                          "hidraw", nullptr) < 0 ||
                          udev_monitor_enable_receiving(watch.monitor.get()) < 0)) {
        watch.monitor.reset();
    }
    return watch;
}

// Why the monitor will not tell of a new device, if it will not. Without
// udev's daemon the monitor can be set up, but nobody sends to it.
std::optional<Unannounced> WhyUnannounced(const HidrawMonitor& watch) {
    if (watch.context) {
        const UdevPtr<udev_queue> queue(udev_queue_new(watch.context.get()));
        if (queue && udev_queue_get_udev_is_active(queue.get()) == 0) {
            return Unannounced::NoDaemon;
        }
    }
    if (!watch.monitor) {
        return Unannounced::CannotListen;
    }
    return std::nullopt;
}

// Takes every queued event; true when one of them added a node.
bool TakeEvents(udev_monitor* monitor) {
    bool added = false;
    while (UdevPtr<udev_device> device{udev_monitor_receive_device(monitor)}) {
        const char* action = udev_device_get_action(device.get());
        added |= action != nullptr && std::strcmp(action, "add") == 0;
    }
    return added;
}

} // namespace

DeviceWait WaitForHidDevice(int32_t vendorId, int32_t productId,
                            std::optional<std::chrono::milliseconds> limit,
                            const std::function<void(Unannounced)>& unannounced,
                            std::string_view choice) {
    const auto deadline = limit ? SteadyTime::now() + *limit : SteadyTime::time_point::max();
    const auto present = [&] {
        return !ChosenDevices(ListHidDevices(vendorId, productId), choice).empty();
    };
    // Watch first, then look: a device that comes in between is not missed.
    const HidrawMonitor watch = WatchHidraw();
    if (present()) {
        return DeviceWait::Present;
    }
    if (const std::optional<Unannounced> why = WhyUnannounced(watch); why && unannounced) {
        unannounced(*why);
    }
    // Without the monitor's descriptor (negative), poll() is a plain sleep.
    pollfd entry{watch.monitor ? udev_monitor_get_fd(watch.monitor.get()) : -1, POLLIN, 0};
    auto nextLook = SteadyTime::now() + kLookEvery;
    for (;;) {
        const auto now = SteadyTime::now();
        if (now >= deadline) {
            return DeviceWait::TimedOut;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, nextLook) - now);
        const int ready =
            ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
        bool added = false;
        if (ready > 0 && (entry.revents & POLLIN) != 0) {
            added = TakeEvents(watch.monitor.get());
        } else if (ready > 0 || (ready < 0 && errno != EINTR)) {
            entry.fd = -1; // the monitor failed: from now on the wait only looks
        }
        if (added || SteadyTime::now() >= nextLook) {
            nextLook = SteadyTime::now() + kLookEvery;
            if (present()) {
                return DeviceWait::Present;
            }
        }
    }
}

} // namespace kelvane
