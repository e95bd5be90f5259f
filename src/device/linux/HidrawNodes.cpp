#include "device/linux/HidrawNodes.h"

#include "device/DeviceIds.h"
#include "device/linux/HidrawSysfs.h"
#include "device/linux/Udev.h"
#include "device/linux/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>

namespace kelvane {

namespace {

// The kernel's limit for a report descriptor.
constexpr size_t kMaxDescriptor = 4096;

// The whole file, or nothing if it cannot be read or exceeds kMaxDescriptor.
// libudev hands attributes over as text, which a descriptor is not.
std::optional<std::vector<uint8_t>> ReadDescriptor(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::vector<uint8_t> content(kMaxDescriptor + 1);
    size_t size = 0;
    while (size < content.size()) {
        const ssize_t n = ::read(fd.Get(), content.data() + size, content.size() - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        size += static_cast<size_t>(n);
    }
    if (size > kMaxDescriptor) {
        return std::nullopt;
    }
    content.resize(size);
    return content;
}

// N of hidrawN, from udev's "N".
std::optional<uint32_t> NodeNumber(const char* digits) {
    if (digits == nullptr) {
        return std::nullopt;
    }
    const char* end = digits + std::strlen(digits);
    uint32_t number = 0;
    const auto [last, error] = std::from_chars(digits, end, number);
    if (error != std::errc() || last != end) {
        return std::nullopt;
    }
    return number;
}

// A value of udev's, or empty.
std::string Text(const char* value) {
    return value != nullptr ? value : "";
}

// The first of the values that is not empty.
std::string FirstGiven(std::initializer_list<std::string> values) {
    for (const std::string& value : values) {
        if (!value.empty()) {
            return value;
        }
    }
    return {};
}

// What udev tells of the node's device: the USB device's name in sysfs is its
// bus and port path (1-4.2), and its strings are the device's own. A device
// on another bus has only the HID device's: its unique ID, often the serial
// number, and its name.
HidDeviceInfo InfoOf(const char* path, udev_device* hid, const HidIds& ids) {
    // Owned by the hid device.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hid, "usb", "usb_device");
    const auto usbText = [usb](const char* attribute) {
        return usb != nullptr ? Text(udev_device_get_sysattr_value(usb, attribute)) : "";
    };
    return HidDeviceInfo{
        .path = path,
        .location = usb != nullptr ? Text(udev_device_get_sysname(usb)) : "",
        .serial =
            FirstGiven({usbText("serial"), Text(udev_device_get_property_value(hid, "HID_UNIQ"))}),
        .product =
            FirstGiven({usbText("product"), Text(udev_device_get_property_value(hid, "HID_NAME"))}),
        .vendorId = static_cast<uint16_t>(ids.vendor),
        .productId = static_cast<uint16_t>(ids.product),
    };
}

// The node, if the hidraw device's parent HID device has the IDs and a
// report descriptor that parses.
std::optional<HidrawNode> MatchingNode(udev_device* hidraw, int32_t vendorId, int32_t productId) {
    const char* path = udev_device_get_devnode(hidraw);
    // Owned by the hidraw device.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    if (path == nullptr || hid == nullptr) {
        return std::nullopt;
    }
    const char* hidId = udev_device_get_property_value(hid, "HID_ID");
    const auto ids = hidId != nullptr ? ParseHidId(hidId) : std::nullopt;
    if (!ids || !IdMatches(vendorId, ids->vendor) || !IdMatches(productId, ids->product)) {
        return std::nullopt;
    }
    const auto descriptor =
        ReadDescriptor(std::string(udev_device_get_syspath(hid)) + "/report_descriptor");
    const auto layout = descriptor ? ParseReportDescriptor(*descriptor) : std::nullopt;
    if (!layout) {
        return std::nullopt;
    }
    return HidrawNode{InfoOf(path, hid, *ids), *layout};
}

} // namespace

std::vector<HidrawNode> FindHidrawNodes(int32_t vendorId, int32_t productId) {
    const UdevPtr<udev> context(udev_new());
    const UdevPtr<udev_enumerate> enumerate(context ? udev_enumerate_new(context.get()) : nullptr);
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return {};
    }
    // udev lists devices by their sysfs path, in which hidraw10 comes before hidraw2.
    std::vector<std::pair<uint32_t, HidrawNode>> numbered;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        const UdevPtr<udev_device> hidraw(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!hidraw) {
            continue; // gone meanwhile
        }
        const auto number = NodeNumber(udev_device_get_sysnum(hidraw.get()));
        if (!number) {
            continue;
        }
        if (auto node = MatchingNode(hidraw.get(), vendorId, productId)) {
            numbered.emplace_back(*number, std::move(*node));
        }
    }
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<HidrawNode> nodes;
    for (auto& [number, node] : numbered) {
        nodes.push_back(std::move(node));
    }
    return nodes;
}

} // namespace kelvane
