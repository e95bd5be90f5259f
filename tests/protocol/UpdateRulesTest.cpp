// Rules of the update worker that only show in what happens between its steps:
// the attempts each command gets, when the updating flag comes down, and what
// the elapsed-time display shows when an update starts.
#include "DeviceRig.h"

#include <algorithm>

namespace kelvane {
namespace {

using test::DeviceRig;
using test::SmallDevice;

sim::Fault DropOnce(uint8_t command, uint32_t address = 0, uint32_t after = 0) {
    return {.command = command,
            .action = sim::FaultAction::Drop,
            .firstAddress = address,
            .lastAddress = address,
            .after = after};
}

// One lost reply in each of several reports, with two attempts each: every
// command, and every data report, starts with all its attempts again.
TEST(UpdateRules, EveryCommandAndDataReportGetsAFreshCountOfAttempts) {
    DeviceRig rig(SmallDevice({DropOnce(sim::kErase), DropOnce(sim::kData, 0x100),
                               DropOnce(sim::kData, 0x200), DropOnce(sim::kData, 0xFF0),
                               DropOnce(sim::kStart, 0, 1), DropOnce(sim::kEnd)}),
                  test::SmallLayout());
    rig.StartUp(test::kLostTimeoutMs, 2);
    rig.dlg.OnConnectClicked();

    rig.Update();

    EXPECT_EQ(
        rig.NewLog(),
        (std::vector<std::wstring>{
            L"Read erase code reply fail(1059)", L"Read data reply fail(1200)",
            L"Read data reply fail(1200)", L"Read data reply fail(1200)",
            L"Read get version code reply fail(1299)", L"Read end code reply fail(1411)",
            L"Checking the new firmware\u2026", L"Update complete, new version is FW v01.13"}));
    EXPECT_EQ(rig.model.Flash(), test::SmallLayoutFlash());
    EXPECT_EQ(rig.dlg.m_protocolResult, ProtocolResult::Updated);
}

// The worker lowers the flag before its closing line and box, so a timer tick
// while the box is open gives "Connect" back and stops the timer, and leaves
// the time shown as it was.
TEST(UpdateRules, FlagIsDownBeforeTheClosingLineSoATickDuringTheBoxGivesConnectBack) {
    struct Case {
        const char* what;
        std::vector<sim::Fault> faults;
        std::wstring closing;
    };
    const Case cases[] = {
        {"update complete", {}, L"Update complete, new version is FW v01.13"},
        {"erase refused",
         {{.command = sim::kErase, .action = sim::FaultAction::Refuse, .times = sim::kEveryTime}},
         L"Device erase flash error(1110)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRig rig(SmallDevice(c.faults), test::SmallLayout());
        rig.StartUp();
        rig.dlg.OnConnectClicked();
        rig.window.staticTexts[IDC_ELAPSED] = L"00:07";
        // A tick as the closing line is logged: while the update still ran it
        // would show the time and leave "Connect" off.
        bool loggedWhileUpdating = true;
        rig.window.onLog = [&](const std::wstring& line) {
            if (line == c.closing) {
                rig.dlg.OnTimer();
                loggedWhileUpdating = !rig.window.buttons[IDC_CONNECT];
            }
        };
        bool ticked = false;
        rig.window.onBox = [&](const test::RecordingWindow::Box&) {
            rig.dlg.OnTimer(); // the window thread's tick, while the box is open
            ticked = true;
            EXPECT_TRUE(rig.window.buttons[IDC_CONNECT]);
            EXPECT_FALSE(rig.window.buttons[IDC_UPDATE]);
            EXPECT_FALSE(rig.window.timerRunning);
            EXPECT_EQ(rig.window.staticTexts[IDC_ELAPSED], L"00:07");
        };

        rig.Update();

        const std::vector<std::wstring> log = rig.NewLog();
        EXPECT_NE(std::find(log.begin(), log.end(), c.closing), log.end());
        EXPECT_TRUE(ticked);
        EXPECT_FALSE(loggedWhileUpdating);
    }
}

// Pressing "Update" leaves the time an earlier update left on display; the
// first tick of the new update shows 00:00.
TEST(UpdateRules, PressingUpdateLeavesTheElapsedDisplayUntilTheFirstTick) {
    DeviceRig rig(SmallDevice({DropOnce(sim::kData, 0x100)}), test::SmallLayout());
    rig.StartUp(test::kLostTimeoutMs);
    rig.dlg.OnConnectClicked();
    rig.window.staticTexts[IDC_ELAPSED] = L"01:05";
    rig.clock.now = 500'000;
    // A line logged while the update runs, before any tick.
    std::wstring beforeTick;
    std::wstring atFirstTick;
    rig.window.onLog = [&](const std::wstring& line) {
        if (line == L"Read data reply fail(1200)") {
            beforeTick = rig.window.staticTexts[IDC_ELAPSED];
            rig.dlg.OnTimer();
            atFirstTick = rig.window.staticTexts[IDC_ELAPSED];
        }
    };

    rig.Update();

    EXPECT_EQ(beforeTick, L"01:05");
    EXPECT_EQ(atFirstTick, L"00:00");
    EXPECT_EQ(rig.NewLog().back(), L"Update complete, new version is FW v01.13");
}

} // namespace
} // namespace kelvane
