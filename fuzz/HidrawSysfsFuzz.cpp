// What the device link reads from sysfs: a HID device's uevent text, and the
// names of a hidraw class directory (one per line of the input).
#include "device/linux/HidrawSysfs.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kelvane::ParseHidId(text);

    std::vector<std::string> names;
    for (std::string_view rest = text; !rest.empty();) {
        const size_t end = rest.find('\n');
        names.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == rest.npos ? rest.size() : end + 1);
    }
    // Only hidraw entries come back, in ascending numeric order.
    const std::vector<std::string> sorted = kelvane::SortHidrawEntries(names);
    std::optional<uint32_t> previous;
    for (const std::string& name : sorted) {
        const auto number = kelvane::HidrawNumber(name);
        if (!number || (previous && *number < *previous)) {
            __builtin_trap();
        }
        previous = number;
    }
    return 0;
}
