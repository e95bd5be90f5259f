// Waiting for the device on Linux: libudev's monitor announces every hidraw
// node that appears, once udev has set it up (its permissions included).
#include "device/HIDDevice.h"

#include "device/linux/HidrawNodes.h"

#include <libudev.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace kelvane {

namespace {

using SteadyTime = std::chrono::steady_clock;

struct UdevDeleter {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
template <typename T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

struct HidrawMonitor {
    UdevPtr<udev> context;
    UdevPtr<udev_monitor> monitor;
};

// Null monitor when the system cannot announce devices.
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

DeviceWait CHIDDevice::WaitForDevice(int32_t vendorId, int32_t productId,
                                     std::optional<std::chrono::milliseconds> limit) {
    const auto deadline = limit ? SteadyTime::now() + *limit : SteadyTime::time_point::max();
    // Watch first, then look: a device that comes in between is not missed.
    const HidrawMonitor watch = WatchHidraw();
    if (!FindHidrawNodes(vendorId, productId).empty()) {
        return DeviceWait::Present;
    }
    if (!watch.monitor) {
        return DeviceWait::CannotWatch;
    }
    for (;;) {
        int timeout = -1;
        if (limit) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyTime::now());
            if (left.count() <= 0) {
                return DeviceWait::TimedOut;
            }
            timeout = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
        }
        pollfd entry{udev_monitor_get_fd(watch.monitor.get()), POLLIN, 0};
        const int ready = ::poll(&entry, 1, timeout);
        if (ready < 0 && errno != EINTR) {
            return DeviceWait::CannotWatch;
        }
        if (ready > 0 && TakeEvents(watch.monitor.get()) &&
            !FindHidrawNodes(vendorId, productId).empty()) {
            return DeviceWait::Present;
        }
    }
}

} // namespace kelvane
