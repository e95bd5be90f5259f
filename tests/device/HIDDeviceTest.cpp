// The real device link against devices of the in-process virtual device:
// enumeration, the ID checks, transfers, time-outs, unplug and stale replies.
#include "device/HIDDevice.h"
#include "device/HidBackend.h"
#include "sim/VirtualDevice.h"
#include "support/TestDevice.h"
#include "support/Transfers.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace kelvane {
namespace {

using sim::CDeviceModel;
using sim::CVirtualDevice;
using sim::ModelOptions;
using sim::VirtualHid;
using std::chrono::milliseconds;
using test::Command;
using test::Elapsed;
using test::ExpectFullWait;
using test::ExpectUnansweredCommand;
using test::kSlackMs;

constexpr int32_t kVid = 0x1209;
constexpr int32_t kPid = 0x0001;
constexpr uint32_t kTimeout = 60; // ms

// CPU time this thread has used.
milliseconds ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return milliseconds(now.tv_sec * 1000 + now.tv_nsec / 1'000'000);
}

// The device link finds nothing; every transfer then waits out the time-out
// that Open stored.
void ExpectNothingFound(CHIDDevice& device, int32_t vid, int32_t pid) {
    EXPECT_FALSE(device.Open(vid, pid, kTimeout));
    EXPECT_EQ(device.m_waitTimeout, kTimeout);
    bool written = true;
    ExpectFullWait(Elapsed([&] { written = device.WriteReport(Command(0xC4)); }), kTimeout);
    EXPECT_FALSE(written);
}

TEST(HIDDeviceTest, FindsNothingWithoutHidDevices) {
    CVirtualDevice testbed(std::vector<VirtualHid>{});
    CHIDDevice device;
    ExpectNothingFound(device, kVid, kPid);
}

TEST(HIDDeviceTest, NeverOpensDevicesWithOtherIds) {
    CVirtualDevice testbed(std::vector<VirtualHid>{
        {.vendorId = 0x1234},
        {.productId = 0x0002},
        {.vendorId = 0x0001, .productId = 0x1209},
    });
    CHIDDevice device;
    ExpectNothingFound(device, kVid, kPid);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(testbed.OpenCount(i), 0u) << "device " << i;
    }
}

TEST(HIDDeviceTest, TakesTheFirstMatchInNumericOrderAndLeavesTheSecondAlone) {
    CDeviceModel atTen(test::ShippedDevice());
    CDeviceModel atTwo(test::ShippedDevice());
    CVirtualDevice testbed(std::vector<VirtualHid>{
        {.model = &atTen, .node = 10},
        {.model = &atTwo, .node = 2},
    });
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    EXPECT_EQ(testbed.OpenCount(1), 1u);
    EXPECT_EQ(testbed.OpenCount(0), 0u);
    ASSERT_TRUE(device.OpenedDevice());
    EXPECT_EQ(device.OpenedDevice()->path, "/dev/hidraw2");

    HidReport reply{};
    ASSERT_TRUE(device.WriteReport(Command(0xC4)));
    ASSERT_TRUE(device.ReadReport(reply));
    EXPECT_EQ(atTwo.Received().size(), 1u);
    EXPECT_TRUE(atTen.Received().empty());
}

// Listing gives every device with the IDs in the order Open tries them, with
// what udev tells of each (the usb device's name in sysfs is its bus and port
// path), and neither opens a node nor sends a report.
TEST(HIDDeviceTest, ListsEveryMatchingDeviceWithWhatTheSystemTellsAndOpensNone) {
    CDeviceModel first(test::ShippedDevice());
    CDeviceModel third(test::ShippedDevice());
    CVirtualDevice testbed(std::vector<VirtualHid>{
        {.model = &first, .node = 5}, {.vendorId = 0x1234}, {.model = &third, .node = 1}});
    const std::vector<HidDeviceInfo> expected{
        {"/dev/hidraw1", "1-3", "KVSIM0003", "Kelvane virtual device", 0x1209, 0x0001},
        {"/dev/hidraw5", "1-1", "KVSIM0001", "Kelvane virtual device", 0x1209, 0x0001},
    };
    EXPECT_EQ(CHIDDevice::List(kVid, kPid), expected);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(testbed.OpenCount(i), 0u) << "device " << i;
    }
    EXPECT_TRUE(first.Received().empty());
    EXPECT_TRUE(third.Received().empty());
    EXPECT_TRUE(CHIDDevice::List(kVid, 0x0002).empty());
}

// A choice opens the device that it names, by node, USB location or serial
// number, though another comes first; one that names no device with the IDs
// opens nothing.
TEST(HIDDeviceTest, OpensTheDeviceThatTheChoiceNames) {
    for (const char* choice : {"/dev/hidraw1", "1-2", "KVSIM0002"}) {
        SCOPED_TRACE(choice);
        CDeviceModel first(test::ShippedDevice());
        CDeviceModel second(test::ShippedDevice());
        CVirtualDevice testbed(std::vector<CDeviceModel*>{&first, &second});
        CHIDDevice device;
        ASSERT_TRUE(device.Open(kVid, kPid, kTimeout, choice));
        EXPECT_EQ(testbed.OpenCount(0), 0u);
        EXPECT_EQ(testbed.OpenCount(1), 1u);
        ASSERT_TRUE(device.OpenedDevice());
        EXPECT_EQ(device.OpenedDevice()->serial, "KVSIM0002");
        HidReport reply{};
        ASSERT_TRUE(device.WriteReport(Command(0xC4)));
        ASSERT_TRUE(device.ReadReport(reply));
        EXPECT_EQ(second.Received().size(), 1u);
        EXPECT_TRUE(first.Received().empty());
    }
    for (const char* choice : {"/dev/hidraw7", "hidraw1", "1-9", "KVSIM0009", "kvsim0002"}) {
        SCOPED_TRACE(choice);
        CDeviceModel first(test::ShippedDevice());
        CDeviceModel second(test::ShippedDevice());
        CVirtualDevice testbed(std::vector<VirtualHid>{
            {.model = &first}, {.model = &second}, {.vendorId = 0x1234, .node = 7}});
        CHIDDevice device;
        ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
        EXPECT_FALSE(device.Open(kVid, kPid, kTimeout, choice));
        EXPECT_FALSE(device.OpenedDevice());
        EXPECT_FALSE(device.m_openFailure);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(testbed.OpenCount(i), i == 0 ? 1u : 0u) << "device " << i;
        }
    }
}

// A choice never guesses: one that names two devices (mass-produced ones
// share a serial number) opens neither and says which they are; a location
// names the device plugged in there, though another's serial number reads
// the same.
TEST(HIDDeviceTest, OpensNoneOfSeveralThatTheChoiceNames) {
    CDeviceModel first(test::ShippedDevice());
    CDeviceModel second(test::ShippedDevice());
    CVirtualDevice testbed(std::vector<VirtualHid>{{.model = &first, .serial = "SAME0001"},
                                                   {.model = &second, .serial = "SAME0001"}});
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    EXPECT_FALSE(device.Open(kVid, kPid, kTimeout, "SAME0001"));
    EXPECT_FALSE(device.OpenedDevice());
    EXPECT_FALSE(device.m_openFailure);
    EXPECT_EQ(device.m_severalChosen, CHIDDevice::List(kVid, kPid));
    EXPECT_EQ(device.m_severalChosen.size(), 2u);
    EXPECT_EQ(testbed.OpenCount(0), 1u) << "only by the Open before";
    EXPECT_EQ(testbed.OpenCount(1), 0u);
    EXPECT_FALSE(device.WriteReport(Command(0xC4)));
    EXPECT_TRUE(first.Received().empty());
    EXPECT_TRUE(second.Received().empty());

    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout, "1-2"));
    EXPECT_TRUE(device.m_severalChosen.empty());
    EXPECT_EQ(device.OpenedDevice()->path, "/dev/hidraw1");
}

TEST(HIDDeviceTest, LocationWinsOverASerialNumberThatReadsTheSame) {
    CDeviceModel first(test::ShippedDevice());
    CDeviceModel second(test::ShippedDevice());
    CVirtualDevice testbed(
        std::vector<VirtualHid>{{.model = &first, .serial = "1-2"}, {.model = &second}});
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout, "1-2"));
    EXPECT_EQ(device.OpenedDevice()->path, "/dev/hidraw1");
    EXPECT_EQ(testbed.OpenCount(0), 0u);
}

// Each broken device sits before a good one; the good one must be taken.
TEST(HIDDeviceTest, SkipsDevicesThatCannotBeUsed) {
    struct Case {
        const char* name;
        VirtualHid broken;
        uint32_t brokenOpens; // opened only when the fault shows after opening
    };
    const Case cases[] = {
        {"HID_ID without product", {.hidId = "0003:00001209"}, 0},
        {"HID_ID not hexadecimal", {.hidId = "0003:0000120X:00000001"}, 0},
        {"descriptor cut short", {.reportDescriptor = {0x06, 0x00}}, 0},
        {"descriptor pops without push", {.reportDescriptor = {0xB4}}, 0},
        {"ioctl disagrees with sysfs", {.vendorId = 0x4321, .hidId = "0003:00001209:00000001"}, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CDeviceModel good(test::ShippedDevice());
        CVirtualDevice testbed(std::vector<VirtualHid>{test.broken, {.model = &good}});
        CHIDDevice device;
        ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
        EXPECT_EQ(testbed.OpenCount(0), test.brokenOpens);
        EXPECT_EQ(testbed.OpenCount(1), 1u);
    }
}

TEST(HIDDeviceTest, SkipsANodeThatCannotBeOpened) {
    CDeviceModel model(test::ShippedDevice());
    CVirtualDevice testbed({&model});
    ASSERT_EQ(::unlink((testbed.RootDir() + "/dev/hidraw0").c_str()), 0);
    CHIDDevice device;
    ExpectNothingFound(device, kVid, kPid);
}

// IDs are compared as 32-bit numbers: these must not match 1209:0001 even
// where their low 16 bits do. Open still takes the time-out and closes the
// device it held. The earlier time-out is long enough that a link which kept
// it would be seen to wait it out.
TEST(HIDDeviceTest, IdsOutsideSixteenBitsNeverMatch) {
    constexpr uint32_t kEarlierTimeout = kTimeout + 2 * kSlackMs;
    const std::pair<int32_t, int32_t> ids[] = {
        {0x11209, kPid}, {kVid, 0x10001}, {kVid - 0x10000, kPid}, {kVid, -65535}, {-1, -1},
    };
    for (const auto& [vid, pid] : ids) {
        SCOPED_TRACE(testing::Message() << std::hex << vid << ":" << pid);
        CDeviceModel model(test::ShippedDevice());
        CVirtualDevice testbed({&model});
        CHIDDevice device;
        ASSERT_TRUE(device.Open(kVid, kPid, kEarlierTimeout));
        ExpectNothingFound(device, vid, pid);
        EXPECT_TRUE(model.Received().empty()); // the earlier device was closed
    }
}

TEST(HIDDeviceTest, OpenAgainReplacesTheOpenDevice) {
    CDeviceModel model(test::ShippedDevice());
    CVirtualDevice testbed({&model});
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    EXPECT_EQ(testbed.OpenCount(), 2u);
    HidReport reply{};
    EXPECT_TRUE(device.WriteReport(Command(0xC4)));
    EXPECT_TRUE(device.ReadReport(reply));
    EXPECT_EQ(reply[3], 0xF4);
}

// With and without report IDs the caller sees the same 33-byte layout: byte 0
// the report ID, the reply from byte 1 on, zeros after it.
TEST(HIDDeviceTest, RoundTripKeepsTheReportLayout) {
    std::vector<uint8_t> numbered = sim::VendorReportDescriptor();
    numbered.insert(numbered.begin() + 7, {0x85, 0x01}); // Report ID (1) inside the collection
    for (const auto& descriptor : {sim::VendorReportDescriptor(), numbered}) {
        CDeviceModel model(test::ShippedDevice());
        CVirtualDevice testbed(
            std::vector<VirtualHid>{{.model = &model, .reportDescriptor = descriptor}});
        CHIDDevice device;
        ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
        EXPECT_EQ(device.m_inputReportLength, 33u);
        EXPECT_EQ(device.m_outputReportLength, 33u);

        ASSERT_TRUE(device.WriteReport(Command(0xC4)));
        HidReport reply;
        reply.fill(0xEE); // what was there before must not survive
        ASSERT_TRUE(device.ReadReport(reply));
        HidReport expected{0x00, 0x55, 0x49, 0xF4, 0x01, 0x0A};
        EXPECT_EQ(reply, expected);
        ASSERT_EQ(model.Received().size(), 1u);
        EXPECT_EQ(model.Received()[0], Command(0xC4));
    }
}

TEST(HIDDeviceTest, ReadWithoutReplyTimesOutAfterTheWait) {
    CDeviceModel model(test::ShippedDevice({.upgradeMode = false}));
    CVirtualDevice testbed({&model});
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    ExpectUnansweredCommand(device, kTimeout);
}

// After an unplug every transfer fails only once the whole wait has passed,
// without spinning meanwhile; a new Open finds nothing.
TEST(HIDDeviceTest, UnpluggedDeviceTimesOutEveryTransferWithoutSpinning) {
    CDeviceModel model(test::ShippedDevice());
    CVirtualDevice testbed({&model});
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    HidReport reply{};
    ASSERT_TRUE(device.WriteReport(Command(0xC4)));
    ASSERT_TRUE(device.ReadReport(reply));

    testbed.Unplug();
    const milliseconds cpuBefore = ThreadCpuTime();
    for (int round = 0; round < 2; ++round) {
        bool written = true;
        bool read = true;
        ExpectFullWait(Elapsed([&] { written = device.WriteReport(Command(0xC4)); }), kTimeout);
        ExpectFullWait(Elapsed([&] { read = device.ReadReport(reply); }), kTimeout);
        EXPECT_FALSE(written);
        EXPECT_FALSE(read);
    }
    // Four waits of kTimeout each; a busy loop would burn about all of that.
    EXPECT_LT((ThreadCpuTime() - cpuBefore).count(), kTimeout) << "busy waiting";
    EXPECT_EQ(model.Received().size(), 1u);
    ExpectNothingFound(device, kVid, kPid);
}

// A reply that comes after its read gave up is thrown away before the next
// command, so it is not taken for that command's answer.
TEST(HIDDeviceTest, LateReplyIsDiscardedBeforeTheNextWrite) {
    CDeviceModel model(test::ShippedDevice({.faults = {{.command = sim::kStart,
                                                        .action = sim::FaultAction::Delay,
                                                        .delayMs = 2 * kTimeout}}}));
    CVirtualDevice testbed({&model});
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    HidReport reply{};
    ASSERT_TRUE(device.WriteReport(Command(0xC4)));
    ASSERT_FALSE(device.ReadReport(reply));
    std::this_thread::sleep_for(milliseconds(2 * kTimeout)); // the late reply is now queued

    ASSERT_TRUE(device.WriteReport(Command(0xC3)));
    ASSERT_TRUE(device.ReadReport(reply));
    EXPECT_EQ(reply[3], 0xF3);
}

// After a retry the command's two replies can come apart: a busy device
// answers the report that timed out, then takes the retry and answers it a
// moment later, after the host's discard before its next write. That second
// answer is still not taken for the next command's.
TEST(HIDDeviceTest, ReplyTrailingARetryIsNotTakenForTheNextCommands) {
    CDeviceModel model(test::ShippedDevice(
        {.latencyMs = kTimeout / 3,
         .faults = {
             {.command = sim::kStart, .action = sim::FaultAction::Busy, .delayMs = kTimeout}}}));
    CVirtualDevice testbed({&model});
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    HidReport reply{};
    ASSERT_TRUE(device.WriteReport(Command(0xC4)));
    ASSERT_FALSE(device.ReadReport(reply));
    ASSERT_TRUE(device.WriteReport(Command(0xC4)));
    ASSERT_TRUE(device.ReadReport(reply));
    EXPECT_EQ(reply[3], 0xF4);

    ASSERT_TRUE(device.WriteReport(Command(0xC3)));
    ASSERT_TRUE(device.ReadReport(reply));
    EXPECT_EQ(reply[3], 0xF3);
}

// The link keeps the system's cause of its last transfer's failure, and
// forgets it once a transfer completes: a reply that never comes, then a
// write refused because the device is gone. (A longer time-out than the
// others': here the transfers between the failures must not fail.)
TEST(HIDDeviceTest, KeepsTheCauseOfTheLastFailedTransfer) {
    constexpr uint32_t kLongTimeout = 500;
    CDeviceModel model(test::ShippedDevice(
        {.faults = {{.command = sim::kStart, .action = sim::FaultAction::Drop}}}));
    CVirtualDevice testbed({&model});
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kLongTimeout));
    EXPECT_FALSE(device.LastTransferFailure());

    HidReport reply{};
    ASSERT_TRUE(device.WriteReport(Command(0xC4)));
    EXPECT_FALSE(device.LastTransferFailure());
    ASSERT_FALSE(device.ReadReport(reply));
    ASSERT_TRUE(device.LastTransferFailure());
    HidTransferFailure cause = *device.LastTransferFailure();
    EXPECT_EQ(cause.operation, HidTransferFailure::Operation::Read);
    EXPECT_EQ(cause.error, uint32_t{ETIMEDOUT});
    EXPECT_TRUE(cause.timedOut);
    EXPECT_EQ(cause.timeoutMs, kLongTimeout);
    EXPECT_EQ(cause.systemText, "Connection timed out");
    EXPECT_EQ(DescribeTransferFailure(cause), "read: no reply within 500 ms (ETIMEDOUT)");

    ASSERT_TRUE(device.WriteReport(Command(0xC4)));
    EXPECT_FALSE(device.LastTransferFailure()) << "a completed write forgets the read's failure";
    ASSERT_TRUE(device.ReadReport(reply));
    EXPECT_FALSE(device.LastTransferFailure());

    testbed.Unplug();
    ASSERT_FALSE(device.WriteReport(Command(0xC4)));
    ASSERT_TRUE(device.LastTransferFailure());
    cause = *device.LastTransferFailure();
    EXPECT_EQ(cause.operation, HidTransferFailure::Operation::Write);
    EXPECT_EQ(cause.error, uint32_t{ENODEV});
    EXPECT_FALSE(cause.timedOut);
    EXPECT_TRUE(cause.gone);
    EXPECT_EQ(cause.systemText, "No such device");
    EXPECT_EQ(DescribeTransferFailure(cause),
              "write: the device was disconnected (No such device, errno 19)");
}

// Every code with which the kernel tells that the device went away reads the
// same to a user; other failures keep the system's words.
TEST(HIDDeviceTest, NamesAnUnplugAlikeWhateverTheCode) {
    using Operation = HidTransferFailure::Operation;
    struct Case {
        HidTransferFailure failure;
        bool disconnected;
        const char* line;
    };
    const Case cases[] = {
        {{Operation::Read, EIO, false, 3000, "Input/output error"},
         true,
         "read: the device was disconnected (Input/output error, errno 5)"},
        {{Operation::Write, ENODEV, false, 3000, "No such device"},
         true,
         "write: the device was disconnected (No such device, errno 19)"},
        {{Operation::Write, ESHUTDOWN, false, 3000,
          "Cannot send after transport endpoint shutdown"},
         true,
         "write: the device was disconnected (Cannot send after transport endpoint shutdown, "
         "errno 108)"},
        {{Operation::Write, EPIPE, false, 3000, "Broken pipe"},
         false,
         "write: Broken pipe (errno 32)"},
        {{Operation::Read, ETIMEDOUT, true, 3000, "Connection timed out"},
         false,
         "read: no reply within 3000 ms (ETIMEDOUT)"},
    };
    for (Case test : cases) {
        EXPECT_EQ(!test.failure.timedOut && MeansDisconnected(test.failure.error),
                  test.disconnected)
            << test.line;
        test.failure.gone = test.disconnected;
        EXPECT_EQ(DescribeTransferFailure(test.failure), test.line);
    }
}

} // namespace
} // namespace kelvane
