// The device's side of the protocol: each command, each reason to refuse a
// data report, the repeat rule, the sequence rule at its limits, and the faults.
#include "sim/DeviceModel.h"

#include "ImageGen.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kelvane::sim {
namespace {

// Builds reports byte by byte, hands them to a CDeviceModel and compares what comes back with
// replies built the same way. Command makes the header that Data extends with address, sequence
// number, payload and checksum, while Reply makes the expected answer. Answer keeps only the reply
// of a Response, so tests about timing or unplugging call Receive themselves. The state under test
// lives in the model: a data report is taken only after an erase and only in sequence, so most
// tests erase first and start at sequence number 0.
HidReport Command(uint8_t code) {
    return HidReport{0x00, 0x55, 0x4F, code};
}

// A data report as the updater builds it; `sumDelta` spoils the checksum.
HidReport Data(uint32_t address, uint16_t seq, uint8_t fill = 0x5A, int sumDelta = 0) {
    HidReport report = Command(kData);
    for (int i = 0; i < 4; ++i) {
        // The address goes in high byte first, at bytes 4 to 7: 0x3FFF0 becomes 00 03 FF F0.
        report[4 + i] = static_cast<uint8_t>(address >> (24 - 8 * i));
    }
    // The sequence number is also high byte first, so 300 (0x012C) is sent as 01 2C.
    report[8] = static_cast<uint8_t>(seq >> 8);
    report[9] = static_cast<uint8_t>(seq);
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) {
        // The payload counts up from `fill`, so a byte written to the wrong place shows. A fill of
        // 0x10 gives 0x10 to 0x1F.
        report[10 + i] = static_cast<uint8_t>(fill + i);
        sum += report[10 + i];
    }
    // The sum covers the 16 payload bytes only, not the header, address or sequence number. The
    // default fill of 0x5A sums to 1560 (0x0618), and a `sumDelta` of 1 makes it 0x0619 while the
    // payload stays the same.
    sum += sumDelta;
    // Sixteen bytes add up to 4080 at most, so two bytes hold the unspoiled sum without loss.
    report[31] = static_cast<uint8_t>(sum >> 8);
    report[32] = static_cast<uint8_t>(sum);
    return report;
}

// Replies differ from commands in the third byte, 0x49 instead of 0x4F. `rest` is copied in from
// byte 4 with no length check, so it must fit in what is left of the report. The default single
// zero changes nothing, as the unnamed bytes are zero already.
HidReport Reply(uint8_t code, std::initializer_list<uint8_t> rest = {0x00}) {
    HidReport reply{0x00, 0x55, 0x49, code};
    std::copy(rest.begin(), rest.end(), reply.begin() + 4);
    return reply;
}

// These two answer data reports only; the erase, end and start commands have reply codes of their
// own (0xF1, 0xF3 and 0xF4).
const HidReport kAck = Reply(0xF2);
const HidReport kRefused = Reply(0xE2);

// The device of these tests: one part of flash with the version in the two
// bytes at 0x3FFF6 and 64 data reports to a block, as the shipped
// configuration describes it; `options` give what else a case needs.
ModelOptions Device(ModelOptions options = {}) {
    options.sections = {{.verAddr = 0x3FFF6, .verLen = 2}};
    options.blockCount = 64;
    return options;
}

// What the device answers, with no fault in the way.
std::optional<HidReport> Answer(CDeviceModel& model, const HidReport& report) {
    return model.Receive(report).reply;
}

TEST(DeviceModelTest, StartsWithTheFactoryImageAndItsVersion) {
    CDeviceModel model(Device({.vendorId = 0x1209, .productId = 0x0001}));
    const std::vector<uint8_t> flash = model.Flash();
    ASSERT_EQ(flash.size(), 0x40000u);
    const imagegen::ImageSpec factory{.imageSize = 0x40000,
                                      .vid = 0x1209,
                                      .pid = 0x0001,
                                      .sections = {{.size = 0x40000,
                                                    .vidAddr = 0x3FFF0,
                                                    .pidAddr = 0x3FFF2,
                                                    .verAddr = 0x3FFF6,
                                                    .version = {0x01, 0x0A},
                                                    .checksumAddr = 0x3FFFE}}};
    EXPECT_EQ(flash, imagegen::MakeImage(factory));
    EXPECT_EQ(Answer(model, Command(kStart)), Reply(0xF4, {0x01, 0x0A}));
    EXPECT_FALSE(model.Erased());
}

TEST(DeviceModelTest, EraseWriteAndVersionFollowTheFlash) {
    CDeviceModel model(Device());
    EXPECT_EQ(Answer(model, Command(kErase)), Reply(0xF1));
    EXPECT_TRUE(model.Erased());
    EXPECT_EQ(model.Flash(), std::vector<uint8_t>(0x40000, 0xFF));
    EXPECT_EQ(Answer(model, Command(kStart)), Reply(0xF4, {0xFF, 0xFF}));

    EXPECT_EQ(Answer(model, Data(0x3FFF0, 0, 0x10)), kAck);
    const std::vector<uint8_t> flash = model.Flash();
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(flash[0x3FFF0 + i], 0x10 + i);
    }
    // The version bytes at 0x3FFF6 and 0x3FFF7 are now 0x16 and 0x17.
    EXPECT_EQ(Answer(model, Command(kStart)), Reply(0xF4, {0x16, 0x17}));
    EXPECT_EQ(Answer(model, Command(kEnd)), Reply(0xF3));
    EXPECT_EQ(model.Received().size(), 5u);
}

// A flash at device addresses from 0x80000000 on: data reports and the
// version are placed by device address, and nothing below the base is flash.
TEST(DeviceModelTest, FlashAtABaseAddressIsAddressedByDeviceAddress) {
    // The flash spans 0x80000000 to 0x800000FF. The version address is a device address too, so
    // 0x800000F6 means offset 0xF6 in the vector that Flash() returns.
    CDeviceModel model(ModelOptions{.flashSize = 0x100,
                                    .flashBase = 0x80000000,
                                    .sections = {{.verAddr = 0x800000F6, .verLen = 2}}});
    EXPECT_EQ(Answer(model, Command(kStart)), Reply(0xF4, {0x01, 0x0A}));
    ASSERT_EQ(Answer(model, Command(kErase)), Reply(0xF1));

    // This block ends at 0x7FFFFFFF, one byte below the base, so a model that only checked the
    // upper end would take it.
    EXPECT_EQ(Answer(model, Data(0x7FFFFFF0, 0)), kRefused);
    EXPECT_EQ(Answer(model, Data(0x800000F8, 0)), kRefused); // past the flash's end
    EXPECT_EQ(Answer(model, Data(0x800000F0, 0, 0x10)), kAck);
    const std::vector<uint8_t> flash = model.Flash();
    ASSERT_EQ(flash.size(), 0x100u);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(flash[0xF0 + i], 0x10 + i);
    }
    // The block at offset 0xF0 was filled from 0x10 up, so the version bytes at offsets 0xF6 and
    // 0xF7 are 0x16 and 0x17.
    EXPECT_EQ(Answer(model, Command(kStart)), Reply(0xF4, {0x16, 0x17}));
}

TEST(DeviceModelTest, VersionComesFromEverySectionInOrder) {
    CDeviceModel model(ModelOptions{
        .flashSize = 0x100,
        .sections = {{.verAddr = 0x10, .verLen = 2}, {.verAddr = 0x80, .verLen = 1}},
        .factoryVersion = {0x02, 0x07},
    });
    // Each section gets the factory version from its first byte on: two bytes 02 07 at 0x10, then
    // a single 02 at 0x80. The reply strings them together in section order.
    EXPECT_EQ(Answer(model, Command(kStart)), Reply(0xF4, {0x02, 0x07, 0x02}));

    // Never more than the reply holds, nor anything outside the flash.
    CDeviceModel overlong(
        ModelOptions{.flashSize = 0x40, .sections = {{.verAddr = 0x30, .verLen = 40}}});
    const HidReport reply = *Answer(overlong, Command(kStart));
    const std::vector<uint8_t> flash = overlong.Flash();
    // Of the 40 version bytes asked for, only the 16 from 0x30 to 0x3F lie in the flash of 0x40
    // bytes. They must open the reply's data.
    EXPECT_TRUE(std::equal(flash.begin() + 0x30, flash.end(), reply.begin() + 4));
    // The 24 bytes asked for beyond the flash read as 0xFF and run on to the end of the reply,
    // where they are cut off.
    EXPECT_TRUE(
        std::all_of(reply.begin() + 4 + 0x10, reply.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(DeviceModelTest, RefusesDataReportsItCannotTake) {
    struct Case {
        const char* name;
        bool erase;
        std::vector<HidReport> before; // accepted first
        HidReport report;
    };
    const Case cases[] = {
        {"before an erase", false, {}, Data(0, 0)},
        {"wrong checksum", true, {}, Data(0, 0, 0x5A, 1)},
        {"range leaves the flash", true, {}, Data(0x3FFF1, 0)},
        {"address wraps around", true, {}, Data(0xFFFFFFF8, 0)},
        {"first report not a section start", true, {}, Data(0, 1)},
        {"sequence number skipped", true, {Data(0, 0)}, Data(0x20, 2)},
        {"sequence number repeated", true, {Data(0, 0), Data(0x10, 1)}, Data(0x20, 1)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CDeviceModel model(Device());
        if (test.erase) {
            ASSERT_EQ(Answer(model, Command(kErase)), Reply(0xF1));
        }
        for (const HidReport& report : test.before) {
            ASSERT_EQ(Answer(model, report), kAck);
        }
        const std::vector<uint8_t> flash = model.Flash();
        EXPECT_EQ(Answer(model, test.report), kRefused);
        EXPECT_EQ(model.Flash(), flash);
    }
}

// The updater's rule: next = (seq + 1) mod 65536, or 0 when that is not below
// blockCount (unsigned 32-bit). A 0 is always taken as a section start, so the
// cases check the numbers other than 0 that come next.
TEST(DeviceModelTest, FollowsTheSequenceRuleAtItsLimits) {
    struct Case {
        uint32_t blockCount;
        uint16_t last;
        uint16_t next;
        bool accepted;
    };
    // With a count of 64, 63 follows 62, but 64 is not below 64, so after 63 only 0 is due. Counts
    // of 1 and 0 leave no number but 0. With 0x10000 the last 16-bit number, 65535, is still
    // allowed. 0xFFFFFFFF has to be compared unsigned: read as -1 it would refuse 301.
    const Case cases[] = {
        {64, 62, 63, true},
        {64, 63, 64, false},
        {1, 0, 1, false},
        {0, 0, 1, false},
        {0x10000, 65534, 65535, true},
        {0xFFFFFFFF, 300, 301, true},
        {0xFFFFFFFF, 300, 302, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message()
                     << test.blockCount << ": " << test.last << " -> " << test.next);
        CDeviceModel model(ModelOptions{.blockCount = test.blockCount});
        ASSERT_EQ(Answer(model, Command(kErase)), Reply(0xF1));
        uint32_t address = 0;
        // The flash holds 16384 blocks, so the longest run, up to 65534, goes round it almost four
        // times. Blocks are written again without a new erase, which the model has to accept.
        for (uint32_t seq = 0; seq <= test.last; ++seq, address = (address + 16) % 0x40000) {
            ASSERT_EQ(Answer(model, Data(address, static_cast<uint16_t>(seq))), kAck) << seq;
        }
        // The address has moved on and the fill differs from the run's, so an acknowledgement here
        // comes from the sequence rule and not from the repeat rule.
        EXPECT_EQ(Answer(model, Data(address, test.next, 0x33)), test.accepted ? kAck : kRefused);
    }
}

TEST(DeviceModelTest, AcknowledgesARepeatOfTheLastReportWithoutHarm) {
    CDeviceModel model(Device());
    ASSERT_EQ(Answer(model, Command(kErase)), Reply(0xF1));
    ASSERT_EQ(Answer(model, Data(0x00, 0, 0x01)), kAck);
    ASSERT_EQ(Answer(model, Data(0x10, 1, 0x02)), kAck);
    const std::vector<uint8_t> flash = model.Flash();

    EXPECT_EQ(Answer(model, Data(0x10, 1, 0x02)), kAck); // the reply got lost; sent again
    EXPECT_EQ(model.Flash(), flash);
    EXPECT_EQ(Answer(model, Data(0x20, 2, 0x03)), kAck); // and the sequence goes on from it

    // Only the last accepted report counts as a repeat.
    EXPECT_EQ(Answer(model, Data(0x10, 1, 0x02)), kRefused);
    // A different report with the same sequence number is no repeat.
    EXPECT_EQ(Answer(model, Data(0x20, 2, 0x04)), kRefused);
}

TEST(DeviceModelTest, AnswersNothingToMalformedReportsOrOutsideUpgradeMode) {
    const HidReport malformed[] = {
        HidReport{0x00, 0x54, 0x4F, kStart},
        HidReport{0x00, 0x55, 0x49, kStart},
        Command(0xC0),
        Command(0xC5),
    };
    CDeviceModel model(Device());
    for (const HidReport& report : malformed) {
        EXPECT_EQ(Answer(model, report), std::nullopt);
    }
    EXPECT_EQ(model.Received().size(), std::size(malformed));

    // A report ID byte other than 0 does not matter.
    HidReport numbered = Command(kStart);
    numbered[0] = 0x07;
    EXPECT_EQ(Answer(model, numbered), Reply(0xF4, {0x01, 0x0A}));

    CDeviceModel normalMode(Device({.upgradeMode = false}));
    for (const uint8_t code : {kStart, kErase, kData, kEnd}) {
        EXPECT_EQ(normalMode.Receive(code == kData ? Data(0, 0) : Command(code)).reply,
                  std::nullopt);
    }
    EXPECT_FALSE(normalMode.Erased());
}

// A held write: the report is carried out and answered, the answer coming
// only after the stall; the next report is not held.
TEST(DeviceModelTest, StallHoldsTheWriteThenAnswersAsUsual) {
    const ModelOptions options =
        Device({.latencyMs = 5,
                .faults = {{.action = FaultAction::Stall, .delayMs = 400, .firstAddress = 0x100}}});
    EXPECT_TRUE(PlansHeldWrites(options));
    EXPECT_TRUE(PlansHeldWrites(ModelOptions{.faults = {{.action = FaultAction::Busy}}}));
    EXPECT_FALSE(PlansHeldWrites(ModelOptions{.faults = {{.action = FaultAction::Delay}}}));
    CDeviceModel model(options);
    ASSERT_EQ(Answer(model, Command(kErase)), Reply(0xF1));

    const Response held = model.Receive(Data(0x100, 0));
    EXPECT_EQ(held.stallMs, 400u);
    EXPECT_EQ(held.delayMs, 405u);
    EXPECT_EQ(held.reply, kAck);
    EXPECT_EQ(model.Flash()[0x100], 0x5A);

    const Response next = model.Receive(Data(0x110, 1));
    EXPECT_EQ(next.stallMs, 0u);
    EXPECT_EQ(next.delayMs, 5u);
    EXPECT_EQ(next.reply, kAck);
}

// A part busy erasing: the erase is carried out and answered late, and the
// device takes nothing else until then; only the watched erase is busy.
TEST(DeviceModelTest, BusyEraseAnswersLateAndHoldsOffTheNextReport) {
    CDeviceModel model(
        Device({.latencyMs = 5,
                .faults = {{.command = kErase, .action = FaultAction::Busy, .delayMs = 900}}}));
    const Response busy = model.Receive(Command(kErase));
    EXPECT_EQ(busy.busyMs, 900u);
    EXPECT_EQ(busy.delayMs, 905u);
    EXPECT_EQ(busy.stallMs, 0u);
    EXPECT_EQ(busy.reply, Reply(0xF1));
    EXPECT_TRUE(model.Erased());

    const Response again = model.Receive(Command(kErase));
    EXPECT_EQ(again.busyMs, 0u);
    EXPECT_EQ(again.delayMs, 5u);
}

TEST(DeviceModelTest, AddsTheLatencyToEveryReply) {
    CDeviceModel model(Device({.latencyMs = 7}));
    EXPECT_EQ(model.Receive(Command(kStart)).delayMs, 7u);
    EXPECT_EQ(model.Receive(Command(kErase)).delayMs, 7u);
}

// Each fault of the plan, on the reports it watches, and only on those.
TEST(DeviceModelTest, CarriesOutTheFaultPlan) {
    const HidReport garbage = [] {
        HidReport bytes;
        bytes.fill(0xA5);
        bytes[0] = 0x00;
        return bytes;
    }();
    struct Step {
        HidReport report;
        std::optional<HidReport> reply;
        uint32_t delayMs = 0;
        bool unplug = false;
    };
    struct Case {
        const char* name;
        Fault fault;
        std::vector<Step> steps; // after an erase
        bool dataWritten;        // the report at 0x100 reached the flash
    };
    const Fault refuseTwice{
        .action = FaultAction::Refuse, .times = 2, .firstAddress = 0x100, .lastAddress = 0x10F};
    const Case cases[] = {
        {"refuse twice, then take it",
         refuseTwice,
         {{Data(0x000, 0), kAck},
          {Data(0x100, 1), kRefused},
          {Data(0x100, 1), kRefused},
          {Data(0x100, 1), kAck}},
         true},
        {"refuse every time",
         {.action = FaultAction::Refuse, .times = kEveryTime},
         {{Data(0x100, 0), kRefused}, {Data(0x100, 0), kRefused}, {Data(0x100, 0), kRefused}},
         false},
        {"refuse the start code",
         {.command = kStart},
         {{Command(kStart), Reply(0xE4)}, {Command(kStart), Reply(0xF4, {0xFF, 0xFF})}},
         false},
        {"drop a reply; the repeat is acknowledged",
         {.action = FaultAction::Drop},
         {{Data(0x100, 0), std::nullopt}, {Data(0x100, 0), kAck}},
         true},
        {"delay a reply",
         {.action = FaultAction::Delay, .delayMs = 250},
         {{Data(0x100, 0), kAck, 250}, {Data(0x110, 1), kAck, 0}},
         true},
        {"garbage instead of the reply",
         {.command = kEnd, .action = FaultAction::Garbage},
         {{Data(0x100, 0), kAck}, {Command(kEnd), garbage}, {Command(kEnd), Reply(0xF3)}},
         true},
        {"silence from the version read on",
         {.command = kStart, .action = FaultAction::Silence},
         {{Data(0x100, 0), kAck},
          {Command(kStart), std::nullopt},
          {Command(kEnd), std::nullopt},
          {Command(kErase), std::nullopt}},
         true},
        {"silence after the first start code",
         {.command = kStart, .action = FaultAction::Silence, .after = 1},
         {{Command(kStart), Reply(0xF4, {0xFF, 0xFF})},
          {Data(0x100, 0), kAck},
          {Command(kStart), std::nullopt}},
         true},
        {"unplug in the data",
         {.action = FaultAction::Unplug, .firstAddress = 0x100},
         {{Data(0x000, 0), kAck},
          {Data(0x100, 1), std::nullopt, 0, true},
          {Data(0x110, 2), std::nullopt}},
         false},
        {"faults outside the watched range do nothing",
         {.action = FaultAction::Refuse,
          .times = kEveryTime,
          .firstAddress = 0x200,
          .lastAddress = 0x2FF},
         {{Data(0x100, 0), kAck}, {Command(kEnd), Reply(0xF3)}},
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CDeviceModel model(Device({.faults = {test.fault}}));
        ASSERT_EQ(Answer(model, Command(kErase)), Reply(0xF1));
        for (size_t i = 0; i < test.steps.size(); ++i) {
            const Step& step = test.steps[i];
            const Response response = model.Receive(step.report);
            EXPECT_EQ(response.reply, step.reply) << "step " << i;
            if (response.reply) {
                EXPECT_EQ(response.delayMs, step.delayMs) << "step " << i;
            }
            EXPECT_EQ(response.unplug, step.unplug) << "step " << i;
        }
        EXPECT_EQ(model.Flash()[0x100] == 0x5A, test.dataWritten);
    }
}

// Only an end code that is answered finishes the update; plugged in again,
// the device keeps its flash and forgets the rest: the erase, the last data
// report, a silence.
TEST(DeviceModelTest, FinishesWithTheEndCodeAndForgetsAllButTheFlashWhenPowerCycled) {
    CDeviceModel model(
        Device({.faults = {{.command = kEnd, .action = FaultAction::Drop},
                           {.command = kStart, .action = FaultAction::Silence, .after = 1}}}));
    EXPECT_FALSE(model.Receive(Command(kEnd)).finished); // its reply is lost
    EXPECT_TRUE(model.Receive(Command(kEnd)).finished);
    EXPECT_FALSE(model.Receive(Command(kErase)).finished);
    EXPECT_EQ(Answer(model, Data(0x3FFF0, 0, 0x10)), kAck);
    const std::vector<uint8_t> flash = model.Flash();
    EXPECT_EQ(Answer(model, Command(kStart)), Reply(0xF4, {0x16, 0x17}));
    EXPECT_EQ(Answer(model, Command(kStart)), std::nullopt); // silent from here

    model.PowerCycle();
    EXPECT_EQ(model.Flash(), flash);
    EXPECT_FALSE(model.Erased());
    EXPECT_EQ(Answer(model, Command(kStart)), Reply(0xF4, {0x16, 0x17}));
    EXPECT_EQ(Answer(model, Data(0x3FFE0, 0, 0x10)), kRefused); // not erased since
}

} // namespace
} // namespace kelvane::sim
