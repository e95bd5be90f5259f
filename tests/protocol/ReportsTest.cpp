// Report layout, reply classification and version text, without a device.
#include "protocol/Reports.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace kelvane {
namespace {

// Checks the protocol's pure functions: building command and data reports, numbering blocks,
// cutting the image into 16-byte blocks, judging a reply and turning a version reply into text.
// Most tests walk a table of inputs and expected results, and the small helpers build the blocks,
// replies and sections for those tables. The tests share no state and can run in any order.
DataBlock Filled(uint8_t value) {
    DataBlock block;
    block.fill(value);
    return block;
}

// Every byte differs from its neighbours, so a shifted or swapped byte shows, which a block of
// equal bytes would hide. The values 0 to 15 add up to 120, the 0x0078 expected as checksum.
DataBlock Counting() {
    DataBlock block;
    std::iota(block.begin(), block.end(), uint8_t{0});
    return block;
}

TEST(CommandReport, HeaderAndZeroPayloadForEveryCode) {
    for (uint8_t code : {kEraseCode, kDataCode, kEndCode, kVersionCode}) {
        const CommandReport report = MakeCommandReport(code);
        EXPECT_EQ(report[0], 0x00);
        EXPECT_EQ(report[1], 0x55);
        EXPECT_EQ(report[2], 0x4F);
        EXPECT_EQ(report[3], code);
        for (size_t i = 4; i < report.size(); ++i) {
            EXPECT_EQ(report[i], 0x00) << "byte " << i << " of code " << int{code};
        }
    }
}

// The checksum is the 16-bit sum of the 16 data bytes alone. Sixteen times 0xFF is 4080, or
// 0x0FF0, sent as 0F F0. In the third case the data is zero while address and sequence are not,
// and the sum stays 0, so neither of them is counted.
TEST(DataReport, AddressSequenceDataAndChecksumBigEndian) {
    struct Case {
        uint32_t address;
        uint16_t sequence;
        DataBlock data;
        std::array<uint8_t, 6> addressAndSequence; // bytes 4..9
        std::array<uint8_t, 2> checksum;           // bytes 31..32
    };
    const Case cases[] = {
        {0x3FFF0, 63, Filled(0xFF), {0x00, 0x03, 0xFF, 0xF0, 0x00, 0x3F}, {0x0F, 0xF0}},
        {0x0, 0, Counting(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x78}},
        {0x12345678, 0xABCD, Filled(0x00), {0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD}, {0x00, 0x00}},
    };
    for (const Case& c : cases) {
        // A report is reused for every block, so stale bytes must not survive.
        CommandReport report = MakeCommandReport(kDataCode);
        // Starts at byte 4 because FillDataReport relies on the header that MakeCommandReport
        // wrote; the next check shows that it leaves those four bytes alone.
        std::fill(report.begin() + 4, report.end(), uint8_t{0xEE});
        FillDataReport(report, c.address, c.sequence, c.data);

        SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << c.address);
        EXPECT_EQ((std::array<uint8_t, 4>{report[0], report[1], report[2], report[3]}),
                  (std::array<uint8_t, 4>{0x00, 0x55, 0x4F, 0xC2}));
        EXPECT_TRUE(std::equal(c.addressAndSequence.begin(), c.addressAndSequence.end(),
                               report.begin() + 4));
        EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), report.begin() + 10));
        // The gap between data and checksum held 0xEE before the call, so zeros here mean that
        // FillDataReport clears it.
        for (size_t i = 26; i < 31; ++i) {
            EXPECT_EQ(report[i], 0x00) << "byte " << i;
        }
        EXPECT_EQ(report[31], c.checksum[0]);
        EXPECT_EQ(report[32], c.checksum[1]);
    }
}

// The number goes up by one and returns to 0 once it reaches the block count or is already beyond
// it, as with 7 and a count of 3. A count of -1 reads as 0xFFFFFFFF when unsigned and is out of
// reach, so 5 gives 6 and only the 16-bit wrap takes 65535 back to 0. A count of 0 gives 0.
TEST(NextSequenceNumber, RestartsAtBlockCountComparedUnsignedAndWrapsAt65536) {
    struct Case {
        uint16_t sequence;
        int32_t blockCount;
        uint16_t expected;
    };
    const Case cases[] = {
        {0, 64, 1},        {62, 64, 63},      {63, 64, 0},
        {0, 1, 0},         {0, 0, 0},         {65534, 70000, 65535},
        {65535, 70000, 0}, {65535, 65536, 0}, {65534, 65536, 65535},
        {5, -1, 6},        {65535, -1, 0},    {7, 3, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextSequenceNumber(c.sequence, c.blockCount), c.expected)
            << c.sequence << " with blockCount " << c.blockCount;
    }
}

TEST(TakeImageBlock, NeverReadsPastTheImageAndFillsWithErasedBytes) {
    // With 40 bytes the block at offset 32 is only half covered: 8 image bytes, then 8 of 0xFF.
    // The image holds 1 to 40, so no image byte can pass for filling.
    std::vector<uint8_t> image(40);
    std::iota(image.begin(), image.end(), uint8_t{1});
    // Takes at most 16 bytes, as the copy does not check the size of the block.
    const auto block = [&](std::vector<uint8_t> bytes) {
        DataBlock expected;
        expected.fill(0xFF);
        std::copy(bytes.begin(), bytes.end(), expected.begin());
        return expected;
    };
    EXPECT_EQ(TakeImageBlock(image, 0),
              block({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(TakeImageBlock(image, 24),
              block({25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40}));
    EXPECT_EQ(TakeImageBlock(image, 32), block({33, 34, 35, 36, 37, 38, 39, 40}));
    EXPECT_EQ(TakeImageBlock(image, 40), block({}));
    // The low 32 bits of this offset are all zero, so an offset cut to 32 bits would wrongly
    // return the first block of the image.
    EXPECT_EQ(TakeImageBlock(image, uint64_t{1} << 40), block({}));
    EXPECT_EQ(TakeImageBlock({}, 0), block({}));
}

// Bytes not given stay 0, so a short list also sets a status byte of 0, and an empty list stands
// for a reply buffer that nothing was written to. The list must not be longer than a reply.
ReplyReport Reply(std::initializer_list<uint8_t> head) {
    ReplyReport reply{};
    std::copy(head.begin(), head.end(), reply.begin());
    return reply;
}

// The answer has to belong to the command sent: F1 acknowledges an erase and E1 refuses it, but F1
// in answer to a data report is unrecognised. Byte 0 is ignored, while bytes 1 and 2 must be 55
// 49. Byte 4 must be 0 for an erase reply to count; in a version reply it already holds version
// data, so 0x01 there is accepted.
TEST(ClassifyReply, RefusalFirstStatusByteOnlyForC1ToC3) {
    using enum ReplyOutcome;
    struct Case {
        const char* what;
        uint8_t code;
        ReplyReport reply;
        ReplyOutcome expected;
    };
    const Case cases[] = {
        {"erase acknowledged", kEraseCode, Reply({0x00, 0x55, 0x49, 0xF1, 0x00}), Acknowledged},
        {"erase refused", kEraseCode, Reply({0x00, 0x55, 0x49, 0xE1, 0x00}), Refused},
        {"erase ack, status not 0", kEraseCode, Reply({0x00, 0x55, 0x49, 0xF1, 0x01}),
         Unrecognised},
        {"erase refusal, status not 0", kEraseCode, Reply({0x00, 0x55, 0x49, 0xE1, 0x01}),
         Unrecognised},
        {"end's ack to erase", kEraseCode, Reply({0x00, 0x55, 0x49, 0xF3, 0x00}), Unrecognised},
        {"erase's ack to data", kDataCode, Reply({0x00, 0x55, 0x49, 0xF1, 0x00}), Unrecognised},
        {"data acknowledged", kDataCode, Reply({0x00, 0x55, 0x49, 0xF2, 0x00}), Acknowledged},
        {"data refused", kDataCode, Reply({0x00, 0x55, 0x49, 0xE2, 0x00}), Refused},
        {"end acknowledged", kEndCode, Reply({0x00, 0x55, 0x49, 0xF3, 0x00}), Acknowledged},
        {"end refused", kEndCode, Reply({0x00, 0x55, 0x49, 0xE3, 0x00}), Refused},
        {"report ID not 0", kEndCode, Reply({0x07, 0x55, 0x49, 0xF3, 0x00}), Acknowledged},
        {"version with bytes", kVersionCode, Reply({0x00, 0x55, 0x49, 0xF4, 0x01, 0x0A}),
         Acknowledged},
        {"version refused, bytes after", kVersionCode, Reply({0x00, 0x55, 0x49, 0xE4, 0x01}),
         Refused},
        {"version, report ID not 0", kVersionCode, Reply({0xFF, 0x55, 0x49, 0xF4}), Acknowledged},
        {"command mark in reply", kVersionCode, Reply({0x00, 0x55, 0x4F, 0xF4}), Unrecognised},
        {"wrong prefix", kDataCode, Reply({0x00, 0x54, 0x49, 0xF2, 0x00}), Unrecognised},
        {"nothing arrived", kDataCode, Reply({}), Unrecognised},
        {"nothing arrived, version", kVersionCode, Reply({}), Unrecognised},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyReply(c.reply, c.code), c.expected) << c.what;
    }
}

// Only the length is set, as the expected texts depend on nothing else in a section.
BinSection WithVerLen(int32_t verLen) {
    BinSection section;
    section.verLen = verLen;
    return section;
}

// Sections take their bytes one after another from byte 4, and the text does not show where one
// ends: lengths 2 and 1 give "01.02.03". Zero and negative lengths take nothing and do not move
// the position back. Bytes 4 to 32 make 29, so a length of 30 is cut by one. With 28, 5 and 2 the
// first section ends at byte 31, the second gets only byte 32 and the third nothing. The two huge
// lengths would overflow a sum kept in int32_t.
TEST(FormatVersion, WalksSectionsFromByteFourAndStaysInsideTheReply) {
    ReplyReport counting{};
    // Each printed value is thus the index it was read from, and a text ending in 20 shows that
    // reading stopped at byte 32, the last one.
    std::iota(counting.begin(), counting.end(), uint8_t{0}); // byte i holds i
    struct Case {
        const char* what;
        ReplyReport reply;
        std::vector<int32_t> verLens;
        std::wstring expected;
    };
    const Case cases[] = {
        {"shipped", Reply({0x00, 0x55, 0x49, 0xF4, 0x01, 0x0A, 0x77}), {2}, L"01.0A"},
        {"two sections",
         Reply({0x00, 0x55, 0x49, 0xF4, 0x01, 0x02, 0x03, 0x04}),
         {2, 1},
         L"01.02.03"},
        {"all zero", Reply({0x00, 0x55, 0x49, 0xF4, 0x01}), {0, 0}, L""},
        {"no sections", Reply({0x00, 0x55, 0x49, 0xF4, 0x01}), {}, L""},
        {"negative takes nothing",
         Reply({0x00, 0x55, 0x49, 0xF4, 0xAB, 0xCD}),
         {-1, 1, -5, 1},
         L"AB.CD"},
        {"one past the reply",
         counting,
         {30},
         L"04.05.06.07.08.09.0A.0B.0C.0D.0E.0F.10.11.12.13.14.15.16.17.18.19.1A.1B.1C.1D.1E.1F.20"},
        {"sum past the reply",
         counting,
         {28, 5, 2},
         L"04.05.06.07.08.09.0A.0B.0C.0D.0E.0F.10.11.12.13.14.15.16.17.18.19.1A.1B.1C.1D.1E.1F.20"},
        {"huge",
         counting,
         {0x7FFFFFFF, 0x7FFFFFFF},
         L"04.05.06.07.08.09.0A.0B.0C.0D.0E.0F.10.11.12.13.14.15.16.17.18.19.1A.1B.1C.1D.1E.1F.20"},
    };
    for (const Case& c : cases) {
        std::vector<BinSection> sections;
        for (int32_t verLen : c.verLens) {
            sections.push_back(WithVerLen(verLen));
        }
        EXPECT_EQ(FormatVersion(c.reply, sections), c.expected) << c.what;
    }
}

} // namespace
} // namespace kelvane
