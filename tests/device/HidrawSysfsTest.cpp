// The sysfs pieces the device link reads: node names and the HID_ID line.
#include "device/linux/HidrawSysfs.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(HidrawSysfsTest, TakesOnlyHidrawEntriesInNumericOrder) {
    const std::vector<std::string> listing = {
        "hidraw10", ".",        "hidraw2",           "..",
        "hidraw",   "hidraw1a", "xhidraw3",          "hidraw-1",
        "hidraw 4", "hidraw0",  "hidraw12345678901",
    };
    EXPECT_EQ(SortHidrawEntries(listing),
              (std::vector<std::string>{"hidraw0", "hidraw2", "hidraw10"}));
}

TEST(HidrawSysfsTest, ReadsTheHidIdLine) {
    const auto ids = ParseHidId("DRIVER=hid-generic\nHID_ID=0003:00001209:00000001\nHID_NAME=x\n");
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->bus, 3u);
    EXPECT_EQ(ids->vendor, 0x1209u);
    EXPECT_EQ(ids->product, 0x0001u);

    const auto lower = ParseHidId("HID_ID=0005:0000abcd:0000EF01");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->vendor, 0xABCDu);
    EXPECT_EQ(lower->product, 0xEF01u);
}

TEST(HidrawSysfsTest, RejectsAMissingOrMalformedHidId) {
    const char* const uevents[] = {
        "",
        "DRIVER=hid-generic\nHID_NAME=x\n",
        "HID_ID=0003:00001209\n",
        "HID_ID=0003:0000120G:00000001\n",
        "HID_ID=0003:100001209:00000001\n",
        "HID_ID=0003::00000001\n",
        "HID_ID=0003:00001209:00000001:0\n",
        "HID_ID= 0003:00001209:00000001\n",
        "XHID_ID=0003:00001209:00000001\n",
    };
    for (const char* uevent : uevents) {
        EXPECT_FALSE(ParseHidId(uevent)) << uevent;
    }
}

} // namespace
} // namespace kelvane
