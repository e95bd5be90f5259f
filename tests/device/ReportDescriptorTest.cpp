// Report lengths as Windows counts them, from published descriptors and from
// broken ones that must be rejected without reading past their end.
#include "device/linux/ReportDescriptor.h"
#include "sim/VirtualDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvane {
namespace {

using Bytes = std::vector<uint8_t>;

// HID 1.11, Appendix B.1: the boot protocol keyboard.
const Bytes kBootKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0,
};

// HID 1.11, Appendix B.2: the boot protocol mouse.
const Bytes kBootMouse = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19,
    0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15,
    0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0,
};

// Three numbered reports. The Pop must bring back report ID 1 and count 4,
// so that the second input item lengthens report 1 (to 8 bytes), not report
// 2; the long item in between is skipped whole.
const Bytes kNumberedWithPushPop = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,       // vendor page, application collection
    0x85, 0x01, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02, // report 1: input 4 bytes
    0xA4,                                           // Push
    0x85, 0x02, 0x95, 0x10, 0x91, 0x02,             // report 2: output 16 bytes
    0xB4,                                           // Pop
    0x81, 0x02,                                     // report 1: input 4 more bytes
    0xFE, 0x02, 0x10, 0xAA, 0xBB,                   // long item, 2 data bytes
    0x85, 0x03, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02, // report 3: input 3 bits
    0x95, 0x05, 0x81, 0x03,                         //           and 5 padding bits
    0xC0,
};

struct LengthsCase {
    const char* name;
    Bytes descriptor;
    ReportLayout expected;
};

TEST(ReportDescriptorTest, CountsLongestReportsWithTheIdByte) {
    const LengthsCase cases[] = {
        {"boot keyboard", kBootKeyboard, {9, 2, false}},
        {"boot mouse", kBootMouse, {4, 0, false}},
        {"vendor 32/32 like ours", sim::VendorReportDescriptor(), {33, 33, false}},
        {"numbered with push/pop", kNumberedWithPushPop, {9, 17, true}},
    };
    for (const LengthsCase& test : cases) {
        EXPECT_EQ(ParseReportDescriptor(test.descriptor), test.expected) << test.name;
    }
}

TEST(ReportDescriptorTest, RejectsMalformedDescriptors) {
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"short item missing its data", {0xA1, 0x01, 0x75}},
        {"four-byte item cut short", {0xA1, 0x01, 0x27, 0xFF, 0xFF, 0xC0}},
        {"long item header cut short", {0xFE, 0x02}},
        {"long item data cut short", {0xFE, 0x05, 0x10, 0x01, 0x02}},
        {"pop without push", {0xB4}},
        {"collection never ended", {0xA1, 0x01}},
        {"end without collection", {0xC0}},
        {"report ID 0", {0x85, 0x00}},
        {"report ID above 255", {0x86, 0x00, 0x01}},
        {"report too long for 16 bits", {0x75, 0xFF, 0x96, 0xFF, 0xFF, 0x81, 0x02}},
        {"push nested without end", Bytes(65, 0xA4)},
    };
    for (const auto& [name, descriptor] : cases) {
        EXPECT_EQ(ParseReportDescriptor(descriptor), std::nullopt) << name;
    }
}

// A descriptor cut anywhere after its collection opened (by byte 7 in all
// three) is rejected: inside an item, or with the collection left open. The
// bytes after the cut stay in the buffer, so a parser that read past the end
// would find a valid continuation there.
TEST(ReportDescriptorTest, RejectsEveryCutOfARealDescriptor) {
    for (const Bytes& whole : {kBootKeyboard, kBootMouse, kNumberedWithPushPop}) {
        for (size_t length = 7; length < whole.size(); ++length) {
            EXPECT_EQ(ParseReportDescriptor(std::span(whole.data(), length)), std::nullopt)
                << "cut at " << length << " of " << whole.size();
        }
    }
}

} // namespace
} // namespace kelvane
