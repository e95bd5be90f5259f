// What the device link takes apart of a HID device's sysfs entries: the IDs
// of its HID_ID value; and which device a person's choice names.
#include "device/linux/HidrawSysfs.h"
#include "device/HIDDevice.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(HidrawSysfsTest, ReadsTheHidId) {
    const auto ids = ParseHidId("0003:00001209:00000001");
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->bus, 3u);
    EXPECT_EQ(ids->vendor, 0x1209u);
    EXPECT_EQ(ids->product, 0x0001u);

    const auto lower = ParseHidId("5:0000abcd:0000EF01");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->bus, 5u);
    EXPECT_EQ(lower->vendor, 0xABCDu);
    EXPECT_EQ(lower->product, 0xEF01u);
}

TEST(HidrawSysfsTest, RejectsAMalformedHidId) {
    const char* const values[] = {
        "",
        "0003:00001209",
        "0003:0000120G:00000001",
        "0003:100001209:00000001",
        "0003::00000001",
        "0003:00001209:",
        "0003:00001209:00000001:0",
        " 0003:00001209:00000001",
        "0003:00001209:00000001\n",
        "HID_ID=0003:00001209:00000001",
        "0003:-1209:00000001",
    };
    for (const char* value : values) {
        EXPECT_FALSE(ParseHidId(value)) << value;
    }
}

// A path is compared without regard to letter case, as Windows compares
// device paths; the location and the serial number exactly.
TEST(DeviceMatchesTest, NamesADeviceByPathLocationOrSerialNumber) {
    const HidDeviceInfo device{"\\\\?\\hid#vid_1209&pid_0001#7&1a2b&0&0000#{4d1e55b2}",
                               "Port_#0002.Hub_#0001",
                               "A1b2",
                               "Tamberlo",
                               0x1209,
                               0x0001};
    const std::pair<const char*, bool> cases[] = {
        {"\\\\?\\hid#vid_1209&pid_0001#7&1a2b&0&0000#{4d1e55b2}", true},
        {"\\\\?\\HID#VID_1209&PID_0001#7&1A2B&0&0000#{4D1E55B2}", true},
        {"Port_#0002.Hub_#0001", true},
        {"A1b2", true},
        {"a1b2", false},
        {"port_#0002.hub_#0001", false},
        {"\\\\?\\hid#vid_1209&pid_0001", false},
        {"Tamberlo", false},
        {"", false},
    };
    for (const auto& [choice, names] : cases) {
        EXPECT_EQ(DeviceMatches(device, choice), names) << choice;
    }
    EXPECT_FALSE(DeviceMatches(HidDeviceInfo{}, ""));
}

} // namespace
} // namespace kelvane
