// What the device link reads of a hidraw node's HID device in sysfs (udev
// hands it over) and must take apart: its IDs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane {

struct HidIds {
    uint32_t bus = 0;
    uint32_t vendor = 0;
    uint32_t product = 0;
};

// The IDs of a HID device's HID_ID value, bbbb:vvvvvvvv:pppppppp
// (hexadecimal fields of 1 to 8 digits); nothing when it is malformed.
std::optional<HidIds> ParseHidId(std::string_view value);

} // namespace kelvane
