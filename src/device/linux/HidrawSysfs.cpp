/*
 * Splits a HID_ID value at its first two colons and reads the three fields as hexadecimal numbers,
 * giving either all of the IDs or nothing.
 */
#include "device/linux/HidrawSysfs.h"

#include <charconv>

namespace kelvane {

namespace {

// One field of 1 to 8 hexadecimal digits, all of `text`.
std::optional<uint32_t> ParseHexField(std::string_view text) {
    uint32_t value = 0;
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    // from_chars stops at the first character that is no hexadecimal digit, so the comparison with
    // the end turns away 12G4, and also a third colon, which would be left in the last field.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<HidIds> ParseHidId(std::string_view value) {
    const size_t first = value.find(':');
    const size_t second = first == value.npos ? value.npos : value.find(':', first + 1);
    if (second == value.npos) {
        return std::nullopt;
    }
    const auto bus = ParseHexField(value.substr(0, first));
    const auto vendor = ParseHexField(value.substr(first + 1, second - first - 1));
    const auto product = ParseHexField(value.substr(second + 1));
    if (!bus || !vendor || !product) {
        return std::nullopt;
    }
    return HidIds{*bus, *vendor, *product};
}

} // namespace kelvane
