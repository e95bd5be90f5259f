#include "device/linux/HidrawSysfs.h"

#include <algorithm>
#include <charconv>

namespace kelvane {

namespace {

constexpr std::string_view kHidrawPrefix = "hidraw";
constexpr std::string_view kHidIdKey = "HID_ID=";

// One field of 1 to 8 hexadecimal digits, all of `text`.
std::optional<uint32_t> ParseHexField(std::string_view text) {
    uint32_t value = 0;
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<uint32_t> HidrawNumber(std::string_view entryName) {
    if (!entryName.starts_with(kHidrawPrefix)) {
        return std::nullopt;
    }
    const std::string_view digits = entryName.substr(kHidrawPrefix.size());
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint32_t number = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return number;
}

std::vector<std::string> SortHidrawEntries(const std::vector<std::string>& names) {
    std::vector<std::pair<uint32_t, std::string>> numbered;
    for (const std::string& name : names) {
        if (const auto number = HidrawNumber(name)) {
            numbered.emplace_back(*number, name);
        }
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> sorted;
    for (auto& entry : numbered) {
        sorted.push_back(std::move(entry.second));
    }
    return sorted;
}

std::optional<HidIds> ParseHidId(std::string_view uevent) {
    while (!uevent.empty()) {
        const size_t end = std::min(uevent.find('\n'), uevent.size());
        std::string_view line = uevent.substr(0, end);
        uevent.remove_prefix(std::min(end + 1, uevent.size()));
        if (!line.starts_with(kHidIdKey)) {
            continue;
        }
        line.remove_prefix(kHidIdKey.size());
        const size_t first = line.find(':');
        const size_t second = first == line.npos ? line.npos : line.find(':', first + 1);
        if (second == line.npos) {
            return std::nullopt;
        }
        const auto bus = ParseHexField(line.substr(0, first));
        const auto vendor = ParseHexField(line.substr(first + 1, second - first - 1));
        const auto product = ParseHexField(line.substr(second + 1));
        if (!bus || !vendor || !product) {
            return std::nullopt;
        }
        return HidIds{*bus, *vendor, *product};
    }
    return std::nullopt;
}

} // namespace kelvane
