// What the device link takes apart of a HID device's sysfs entries: the IDs
// of its HID_ID value.
#include "device/linux/HidrawSysfs.h"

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

} // namespace
} // namespace kelvane
