// The pieces of the hidraw sysfs tree that the device link reads, as pure
// functions over what was read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

struct HidIds {
    uint32_t bus = 0;
    uint32_t vendor = 0;
    uint32_t product = 0;
};

// The number N of a directory entry named exactly "hidraw" + decimal digits.
std::optional<uint32_t> HidrawNumber(std::string_view entryName);

// The entries of a hidraw class directory listing that name hidraw nodes,
// in numeric order (hidraw2 before hidraw10).
std::vector<std::string> SortHidrawEntries(const std::vector<std::string>& names);

// The IDs of the line HID_ID=bbbb:vvvvvvvv:pppppppp (hexadecimal) of a HID
// device's uevent text; nothing when the line is absent or malformed.
std::optional<HidIds> ParseHidId(std::string_view uevent);

} // namespace kelvane
