// Owners of libudev's objects, which each hold a reference of their own.
#pragma once

#include <libudev.h>

#include <memory>

namespace kelvane {

struct UdevDeleter {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
    void operator()(udev_enumerate* enumerate) const { udev_enumerate_unref(enumerate); }
    void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
    void operator()(udev_queue* queue) const { udev_queue_unref(queue); }
};
template <typename T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

} // namespace kelvane
