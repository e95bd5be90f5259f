// The Windows device link under wine against the virtual device. Each suite
// expects the device that link_test.sh gives it in kelvane-sim; the suite's
// name says which.
#include "device/HIDDevice.h"
#include "app/KelvaneDlg.h"
#include "core/Text.h"
#include "support/FakeClock.h"
#include "support/RecordingWindow.h"
#include "support/TestResources.h"
#include "support/Transfers.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvane {
namespace {

using std::chrono::milliseconds;
using test::Command;
using test::Elapsed;
using test::ExpectFullWait;
using test::ExpectUnansweredCommand;
using test::FakeClock;
using test::RecordingWindow;
using test::SmallLayout;
using test::SmallLayoutFlash;
using test::TestResources;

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
        EXPECT_FALSE(device.LastTransferFailure());
    }
}

// One updater per device: while one link holds the device another finds it
// held, and opens it once the first has let go; a listing still sees it.
TEST(OneDevice, ASecondLinkFindsTheDeviceHeld) {
    auto holder = std::make_unique<CHIDDevice>();
    ASSERT_TRUE(holder->Open(kVid, kPid, kTimeout));
    CHIDDevice other;
    EXPECT_FALSE(other.Open(kVid, kPid, kTimeout));
    ASSERT_TRUE(other.m_openFailure);
    EXPECT_EQ(other.m_openFailure->reason, HidOpenFailure::Reason::Held);
    EXPECT_EQ(other.m_openFailure->path, holder->OpenedDevice()->path);
    EXPECT_EQ(CHIDDevice::List(kVid, kPid).size(), 1u);
    ASSERT_TRUE(holder->Open(kVid, kPid, kTimeout)) << "the holder opens it again";
    holder.reset();
    EXPECT_TRUE(other.Open(kVid, kPid, kTimeout));
}

// kelvane-sim --fault start:silence: the start code is never answered.
TEST(SilentDevice, ReadTimesOutAfterTheTimeOutWithAClearedBuffer) {
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    ExpectUnansweredCommand(device, kTimeout);
    ASSERT_TRUE(device.LastTransferFailure());
    EXPECT_EQ(device.LastTransferFailure()->error, uint32_t{WAIT_TIMEOUT});
    EXPECT_EQ(DescribeTransferFailure(*device.LastTransferFailure()),
              "read: no reply within 300 ms (WAIT_TIMEOUT)");
}

// kelvane-sim --fault start:delay=450: the first start code's reply comes
// half a time-out after its read gave up, when the retry has been answered
// already. It must not be taken for the answer to the next command, although
// the exchange before that command completed.
TEST(LateReply, IsDiscardedBeforeEveryWrite) {
    CHIDDevice device;
    ASSERT_TRUE(device.Open(kVid, kPid, kTimeout));
    ASSERT_TRUE(device.WriteReport(Command(0xC4)));
    HidReport reply;
    EXPECT_FALSE(device.ReadReport(reply));
    ASSERT_TRUE(device.WriteReport(Command(0xC4)));
    ASSERT_TRUE(device.ReadReport(reply));
    ExpectReply(reply, 0xF4);
    std::this_thread::sleep_for(milliseconds(600)); // the late reply is queued by now
    ASSERT_TRUE(device.WriteReport(Command(0xC1)));
    ASSERT_TRUE(device.ReadReport(reply));
    ExpectReply(reply, 0xF1);
}

// The small image, written at the top of the device's flash, where the
// virtual device keeps the version that it reports.
constexpr int32_t kTopSection = 0x3F000;

// kelvane-sim --fault data:busy=450,at=0x3F100 --fault data:refuse,at=0x3F900
// --latency 5: one data report keeps the device busy half a time-out after
// its read gave up, so the retry waits until the device takes it and two
// replies come, in the order the device took the reports. A later report is
// refused once. A whole update through this link goes on to its end, no
// reply is taken for another command's, the refused report is sent again,
// and the device's flash ends up as the one this test writes to the file
// that KELVANE_EXPECTED_FLASH names, for the script to compare. (A device
// that answered a retry before the report it retries would break that
// order, and replies carry nothing to put it right. wine's HID stack may
// hold a reply past the time-out now and then, so time-out lines besides
// the late reply's are no failure.)
TEST(LateDataReply, DoesNotEndTheUpdate) {
    TestResources resources(SmallLayout());
    RecordingWindow window;
    FakeClock clock;
    CKelvaneDlg dlg(window, resources, clock, {"kelvane"});
    ASSERT_TRUE(dlg.OnInitDialog());
    ASSERT_EQ(dlg.m_sections.size(), 1u);
    dlg.m_sections[0].mcuStartAddr = kTopSection;
    dlg.m_timeout = kTimeout;
    dlg.m_retryCount = 3;
    dlg.OnConnectClicked();
    // Our line naming the device follows the updater's.
    ASSERT_NE(std::find(window.log.begin(), window.log.end(), L"Current version: v01.0A"),
              window.log.end());
    const size_t updateStart = window.log.size();
    dlg.OnUpdateClicked();
    window.WaitForWorkerEnd();

    const std::vector<std::wstring> log(window.log.begin() + updateStart, window.log.end());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), L"Update complete, new version is FW v01.13");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], kCheckingLine);
    EXPECT_NE(std::find(log.begin(), log.end(), L"Read data reply fail(1200)"), log.end());
    EXPECT_EQ(std::count(log.begin(), log.end(), L"Can't write data(1211)"), 1);
    // Before the closing pause, the refusal, and attempts that timed out.
    for (auto line = log.begin(); line + 2 < log.end(); ++line) {
        EXPECT_TRUE(*line == L"Can't write data(1211)" ||
                    ((line->starts_with(L"Read ") || line->starts_with(L"Write ")) &&
                     line->find(L" fail(") != std::wstring::npos))
            << WideToUtf8(*line);
    }

    std::vector<uint8_t> flash(0x40000, 0xFF);
    const std::vector<uint8_t> image = SmallLayoutFlash();
    std::copy_n(image.begin(), 0x1000, flash.begin() + kTopSection);
    const char* expected = std::getenv("KELVANE_EXPECTED_FLASH");
    ASSERT_NE(expected, nullptr);
    std::ofstream(expected, std::ios::binary)
        .write(reinterpret_cast<const char*>(flash.data()),
               static_cast<std::streamsize>(flash.size()));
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
    // The read's cause: whatever code wine's stack gives, the device is gone.
    ASSERT_TRUE(device.LastTransferFailure());
    EXPECT_EQ(device.LastTransferFailure()->operation, HidTransferFailure::Operation::Read);
    EXPECT_NE(device.LastTransferFailure()->error, 0u);
    EXPECT_TRUE(device.LastTransferFailure()->gone);
    const std::string described = DescribeTransferFailure(*device.LastTransferFailure());
    EXPECT_TRUE(described.starts_with("read: the device was disconnected (")) << described;
    std::printf("the unplugged device's read: %s\n", described.c_str());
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
