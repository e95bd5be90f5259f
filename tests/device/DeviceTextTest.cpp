// What the device link makes of the texts a device or the system gives: how
// they are shown to a person, and which devices a person's choice names.
#include "device/HIDDevice.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

// Nothing a device says can reach a terminal as a control: C0, DEL and C1,
// bytes that are not UTF-8, and the characters that reorder or hide text
// become visible; printable text, other languages' included, stays.
TEST(DeviceText, ShowsEveryControlAndHiddenCharacterVisibly) {
    const std::pair<std::string, std::string> cases[] = {
        {"KVSIM0001", "KVSIM0001"},
        {"Ger\xc3\xa4t \xe2\x82\xac \xf0\x9f\x94\x8c",
         "Ger\xc3\xa4t \xe2\x82\xac \xf0\x9f\x94\x8c"},
        {R"(C:\path\x41)", R"(C:\path\x41)"},
        {"$(touch /tmp/x) `id`", "$(touch /tmp/x) `id`"},
        {"a\nb\rc\td", R"(a\x0ab\x0dc\x09d)"},
        {std::string("\x00z", 2), R"(\x00z)"},
        {"\x1b]0;pwned\x07\x1b[2J", R"(\x1b]0;pwned\x07\x1b[2J)"},
        {"\x7f", R"(\x7f)"},
        // C1 as characters (U+009B, CSI) and as lone bytes, which are not UTF-8.
        {"\xc2\x9b"
         "2J",
         R"(\x9b2J)"},
        {"\x9b\xff\xc3", R"(\x9b\xff\xc3)"},
        // Overlong, surrogate and beyond U+10FFFF: not UTF-8, byte by byte.
        {"\xc0\xaf", R"(\xc0\xaf)"},
        {"\xed\xa0\x80", R"(\xed\xa0\x80)"},
        {"\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
        // Right-to-left override, zero-width space, line separator, BOM.
        {"abc\xe2\x80\xae"
         "fed",
         R"(abc\u202efed)"},
        {"KV\xe2\x80\x8bSIM", R"(KV\u200bSIM)"},
        {"a\xe2\x80\xa8"
         "b",
         R"(a\u2028b)"},
        {"\xef\xbb\xbfKV", R"(\ufeffKV)"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(ShownDeviceText(text), shown) << shown;
    }
}

// A product name with a line break and escape sequences cannot forge a
// second line, retitle the window or clear the screen.
TEST(DeviceText, DescriptionIsOneHarmlessLine) {
    const HidDeviceInfo device{.path = "/dev/hidraw0",
                               .location = "1-1",
                               .serial = "A1\x1b[8m",
                               .product = "Tamberlo\n/dev/hidraw9 (1209:0001, forged)\x1b]0;x\x07"
                                          "\x1b[2J",
                               .vendorId = 0x1209,
                               .productId = 0x0001};
    EXPECT_EQ(DescribeDevice(device),
              R"(/dev/hidraw0 (1209:0001, Tamberlo\x0a/dev/hidraw9 (1209:0001, forged)\x1b]0;x)"
              R"(\x07\x1b[2J, serial A1\x1b[8m, at 1-1))");
}

std::vector<std::string> Paths(const std::vector<HidDeviceInfo>& devices) {
    std::vector<std::string> paths;
    for (const HidDeviceInfo& device : devices) {
        paths.push_back(device.path);
    }
    return paths;
}

// A path names its device whatever the letter case (Windows compares device
// paths so), a location and a serial number exactly; a text matches also as
// it is shown. Path before location before serial number: the device at USB
// 1-2 is 1-2, though another's serial number reads "1-2". Several devices
// that share a serial number are all named.
TEST(DeviceText, ChoiceNamesByPathThenLocationThenSerialNumber) {
    const std::vector<HidDeviceInfo> devices{
        {"\\\\?\\hid#vid_1209&pid_0001#7&1a2b&0&0000#{4d1e55b2}", "1-1", "1-2", "T", 0x1209, 1},
        {"/dev/hidraw1", "1-2", "SAME0001", "T", 0x1209, 1},
        {"/dev/hidraw2", "1-3", "SAME0001", "T", 0x1209, 1},
        {"/dev/hidraw3", "1-4", "Esc\x1b[0m", "T", 0x1209, 1},
        {"/dev/hidraw4", "", "", "T", 0x1209, 1},
    };
    const std::string windows = devices[0].path;
    using Named = std::vector<std::string>;
    const std::pair<std::string, Named> cases[] = {
        {"\\\\?\\HID#VID_1209&PID_0001#7&1A2B&0&0000#{4D1E55B2}", {windows}},
        {"/dev/hidraw1", {"/dev/hidraw1"}},
        {"/DEV/HIDRAW1", {"/dev/hidraw1"}},
        {"1-2", {"/dev/hidraw1"}},
        {"1-1", {windows}},
        {"SAME0001", {"/dev/hidraw1", "/dev/hidraw2"}},
        {"same0001", {}},
        {"Esc\x1b[0m", {"/dev/hidraw3"}},
        {R"(Esc\x1b[0m)", {"/dev/hidraw3"}},
        {"T", {}},
        {"/dev/hidraw", {}},
        {"", Paths(devices)},
    };
    for (const auto& [choice, named] : cases) {
        EXPECT_EQ(Paths(ChosenDevices(devices, choice)), named) << ShownDeviceText(choice);
    }
    // Where its location is not there, a serial number that reads like one names its device.
    EXPECT_EQ(Paths(ChosenDevices({devices[0], devices[2]}, "1-2")), Named{windows});
}

} // namespace
} // namespace kelvane
