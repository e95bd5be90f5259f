// The Windows device link under wine against the virtual device. Each suite
// expects the device that link_test.sh gives it in kelvane-sim; the suite's
// name says which.
#include "device/HIDDevice.h"
#include "support/Transfers.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kelvane {
namespace {

using std::chrono::milliseconds;
using test::Command;
using test::Elapsed;
using test::ExpectFullWait;
using test::ExpectUnansweredCommand;

constexpr int32_t kVid = 0x1209;
constexpr int32_t kPid = 0x0001;
constexpr uint32_t kTimeout = 300; // ms

// CPU time of the whole process, wine's own threads included.
milliseconds ProcessCpuTime() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return milliseconds((ticks(kernel) + ticks(user)) / 10'000);
}

void ExpectReply(const HidReport& reply, uint8_t code) {
    EXPECT_EQ(reply[0], 0x00);
    EXPECT_EQ(reply[1], 0x55);
    EXPECT_EQ(reply[2], 0x49);
    EXPECT_EQ(reply[3], code);
}

// kelvane-sim --vid 1234: only devices with other IDs (wine's own included).
TEST(NoMatchingDevice, OpenFailsAndTransfersWaitTheStoredTimeOut) {
    CHIDDevice device;
    for (const auto& [vid, pid] : {std::pair{kVid, kPid}, {kVid + 0x10000, kPid}, {kVid, -1}}) {
        EXPECT_FALSE(device.Open(vid, pid, kTimeout)) << vid << ":" << pid;
    }
    EXPECT_EQ(device.m_waitTimeout, kTimeout);
    bool written = true;
    ExpectFullWait(Elapsed([&] { written = device.WriteReport(Command(0xC4)); }), kTimeout);
    EXPECT_FALSE(written);
    HidReport reply;
    reply.fill(0xAA);
    bool read = true;
    ExpectFullWait(Elapsed([&] { read = device.ReadReport(reply); }), kTimeout);
    EXPECT_FALSE(read);
    EXPECT_EQ(reply, HidReport{});
}

// kelvane-sim: one device.
TEST(OneDevice, RoundTripAndReopen) {
    CHIDDevice device;
    for (int open = 0; open < 2; ++open) {
        ASSERT_TRUE(device.Open(kVid, kPid, kTimeout)) << "open " << open;
        EXPECT_EQ(device.m_inputReportLength, 33u);
        EXPECT_EQ(device.m_outputReportLength, 33u);
        ASSERT_TRUE(device.WriteReport(Command(0xC4)));
        HidReport reply;
        reply.fill(0xAA);
        ASSERT_TRUE(device.ReadReport(reply));
        ExpectReply(reply, 0xF4);
        EXPECT_EQ(reply[4], 0x01);
        EXPECT_EQ(reply[5], 0x0A);
    }
}

// kelvane-sim --fault start:silence: the start code is never answered.
TEST(SilentDevice, ReadTimesOutAfterTheTimeOutWithAClearedBuffer) {
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    ExpectUnansweredCommand(device, kTimeout);
}

// kelvane-sim --fault start:delay=900: the start code's reply comes after its
// read gave up, and must not be taken for the answer to the next command.
TEST(LateReply, IsDiscardedBeforeTheNextWrite) {
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    ASSERT_TRUE(device.WriteReport(Command(0xC4)));
    HidReport reply;
    EXPECT_FALSE(device.ReadReport(reply));
    std::this_thread::sleep_for(milliseconds(1200)); // the late reply is queued by now
    ASSERT_TRUE(device.WriteReport(Command(0xC1)));
    ASSERT_TRUE(device.ReadReport(reply));
    ExpectReply(reply, 0xF1);
}

// kelvane-sim --fault start:unplug: the device goes away on the start code.
TEST(Unplugged, LaterTransfersTimeOutWithoutSpinning) {
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    EXPECT_TRUE(device.WriteReport(Command(0xC4)));
    std::this_thread::sleep_for(milliseconds(1000)); // wine notices the removal
    const milliseconds cpuBefore = ProcessCpuTime();
    bool written = true;
    bool read = true;
    HidReport reply;
    const milliseconds elapsed = Elapsed([&] {
        written = device.WriteReport(Command(0xC4));
        read = device.ReadReport(reply);
    });
    EXPECT_FALSE(written);
    EXPECT_FALSE(read);
    ExpectFullWait(elapsed, 2 * kTimeout);
    EXPECT_LT((ProcessCpuTime() - cpuBefore).count(), elapsed.count() / 4) << "busy waiting";
    EXPECT_FALSE(device.Open(kVid, kPid, kTimeout));
}

// kelvane-sim --second-device: the first in enumeration order is taken; the
// script sees in the first device's flash that the erase went there.
TEST(TwoDevices, TheFirstIsOpened) {
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    ASSERT_TRUE(device.WriteReport(Command(0xC1)));
    HidReport reply;
    ASSERT_TRUE(device.ReadReport(reply));
    ExpectReply(reply, 0xF1);
}

} // namespace
} // namespace kelvane
