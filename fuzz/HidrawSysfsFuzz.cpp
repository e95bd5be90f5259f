// What the device link takes apart of a HID device's sysfs entries: the
// HID_ID value that udev hands over.
#include "device/linux/HidrawSysfs.h"

#include <algorithm>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Three fields are two separators, no more.
    if (kelvane::ParseHidId(text) && std::count(text.begin(), text.end(), ':') != 2) {
        __builtin_trap();
    }
    return 0;
}
