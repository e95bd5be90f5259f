// Two sessions of the updater in one process at once, as the station runs
// them: each its own CKelvaneDlg, window, clock and device, started up one
// after the other on this thread (the configuration reader resets libxml2's
// global state), then connected and updated on threads of their own. Each
// writes its own device alone and logs only its own; under ThreadSanitizer
// (the tsan stage runs the "worker" tests) anything of the core that two
// sessions share without a lock shows as a race.
#include "protocol/DeviceRig.h"

#include <thread>

namespace kelvane::test {
namespace {

struct Session {
    explicit Session(std::string place) : dlg(window, resources, clock, {"kelvane"}) {
        dlg.m_deviceChoice = std::move(place);
    }
    RecordingWindow window;
    TestResources resources;
    FakeClock clock;
    CKelvaneDlg dlg;
};

TEST(Sessions, TwoAtOnceEachUpdateTheirOwnDevice) {
    sim::CDeviceModel first(ShippedDevice());
    sim::CDeviceModel second(ShippedDevice({.factoryVersion = {0x01, 0x0B}}));
    const sim::CVirtualDevice device(std::vector<sim::CDeviceModel*>{&first, &second});
    Session sessions[] = {Session("1-1"), Session("1-2")};
    for (Session& session : sessions) {
        ASSERT_TRUE(session.dlg.OnInitDialog());
        session.dlg.m_timeout = kAnsweredTimeoutMs;
    }
    std::vector<std::thread> threads;
    for (Session& session : sessions) {
        threads.emplace_back([&session] {
            session.dlg.OnConnectClicked();
            if (session.dlg.m_protocolResult == ProtocolResult::Connected) {
                session.dlg.OnUpdateClicked();
                session.window.WaitForWorkerEnd();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(first.Flash(), ShippedImage());
    EXPECT_EQ(second.Flash(), ShippedImage());
    const char* const places[] = {"1-1", "1-2"};
    const wchar_t* const versions[] = {L"01.0A", L"01.0B"};
    for (size_t i = 0; i < 2; ++i) {
        Session& session = sessions[i];
        SCOPED_TRACE(places[i]);
        EXPECT_EQ(session.dlg.m_protocolResult, ProtocolResult::Updated);
        ASSERT_EQ(session.window.opened.size(), 1u);
        EXPECT_EQ(session.window.opened[0].location, places[i]);
        EXPECT_EQ(session.dlg.m_deviceVersion, versions[i]);
        EXPECT_EQ(session.dlg.m_updatedVersion, L"01.13");
        const std::vector<std::wstring> log = session.window.Log();
        EXPECT_EQ(
            std::count(log.begin(), log.end(), std::wstring(L"Current version: v") + versions[i]),
            1);
        EXPECT_EQ(log.back(), L"Update complete, new version is FW v01.13");
        EXPECT_EQ(session.clock.slept.load(), 3000u);
    }
}

} // namespace
} // namespace kelvane::test
