// What the device link reads from sysfs: a HID device's uevent text, and the
// names of a hidraw class directory (one per line of the input).
#include "FuzzInput.h"
#include "device/linux/HidrawSysfs.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kelvane::ParseHidId(text);

    // Only hidraw entries come back, in ascending numeric order.
    const std::vector<std::string> sorted =
        kelvane::SortHidrawEntries(kelvane::fuzz::Split(data, size, '\n'));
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
