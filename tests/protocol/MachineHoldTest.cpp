// While the update writes, the machine is held off sleep and shutdown by
// logind's inhibitor, and the window is told; on a private system bus with
// logind's mock, one without logind, and no bus at all.
#include "DeviceRig.h"
#include "support/SystemBus.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kelvane::test {
namespace {

const std::string kHeld =
    "sleep:shutdown:idle:handle-lid-switch|Kelvane|Writing the Tamberlo's firmware|block";
const std::wstring kWriteStart = L"write:start:Writing the Tamberlo's firmware";

// Where the event is in the window's record, or its size.
size_t Find(const std::vector<std::wstring>& events, const std::wstring& event) {
    return static_cast<size_t>(std::find(events.begin(), events.end(), event) - events.begin());
}

TEST(MachineHold, HeldWhileTheUpdateWritesAndGivenBackHoweverItEnds) {
    struct Case {
        const char* name;
        std::vector<sim::Fault> faults;
        bool stop; // a stop is asked for while the data goes out
        std::wstring closing;
    };
    const Case cases[] = {
        {"success", {}, false, L"Update complete, new version is FW v01.13"},
        {"failure",
         {{.action = sim::FaultAction::Refuse,
           .times = 2,
           .firstAddress = 0x100,
           .lastAddress = 0x100}},
         false,
         L"Device download data Error(1251)"},
        {"stop",
         {},
         true,
         L"Update stopped as asked, after the report in flight: the device stays in upgrade "
         L"mode without complete firmware, run the update again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PrivateSystemBus bus(PrivateSystemBus::Kind::WithLogind);
        DeviceRig rig(WithFaults(c.faults));
        rig.StartUp();
        rig.dlg.OnConnectClicked();
        ASSERT_EQ(rig.dlg.m_protocolResult, ProtocolResult::Connected);
        EXPECT_EQ(bus.InhibitCalls(), 0) << "the connect took an inhibitor";

        // Looked at once the first data reports are acknowledged.
        bool looked = false;
        std::vector<std::string> whileWriting;
        rig.window.onProgress = [&](int) {
            if (!looked) {
                looked = true;
                whileWriting = bus.Inhibitors();
                if (c.stop) {
                    rig.dlg.RequestStop();
                }
            }
        };
        rig.Update();

        EXPECT_TRUE(looked) << "no data report was acknowledged";
        EXPECT_EQ(whileWriting, std::vector<std::string>{kHeld});
        const std::vector<std::wstring> log = rig.NewLog();
        EXPECT_NE(std::find(log.begin(), log.end(), c.closing), log.end());
        // Given back by the updater, not by the end of the process.
        EXPECT_TRUE(bus.NoneHeldSoon()) << "still held after the update";
        EXPECT_EQ(bus.InhibitCalls(), 1);
        EXPECT_TRUE(rig.window.notices.empty());

        // The window hears of the write after the timer starts, and of its
        // end before the closing line.
        const std::vector<std::wstring>& events = rig.window.events;
        const size_t start = Find(events, kWriteStart);
        const size_t end = Find(events, L"write:end");
        const size_t closing = Find(events, L"log:" + c.closing);
        EXPECT_LT(Find(events, L"timer:start"), start);
        EXPECT_LT(start, end);
        EXPECT_LT(end, closing);
        EXPECT_LT(closing, events.size());
    }
}

// The update goes on as without a hold, and says once, outside the log, that
// the machine could not be held.
TEST(MachineHold, WithoutLogindOrABusTheUpdatesGoOnAndSaySoOnce) {
    struct Case {
        PrivateSystemBus::Kind kind;
        const wchar_t* why;
    };
    const Case cases[] = {
        {PrivateSystemBus::Kind::WithoutLogind, L"(logind: "},
        {PrivateSystemBus::Kind::NoBus, L"(no system bus: No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.why));
        const PrivateSystemBus bus(c.kind);
        DeviceRig rig;
        rig.StartUp();
        for (int update = 0; update < 2; ++update) {
            rig.dlg.OnConnectClicked();
            rig.Update();
            EXPECT_EQ(rig.dlg.m_protocolResult, ProtocolResult::Updated) << "update " << update;
        }
        EXPECT_EQ(rig.model.Flash(), ShippedImage());
        ASSERT_EQ(rig.window.notices.size(), 1u);
        const std::wstring& notice = rig.window.notices[0];
        EXPECT_TRUE(
            notice.starts_with(L"Sleep and shutdown could not be held off during the update "))
            << WideToUtf8(notice);
        EXPECT_NE(notice.find(c.why), std::wstring::npos) << WideToUtf8(notice);
        EXPECT_TRUE(notice.ends_with(L": keep the machine awake and on until it ends"))
            << WideToUtf8(notice);
        // The window still hears of both writes.
        EXPECT_EQ(std::count(rig.window.events.begin(), rig.window.events.end(), kWriteStart), 2);
    }
}

} // namespace
} // namespace kelvane::test
