// The handshake and the update where a real machine differs from the plain
// virtual device: a node the user may not open, a write the kernel holds
// past the time-out, and a front end that asks the update to stop.
#include "DeviceRig.h"
#include "support/WithoutFileOverride.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace kelvane {
namespace {

using test::DeviceRig;
using test::WithFaults;
using test::WithoutFileOverride;

// After the usual box and "Can't find device", one more line says which node
// stands in the way, why, and what to do.
TEST(RealMachine, ConnectSaysWhyAPresentDeviceCannotBeOpened) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> spoil;
        const wchar_t* line;
    };
    const Case cases[] = {
        {"unreadable", [](const std::string& node) { ::chmod(node.c_str(), 0); },
         L"/dev/hidraw0 is a Tamberlo but cannot be opened (Permission denied): install the "
         L"udev rule, see the README"},
        {"gone", [](const std::string& node) { ::unlink(node.c_str()); },
         L"/dev/hidraw0 is a Tamberlo but cannot be opened (No such file or directory): plug it "
         L"in again and press Connect again"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        DeviceRig rig;
        rig.StartUp();
        test.spoil(rig.device.RootDir() + "/dev/hidraw0");
        rig.window.events.clear();
        {
            const WithoutFileOverride asAUser;
            rig.dlg.OnConnectClicked();
        }
        EXPECT_EQ(rig.window.events,
                  (std::vector<std::wstring>{L"busy:on", L"busy:off", L"disable:1003",
                                             L"box:Can't find device, please connect device!",
                                             L"log:Can't find device",
                                             std::wstring(L"log:") + test.line}));
        EXPECT_EQ(rig.dlg.m_protocolResult, ProtocolResult::NoDevice);
        EXPECT_EQ(rig.dlg.m_advice, test.line); // what to do, and nothing more
    }
}

// A data report whose write the device holds half as long again as the
// time-out: one "Write data fail" when the time-out ends; the retry waits
// for the held report to go out and for its answer, which nothing takes for
// another report's, sends the report again, and the update goes on to the
// end. The device takes that report twice, as it takes any retried report.
TEST(RealMachine, DataWriteHeldPastTheTimeOutFailsOnceAndTheUpdateCompletes) {
    constexpr int32_t kTimeoutMs = 200;
    DeviceRig rig(WithFaults({{.action = sim::FaultAction::Stall,
                               .delayMs = 3 * kTimeoutMs / 2,
                               .firstAddress = 0x100,
                               .lastAddress = 0x100}}));
    rig.StartUp(kTimeoutMs);
    rig.dlg.OnConnectClicked();
    rig.Update();

    const std::vector<std::wstring> log = rig.NewLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), L"Write data fail(1186)"), 1);
    ASSERT_EQ(log.size(), 3u) << "nothing but the failed write, the pause and the end";
    EXPECT_EQ(log.back(), L"Update complete, new version is FW v01.13");
    EXPECT_EQ(rig.dlg.m_protocolResult, ProtocolResult::Updated);
    EXPECT_EQ(rig.model.Flash(), test::ShippedImage());
    const std::vector<test::DataRecord> data = rig.DataReceived();
    EXPECT_EQ(std::count_if(data.begin(), data.end(),
                            [](const test::DataRecord& r) { return r.address == 0x100; }),
              2);
    EXPECT_EQ(data.size(), 0x40000u / 16 + 1);
}

// A stop asked for while the report at 0x100 is in flight: that exchange
// ends as it would have, then nothing more is sent, and the last line says
// what happened; no box holds up whoever asked.
TEST(RealMachine, StopRequestEndsTheUpdateAfterTheReportInFlight) {
    struct Case {
        const char* name;
        sim::FaultAction action;
        std::vector<std::wstring> lastLines;
    };
    const std::wstring stopped =
        L"Update stopped as asked, after the report in flight: the device stays in upgrade mode "
        L"without complete firmware, run the update again";
    const Case cases[] = {
        {"answered late", sim::FaultAction::Delay, {stopped}},
        {"never answered", sim::FaultAction::Drop, {L"Read data reply fail(1200)", stopped}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        DeviceRig rig(WithFaults({{.action = test.action,
                                   .delayMs = 300,
                                   .firstAddress = 0x100,
                                   .lastAddress = 0x100}}));
        rig.StartUp(test::kAnsweredTimeoutMs);
        rig.dlg.OnConnectClicked();
        rig.mark = rig.window.log.size();
        rig.dlg.OnUpdateClicked();
        // The report at 0x100 is out and its answer not yet in.
        while (rig.DataReceived().size() < 17) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        rig.dlg.RequestStop();
        rig.window.WaitForWorkerEnd();

        const std::vector<std::wstring> log = rig.NewLog();
        ASSERT_GE(log.size(), test.lastLines.size());
        EXPECT_EQ(std::vector<std::wstring>(
                      log.end() - static_cast<ptrdiff_t>(test.lastLines.size()), log.end()),
                  test.lastLines);
        EXPECT_EQ(rig.DataReceived().size(), 17u) << "nothing sent after the report in flight";
        EXPECT_TRUE(rig.ReceivedWith(kEndCode).empty());
        EXPECT_TRUE(rig.window.boxes.empty());
        EXPECT_EQ(rig.dlg.m_protocolResult, ProtocolResult::UpdateFailed);
        EXPECT_TRUE(rig.dlg.CanClose());
        EXPECT_FALSE(rig.window.buttons[IDC_UPDATE]);
    }
}

} // namespace
} // namespace kelvane
