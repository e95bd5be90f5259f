// The connect handshake against the device model, through the real device link.
#include "DeviceRig.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

namespace kelvane {
namespace {

using test::DeviceRig;
using test::kLostTimeoutMs;
using test::WithFaults;

const std::wstring kTitle = L"Tamberlo Updater V1.13";
// The line after the version: the device, where it is, and what Update does.
const std::wstring kConnected = L"Connected to the Kelvane virtual device, serial KVSIM0001, at "
                                L"1-1: Update takes it from v01.0A to v01.13";
const std::wstring kNotInUpgradeModeAdvice =
    L"The Tamberlo did not answer as it does in upgrade mode: unplug it, start it in upgrade mode "
    L"as the steps at the start of the log say, and press Connect again";

sim::ModelOptions NotInUpgradeMode() {
    return test::ShippedDevice({.upgradeMode = false});
}

TEST(Connect, NoMatchingDeviceShowsTheBoxBeforeTheLogLine) {
    DeviceRig rig(sim::ModelOptions{.vendorId = 0x1234});
    rig.StartUp();
    rig.window.events.clear();

    rig.dlg.OnConnectClicked();

    const std::wstring advice =
        L"Plug the Tamberlo in while it is in upgrade mode, as the steps at "
        L"the start of the log say, and press Connect again";
    EXPECT_EQ(rig.window.events,
              (std::vector<std::wstring>{L"busy:on", L"busy:off", L"disable:1003",
                                         L"box:Can't find device, please connect device!",
                                         L"log:Can't find device", L"log:" + advice}));
    ASSERT_EQ(rig.window.boxes.size(), 1u);
    EXPECT_EQ(rig.window.boxes[0].caption, kTitle);
    EXPECT_EQ(rig.window.boxes[0].icon, BoxIcon::Error);
    EXPECT_EQ(rig.dlg.m_protocolResult, ProtocolResult::NoDevice);
    EXPECT_EQ(rig.dlg.m_advice, advice);
    EXPECT_TRUE(rig.model.Received().empty());
}

// A box's caption is the title as a 260-character buffer holds it, whatever
// the window would give.
TEST(Connect, BoxCaptionIsTheTitleCutTo259Characters) {
    DeviceRig rig(sim::ModelOptions{.vendorId = 0x1234});
    rig.StartUp();
    rig.window.title = std::wstring(300, L'T');

    rig.dlg.OnConnectClicked();

    ASSERT_EQ(rig.window.boxes.size(), 1u);
    EXPECT_EQ(rig.window.boxes[0].caption, std::wstring(259, L'T'));
}

TEST(Connect, AcknowledgedLogsTheVersionAndEnablesUpdate) {
    DeviceRig rig;
    rig.StartUp();

    rig.dlg.OnConnectClicked();

    EXPECT_EQ(rig.NewLog(),
              (std::vector<std::wstring>{L"", L"Current version: v01.0A", kConnected}));
    EXPECT_TRUE(rig.window.boxes.empty());
    EXPECT_TRUE(rig.window.buttons[IDC_UPDATE]);
    EXPECT_TRUE(rig.window.buttons[IDC_CONNECT]);
    EXPECT_EQ(rig.dlg.m_protocolResult, ProtocolResult::Connected);
    EXPECT_EQ(rig.dlg.m_advice, L"");
    // A second press reopens the device and says the same again.
    rig.dlg.OnConnectClicked();
    EXPECT_EQ(rig.NewLog(),
              (std::vector<std::wstring>{L"", L"Current version: v01.0A", kConnected, L"",
                                         L"Current version: v01.0A", kConnected}));
    EXPECT_TRUE(rig.window.buttons[IDC_UPDATE]);
    EXPECT_EQ(rig.device.OpenCount(), 2u);
    EXPECT_EQ(rig.ReceivedWith(kVersionCode).size(), 2u);
}

TEST(Connect, RefusalThenAcknowledgement) {
    DeviceRig rig(WithFaults({{.command = sim::kStart, .action = sim::FaultAction::Refuse}}));
    rig.StartUp();

    rig.dlg.OnConnectClicked();

    EXPECT_EQ(rig.NewLog(), (std::vector<std::wstring>{L"Can't enter into upgrade mode(318)", L"",
                                                       L"Current version: v01.0A", kConnected}));
    EXPECT_TRUE(rig.window.buttons[IDC_UPDATE]);
}

// What the device line says the device holds, and what Update does to it.
TEST(Connect, NamesTheDeviceAndWhatUpdateDoesToIt) {
    struct Case {
        const char* what;
        std::vector<uint8_t> version; // the device's
        std::wstring line;
    };
    const Case cases[] = {
        {"the image's version already",
         {0x01, 0x13},
         L"Connected to the Kelvane virtual device, serial KVSIM0001, at 1-1: it holds v01.13 "
         L"already, the version that Update writes"},
        {"erased by an update that did not finish",
         {0xFF, 0xFF},
         L"Connected to the Kelvane virtual device, serial KVSIM0001, at 1-1: it holds no "
         L"complete firmware (vFF.FF: an update did not finish); Update writes v01.13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRig rig(test::ShippedDevice({.factoryVersion = c.version}));
        rig.StartUp();

        rig.dlg.OnConnectClicked();

        ASSERT_FALSE(rig.window.log.empty());
        EXPECT_EQ(rig.window.log.back(), c.line);
        EXPECT_TRUE(rig.window.buttons[IDC_UPDATE]) << "Update stays on, whatever it holds";
    }
}

TEST(Connect, AcknowledgedWithAnImageThatFailedVerificationLeavesUpdateDisabled) {
    std::vector<uint8_t> image = test::ShippedImage();
    image[0x100] ^= 0x01;
    DeviceRig rig(test::ShippedDevice(), {.image = image});
    rig.StartUp();
    ASSERT_FALSE(rig.dlg.m_binVerified);

    rig.dlg.OnConnectClicked();

    // No version to update to: the line names the device alone.
    EXPECT_EQ(rig.NewLog(),
              (std::vector<std::wstring>{
                  L"", L"Current version: v01.0A",
                  L"Connected to the Kelvane virtual device, serial KVSIM0001, at 1-1"}));
    EXPECT_FALSE(rig.window.buttons[IDC_UPDATE]);
}

// Every attempt fails: one line per attempt, then the closing line and the
// same text in a box; "Update" is taken away.
TEST(Connect, NoAcknowledgement) {
    struct Case {
        const char* what;
        sim::ModelOptions model;
        int32_t retryCount;
        std::vector<std::wstring> log;
    };
    const Case cases[] = {
        {"not in upgrade mode",
         NotInUpgradeMode(),
         2,
         {L"Read start code reply fail(307)", L"Read start code reply fail(307)"}},
        {"refused three times",
         WithFaults({{.command = sim::kStart,
                      .action = sim::FaultAction::Refuse,
                      .times = sim::kEveryTime}}),
         3,
         {L"Can't enter into upgrade mode(318)", L"Can't enter into upgrade mode(318)",
          L"Can't enter into upgrade mode(318)"}},
        {"garbage",
         WithFaults({{.command = sim::kStart,
                      .action = sim::FaultAction::Garbage,
                      .times = sim::kEveryTime}}),
         2,
         {L"Unknow reply code(325)", L"Unknow reply code(325)"}},
        {"no attempts", test::ShippedDevice(), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRig rig(c.model);
        rig.StartUp(kLostTimeoutMs, c.retryCount);
        rig.window.events.clear();

        const auto start = std::chrono::steady_clock::now();
        rig.dlg.OnConnectClicked();
        const auto elapsed = std::chrono::steady_clock::now() - start;

        std::vector<std::wstring> log = c.log;
        log.push_back(L"Device is not in upgrade mode(377)");
        log.push_back(kNotInUpgradeModeAdvice);
        EXPECT_EQ(rig.NewLog(), log);
        ASSERT_EQ(rig.window.boxes.size(), 1u);
        EXPECT_EQ(rig.window.boxes[0].text, L"Device is not in upgrade mode(377)");
        EXPECT_EQ(rig.window.boxes[0].caption, kTitle);
        EXPECT_EQ(rig.window.boxes[0].icon, BoxIcon::Error);
        EXPECT_EQ(rig.dlg.m_advice, kNotInUpgradeModeAdvice);
        // Busy while the window thread waits, and no more: not under the box.
        const std::vector<std::wstring>& events = rig.window.events;
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front(), L"busy:on");
        EXPECT_EQ(events.back(), L"box:Device is not in upgrade mode(377)");
        const auto off = std::find(events.begin(), events.end(), L"busy:off");
        EXPECT_EQ(std::count_if(events.begin(), off,
                                [](const std::wstring& e) { return e.starts_with(L"log:"); }),
                  static_cast<ptrdiff_t>(c.log.size()))
            << "each attempt's line comes while busy, the closing line after";
        EXPECT_FALSE(rig.window.buttons[IDC_UPDATE]);
        EXPECT_EQ(rig.dlg.m_protocolResult, ProtocolResult::NotInUpgradeMode);
        EXPECT_EQ(rig.ReceivedWith(kVersionCode).size(), static_cast<size_t>(c.retryCount));
        if (!c.model.upgradeMode) {
            // Each attempt waited out the whole time-out, and no more than it.
            EXPECT_GE(elapsed, std::chrono::milliseconds(c.retryCount * kLostTimeoutMs * 9 / 10));
            EXPECT_LT(elapsed, std::chrono::milliseconds(c.retryCount * kLostTimeoutMs * 10));
        }
    }
}

// A failed handshake lowers the updating flag, whenever it comes: pressed
// while an update sits in its closing pause, the timer's next tick gives the
// buttons back at once, before the worker has ended.
TEST(Connect, FailedHandshakeLowersTheUpdatingFlag) {
    const test::TestResources resources(test::SmallLayout());
    // Connect's start code and the update's version read go through.
    sim::CDeviceModel model(
        test::DeviceOf(test::SmallLayout(), {{.command = sim::kStart,
                                              .action = sim::FaultAction::Refuse,
                                              .times = sim::kEveryTime,
                                              .after = 2}}));
    sim::CVirtualDevice device({&model});
    test::RecordingWindow window;
    test::HeldClock clock;
    CKelvaneDlg dlg(window, resources, clock, {"kelvane"});
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnConnectClicked();
    dlg.OnUpdateClicked();
    while (!clock.sleeping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    dlg.OnTimer();
    ASSERT_FALSE(window.buttons[IDC_CONNECT]) << "the update's own tick gave Connect back";

    dlg.OnConnectClicked();
    ASSERT_EQ(dlg.m_protocolResult, ProtocolResult::NotInUpgradeMode);
    dlg.OnTimer();

    EXPECT_TRUE(window.buttons[IDC_CONNECT]);
    EXPECT_FALSE(window.timerRunning);
    EXPECT_TRUE(dlg.IsWorkerAlive());
    clock.released = true;
    window.WaitForWorkerEnd();
}

// "Update" must never stay enabled from an earlier handshake once a later one failed.
TEST(Connect, FailedHandshakeAfterASuccessfulOneTakesUpdateAway) {
    struct Case {
        const char* what;
        void (*spoil)(DeviceRig&);
        std::wstring lastLine;
    };
    const Case cases[] = {
        {"device unplugged", [](DeviceRig& rig) { rig.device.Unplug(); },
         L"Plug the Tamberlo in while it is in upgrade mode, as the steps at the start of the log "
         L"say, and press Connect again"},
        {"no attempts left", [](DeviceRig& rig) { rig.dlg.m_retryCount = 0; },
         kNotInUpgradeModeAdvice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRig rig;
        rig.StartUp();
        rig.dlg.OnConnectClicked();
        ASSERT_TRUE(rig.window.buttons[IDC_UPDATE]);

        c.spoil(rig);
        rig.dlg.OnConnectClicked();

        EXPECT_EQ(rig.window.log.back(), c.lastLine);
        EXPECT_FALSE(rig.window.buttons[IDC_UPDATE]);
    }
}

// The system's cause of a failed transfer reaches the window right after its
// attempt's line; an attempt whose transfers completed (a refusal) has none.
TEST(Connect, HandsTheCauseOfAFailedTransferToTheWindow) {
    // The handshake runs on this thread: no other thread touches the events.
    class CauseWindow final : public test::RecordingWindow {
    public:
        void TransferFailed(const HidTransferFailure& cause) override {
            events.push_back(L"cause:" + Utf8ToWide(DescribeTransferFailure(cause)));
        }
    };
    struct Case {
        const char* what;
        sim::ModelOptions model;
        std::vector<std::wstring> lines;
    };
    const Case cases[] = {
        {"not in upgrade mode",
         NotInUpgradeMode(),
         {L"log:Read start code reply fail(307)", L"cause:read: no reply within 100 ms (ETIMEDOUT)",
          L"log:Read start code reply fail(307)", L"cause:read: no reply within 100 ms (ETIMEDOUT)",
          L"log:Device is not in upgrade mode(377)", L"log:" + kNotInUpgradeModeAdvice}},
        {"refused",
         WithFaults({{.command = sim::kStart,
                      .action = sim::FaultAction::Refuse,
                      .times = sim::kEveryTime}}),
         {L"log:Can't enter into upgrade mode(318)", L"log:Can't enter into upgrade mode(318)",
          L"log:Device is not in upgrade mode(377)", L"log:" + kNotInUpgradeModeAdvice}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TestResources resources;
        sim::CDeviceModel model(c.model);
        sim::CVirtualDevice device({&model});
        CauseWindow window;
        test::FakeClock clock;
        CKelvaneDlg dlg(window, resources, clock, {"kelvane"});
        ASSERT_TRUE(dlg.OnInitDialog());
        dlg.m_timeout = kLostTimeoutMs;
        dlg.m_retryCount = 2;
        window.events.clear();

        dlg.OnConnectClicked();

        std::vector<std::wstring> lines;
        std::copy_if(window.events.begin(), window.events.end(), std::back_inserter(lines),
                     [](const std::wstring& event) {
                         return event.starts_with(L"log:") || event.starts_with(L"cause:");
                     });
        EXPECT_EQ(lines, c.lines);
        // Each attempt's step and site code, as its line has it.
        const int siteCode = c.lines[0].find(L"(307)") != std::wstring::npos ? 307 : 318;
        EXPECT_EQ(window.attempts, (std::vector<test::RecordingWindow::Attempt>(
                                       2, {ProtocolStep::Connect, siteCode})));
        EXPECT_EQ(dlg.m_failedStep, ProtocolStep::Connect);
    }
}

// With several devices plugged in, Connect takes the first as ever, and says
// which it took, that another is there and how to choose; a choice takes the
// device it names and needs no such line; a choice that names none is
// "Can't find device" with a line that names it.
TEST(Connect, SaysWhichOfSeveralDevicesItTookAndTakesTheChosenOne) {
    struct Case {
        const char* choice;
        size_t answering;              // the device that got the start code, or 2 for none
        std::vector<std::wstring> log; // from Connect on
    };
    const std::wstring several =
        L"Using /dev/hidraw0 (1209:0001, Kelvane virtual device, serial KVSIM0001, at 1-1); 1 "
        L"other device with the same IDs is plugged in: choose one with kelvane-cli --device "
        L"(kelvane-cli list shows them all), or unplug the others";
    const std::wstring second = L"Connected to the Kelvane virtual device, serial KVSIM0002, at "
                                L"1-2: Update takes it from v01.0A to v01.13";
    const Case cases[] = {
        {"", 0, {several, L"", L"Current version: v01.0A", kConnected}},
        {"KVSIM0002", 1, {L"", L"Current version: v01.0A", second}},
        {"1-2", 1, {L"", L"Current version: v01.0A", second}},
        {"/dev/hidraw0", 0, {L"", L"Current version: v01.0A", kConnected}},
        {"KVSIM0003",
         2,
         {L"Can't find device", L"No Tamberlo plugged in is \"KVSIM0003\": give a node, USB "
                                L"location or serial number that kelvane-cli list shows"}},
        // Said back as a device's texts are shown: the line stays one line.
        {"KV\n\x1b[2J",
         2,
         {L"Can't find device", L"No Tamberlo plugged in is \"KV\\x0a\\x1b[2J\": give a node, "
                                L"USB location or serial number that kelvane-cli list shows"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        const test::TestResources resources;
        sim::CDeviceModel models[2]{sim::CDeviceModel(test::ShippedDevice()),
                                    sim::CDeviceModel(test::ShippedDevice())};
        sim::CVirtualDevice device(std::vector<sim::CDeviceModel*>{&models[0], &models[1]});
        test::RecordingWindow window;
        test::FakeClock clock;
        CKelvaneDlg dlg(window, resources, clock, {"kelvane"});
        ASSERT_TRUE(dlg.OnInitDialog());
        dlg.m_deviceChoice = c.choice;
        const size_t mark = window.log.size();

        dlg.OnConnectClicked();

        EXPECT_EQ(std::vector(window.log.begin() + static_cast<ptrdiff_t>(mark), window.log.end()),
                  c.log);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(models[i].Received().size(), i == c.answering ? 1u : 0u) << "device " << i;
        }
        if (c.answering == 2) {
            EXPECT_TRUE(window.opened.empty());
            EXPECT_EQ(dlg.m_protocolResult, ProtocolResult::NoDevice);
            continue;
        }
        ASSERT_EQ(window.opened.size(), 1u);
        EXPECT_EQ(window.opened[0].serial, c.answering == 0 ? "KVSIM0001" : "KVSIM0002");
        EXPECT_EQ(window.opened[0].path, c.answering == 0 ? "/dev/hidraw0" : "/dev/hidraw1");
        EXPECT_EQ(dlg.m_protocolResult, ProtocolResult::Connected);
    }
}
// A choice that names two devices (one serial number) is refused before a
// report is sent: no box of "Can't find device", since both are there, but
// lines that name each and say how to choose; "Update" goes off.
TEST(Connect, RefusesAChoiceThatNamesSeveralDevices) {
    const test::TestResources resources;
    sim::CDeviceModel models[2]{sim::CDeviceModel(test::ShippedDevice()),
                                sim::CDeviceModel(test::ShippedDevice())};
    sim::CVirtualDevice device(std::vector<sim::VirtualHid>{
        {.model = &models[0], .serial = "SAME0001"}, {.model = &models[1], .serial = "SAME0001"}});
    test::RecordingWindow window;
    test::FakeClock clock;
    CKelvaneDlg dlg(window, resources, clock, {"kelvane"});
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.m_deviceChoice = "SAME0001";
    window.events.clear();

    dlg.OnConnectClicked();

    EXPECT_EQ(window.events,
              (std::vector<std::wstring>{
                  L"busy:on", L"busy:off", L"disable:1003",
                  L"log:\"SAME0001\" names 2 Tamberlo devices that are plugged in, so none was "
                  L"used and nothing was sent:",
                  L"log:/dev/hidraw0 (1209:0001, Kelvane virtual device, serial SAME0001, at 1-1)",
                  L"log:/dev/hidraw1 (1209:0001, Kelvane virtual device, serial SAME0001, at 1-2)",
                  L"log:Give kelvane-cli --device the node or USB location of the one to use "
                  L"(kelvane-cli list shows them all), or unplug the others"}));
    EXPECT_EQ(dlg.m_protocolResult, ProtocolResult::SeveralChosen);
    EXPECT_EQ(dlg.m_failedStep, ProtocolStep::Connect);
    EXPECT_EQ(dlg.m_advice, L"Give kelvane-cli --device the node or USB location of the one to "
                            L"use (kelvane-cli list shows them all), or unplug the others");
    EXPECT_TRUE(window.opened.empty());
    for (const sim::CDeviceModel& model : models) {
        EXPECT_TRUE(model.Received().empty());
    }
}

} // namespace
} // namespace kelvane
