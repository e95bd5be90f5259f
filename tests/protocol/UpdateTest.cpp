// The update worker against the device model, through the real device link:
// the device's flash, the reports it received, and what the window saw.
#include "DeviceRig.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

namespace kelvane {
namespace {

using test::DataRecord;
using test::DeviceRig;

const std::wstring kTitle = L"Tamberlo Updater V1.13";
constexpr size_t kShippedReports = 0x40000 / 16;
// The advice after a closing line, by what went wrong.
const std::wstring kRefusedAdvice =
    L"The Tamberlo refused the update. Try again: press Connect, then Update; if it is refused "
    L"again, send this log to support (right-click it and choose Save log\u2026)";
const std::wstring kSilentAdvice =
    L"The Tamberlo stopped answering: plug it into a USB port of "
    L"the computer itself, not a hub, and press Connect, then Update";
const std::wstring kChecking = L"Checking the new firmware\u2026";

// An image, its sections and block count: a configuration that the updater
// carries in place of the shipped one, with the image it describes, and the
// device that it describes.
struct Layout {
    int32_t imageSize;
    std::vector<BinSection> sections;
    int32_t blockCount = 64;

    test::TestResources::Options Resources() const {
        return test::WithLayout(test::ShippedConfig(), imageSize, sections, blockCount);
    }
    sim::ModelOptions Model(std::vector<sim::Fault> faults = {}) const {
        return test::DeviceOf(Resources(), std::move(faults));
    }
    std::vector<uint8_t> Image() const { return *Resources().image; }
    // Erased flash with every section written at its device address; bytes
    // past the end of the image stay erased.
    std::vector<uint8_t> Flash(size_t flashSize) const {
        const std::vector<uint8_t> bytes = Image();
        std::vector<uint8_t> flash(flashSize, 0xFF);
        for (const BinSection& s : sections) {
            for (int32_t i = 0; i < s.size && s.binStartAddr + i < int32_t(bytes.size()); ++i) {
                flash[static_cast<size_t>(s.mcuStartAddr + i)] = bytes[size_t(s.binStartAddr + i)];
            }
        }
        return flash;
    }
};

// The updater with the layout's configuration and image, and its device.
std::unique_ptr<DeviceRig> RigFor(const Layout& layout, std::vector<sim::Fault> faults = {}) {
    return std::make_unique<DeviceRig>(layout.Model(std::move(faults)), layout.Resources());
}

// One section of 0x1000 bytes: 256 data reports, a quick update.
Layout Small(int32_t blockCount = 64) {
    return {0x1000, {{0, 0x1000, 0, 0xFF0, 0xFF2, 0xFF6, 2, 0xFFE}}, blockCount};
}

// addresses from `address`, 16 apart; sequence numbers k % period.
void AppendRecords(std::vector<DataRecord>& records, uint32_t address, size_t count,
                   uint32_t period) {
    for (size_t k = 0; k < count; ++k) {
        records.push_back(
            {static_cast<uint32_t>(address + 16 * k), static_cast<uint16_t>(k % period)});
    }
}

// The timer's first tick after the worker ended gives "Connect" back.
void ExpectHandBack(DeviceRig& rig) {
    EXPECT_FALSE(rig.window.buttons[IDC_CONNECT]);
    EXPECT_TRUE(rig.window.timerRunning);
    rig.dlg.OnTimer();
    EXPECT_TRUE(rig.window.buttons[IDC_CONNECT]);
    EXPECT_FALSE(rig.window.buttons[IDC_UPDATE]);
    EXPECT_FALSE(rig.window.timerRunning);
    EXPECT_TRUE(rig.dlg.CanClose());
}

TEST(Update, WritesTheShippedImageAndReportsTheNewVersion) {
    DeviceRig rig;
    rig.StartUp();
    rig.dlg.OnConnectClicked();
    ASSERT_TRUE(rig.window.buttons[IDC_UPDATE]);
    rig.clock.now = 0xFFFFF000u; // the tick counter wraps during the update
    rig.window.events.clear();
    // The timer's tick as the write ends, the closing pause over: the update
    // still runs, three seconds after its start, across the wrap.
    std::wstring elapsedAtTheEnd;
    rig.window.onWriting = [&](bool writing) {
        if (!writing) {
            rig.dlg.OnTimer();
            elapsedAtTheEnd = rig.window.staticTexts[IDC_ELAPSED];
        }
    };
    // Each position takes the device 8 ms of the clock, which starts after
    // the erase.
    const auto noteBar = rig.window.onProgress;
    rig.window.onProgress = [&](int position) {
        rig.clock.now += 8;
        noteBar(position);
    };

    rig.Update();

    EXPECT_EQ(rig.model.Flash(), test::ShippedImage());
    EXPECT_EQ(rig.NewLog(),
              (std::vector<std::wstring>{kChecking, L"Update complete, new version is FW v01.13"}));
    ASSERT_EQ(rig.window.boxes.size(), 1u);
    EXPECT_EQ(rig.window.boxes[0].text, L"Update complete, new version is FW V01.13");
    EXPECT_EQ(rig.window.boxes[0].caption, kTitle);
    EXPECT_EQ(rig.window.boxes[0].icon, BoxIcon::Information);
    EXPECT_EQ(rig.dlg.m_advice, L"");
    EXPECT_EQ(rig.clock.slept.load(), 3000u);
    EXPECT_EQ(elapsedAtTheEnd, L"00:11"); // 8 s of data, 3 s of pause
    EXPECT_FALSE(rig.dlg.IsWorkerAlive());
    EXPECT_EQ(rig.dlg.m_protocolResult, ProtocolResult::Updated);

    const std::vector<std::wstring> events = rig.window.events;
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(std::vector(events.begin(), events.begin() + 3),
              (std::vector<std::wstring>{L"disable:1006", L"disable:1003", L"timer:start"}));
    EXPECT_EQ(std::vector(events.end() - 3, events.end()),
              (std::vector<std::wstring>{L"log:Update complete, new version is FW v01.13",
                                         L"box:Update complete, new version is FW V01.13",
                                         L"disable:1003"}));

    // Steps of 1000 / 16384 add up exactly: after report i the bar is
    // (i + 1) * 1000 / 16384, first 1 after the 17th report, 1000 after the last.
    const std::vector<int> bar = rig.BarAfterEachReport();
    ASSERT_EQ(bar.size(), kShippedReports);
    for (size_t i = 0; i < kShippedReports; ++i) {
        ASSERT_EQ(bar[i], static_cast<int>((i + 1) * 1000 / kShippedReports)) << "report " << i;
    }
    EXPECT_EQ(bar[15], 0);
    EXPECT_EQ(bar[16], 1);
    // The window hears of each position once.
    std::vector<int> positions(1001);
    std::iota(positions.begin(), positions.end(), 0);
    EXPECT_EQ(rig.window.progressHistory, positions);
    // The time left, with each position and the pause: none for the first
    // two seconds of data (250 positions of 8 ms), then the data's pace for
    // what is left of it, and the pause; none once the pause has begun.
    const auto& left = rig.window.timeLeft;
    ASSERT_EQ(left.size(), positions.size() + 1);
    for (size_t i = 0; i < positions.size(); ++i) {
        if (i < 250) {
            ASSERT_EQ(left[i], std::nullopt) << i;
            continue;
        }
        ASSERT_TRUE(left[i].has_value()) << i;
        const int expected = 8 * static_cast<int>(1000 - i) + 3000;
        ASSERT_NEAR(static_cast<int>(*left[i]), expected, 16) << i;
    }
    EXPECT_EQ(left.back(), std::nullopt);
    // With each position, the bytes the device has taken, to the last one.
    const auto& bytes = rig.window.bytesWritten;
    ASSERT_EQ(bytes.size(), positions.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(bytes[i].second, test::ShippedImage().size());
        ASSERT_EQ(bytes[i].first % 16, 0u) << i;
        // The bar shows what was written, rounded down to its thousandths.
        ASSERT_GE(bytes[i].first * 1000, static_cast<uint64_t>(positions[i]) * bytes[i].second)
            << i;
        ASSERT_LT(bytes[i].first * 1000, static_cast<uint64_t>(positions[i] + 1) * bytes[i].second)
            << i;
    }
    EXPECT_EQ(bytes.back().first, test::ShippedImage().size());

    std::vector<DataRecord> expected;
    AppendRecords(expected, 0, kShippedReports, 64);
    EXPECT_EQ(rig.DataReceived(), expected);
    // Connect's start code, erase, the data, get version, end: nothing else.
    const std::vector<HidReport> received = rig.model.Received();
    ASSERT_EQ(received.size(), kShippedReports + 4);
    EXPECT_EQ(received[0][3], kVersionCode);
    EXPECT_EQ(received[1][3], kEraseCode);
    EXPECT_EQ(received[received.size() - 2][3], kVersionCode);
    EXPECT_EQ(received.back()[3], kEndCode);

    ExpectHandBack(rig);
}

TEST(Update, LostDataReplyIsSentAgainAndChangesNothingElse) {
    const Layout layout = Small();
    const auto run = [&](std::vector<sim::Fault> faults) {
        auto rig = RigFor(layout, std::move(faults));
        rig->StartUp(300);
        rig->dlg.OnConnectClicked();
        rig->Update();
        return rig;
    };
    const auto clean = run({});
    const auto lossy = run({{.command = sim::kData,
                             .action = sim::FaultAction::Drop,
                             .firstAddress = 0x800,
                             .lastAddress = 0x800}});

    EXPECT_EQ(lossy->NewLog(),
              (std::vector<std::wstring>{L"Read data reply fail(1200)", kChecking,
                                         L"Update complete, new version is FW v01.13"}));
    EXPECT_EQ(lossy->window.progressHistory, clean->window.progressHistory);
    EXPECT_EQ(lossy->model.Flash(), clean->model.Flash());
    EXPECT_EQ(lossy->model.Flash(), layout.Flash(0x40000));
    std::vector<DataRecord> expected = clean->DataReceived();
    expected.insert(expected.begin() + 0x80, expected[0x80]); // the same report again
    EXPECT_EQ(lossy->DataReceived(), expected);
}

// A reply that comes after its read gave up, from a device that takes no
// report until it has answered: the retry's write waits for it, the late
// answer is taken for the retry's, and the retry's own answer is discarded
// before the next write. A later refusal is charged to the report refused,
// which is sent again, and the flash holds the image.
TEST(Update, LateReplyNeverAnswersALaterReport) {
    const Layout layout = Small();
    DeviceRig rig(layout.Model({{.command = sim::kData,
                                 .action = sim::FaultAction::Busy,
                                 .delayMs = 450,
                                 .firstAddress = 0x0,
                                 .lastAddress = 0x0},
                                {.command = sim::kData,
                                 .action = sim::FaultAction::Refuse,
                                 .firstAddress = 0x20,
                                 .lastAddress = 0x20}}),
                  layout.Resources());
    rig.StartUp(300);
    rig.dlg.OnConnectClicked();

    rig.Update();

    EXPECT_EQ(rig.NewLog(),
              (std::vector<std::wstring>{L"Read data reply fail(1200)", L"Can't write data(1211)",
                                         kChecking, L"Update complete, new version is FW v01.13"}));
    EXPECT_EQ(rig.model.Flash(), layout.Flash(0x40000));
    std::vector<DataRecord> expected;
    AppendRecords(expected, 0, 0x100, 64);
    expected.insert(expected.begin() + 2, expected[2]);
    expected.insert(expected.begin(), expected[0]);
    EXPECT_EQ(rig.DataReceived(), expected);
}

// The device reads its version back from the flash just written; a version
// other than the image's means the image did not arrive whole. That is no
// success: no end code, "Update" off, and a line that says what to do.
TEST(Update, VersionOtherThanTheImagesEndsTheUpdateWithoutTheEndCode) {
    const Layout layout = Small();
    sim::ModelOptions device = layout.Model();
    device.sections = {{.verAddr = 0x3FFF6, .verLen = 2}}; // outside the image: erased
    DeviceRig rig(device, layout.Resources());
    rig.StartUp();
    rig.dlg.OnConnectClicked();

    rig.Update();

    const std::wstring text = L"The device reports version vFF.FF but the image holds v01.13: the "
                              L"firmware was not written completely; run the update again";
    const std::wstring advice =
        L"The Tamberlo stays in upgrade mode. Try again: press Connect, then Update; if it happens "
        L"again, send this log to support (right-click it and choose Save log\u2026)";
    EXPECT_EQ(rig.NewLog(), (std::vector<std::wstring>{text, advice}));
    EXPECT_EQ(rig.dlg.m_advice, advice);
    ASSERT_EQ(rig.window.boxes.size(), 1u);
    EXPECT_EQ(rig.window.boxes[0].text, text);
    EXPECT_EQ(rig.window.boxes[0].icon, BoxIcon::Error);
    EXPECT_EQ(rig.window.boxes[0].caption, kTitle);
    EXPECT_EQ(rig.model.Received().back()[3], kVersionCode);
    EXPECT_TRUE(rig.ReceivedWith(kEndCode).empty());
    EXPECT_EQ(rig.clock.slept.load(), 0u);
    EXPECT_EQ(rig.dlg.m_protocolResult, ProtocolResult::UpdateFailed);
    EXPECT_EQ(rig.dlg.m_failedStep, ProtocolStep::Version);
    EXPECT_TRUE(rig.window.attempts.empty());
    ExpectHandBack(rig);
}

// The window thread never waits for a worker that may be waiting for it: a
// click while the worker lives changes nothing.
TEST(Update, ClickWhileTheWorkerLivesIsIgnored) {
    const Layout layout = Small();
    DeviceRig rig(layout.Model(), layout.Resources());
    rig.StartUp();
    rig.dlg.OnConnectClicked();
    std::promise<void> boxOpen;
    std::promise<void> clicked;
    std::shared_future<void> clickHandled = clicked.get_future().share();
    // The worker holds its closing box until the click has been handled; a
    // click that waited for the worker would come back only after this gives up.
    rig.window.onBox = [&](const test::RecordingWindow::Box&) {
        boxOpen.set_value();
        clickHandled.wait_for(std::chrono::seconds(10));
    };
    // Every call of the update to the window, from whichever thread makes it.
    std::mutex callers;
    std::set<std::thread::id> workers;
    const auto noteCaller = [&] {
        const std::lock_guard lock(callers);
        workers.insert(std::this_thread::get_id());
    };
    rig.window.onLog = [&](const std::wstring&) { noteCaller(); };
    rig.window.onWriting = [&](bool) { noteCaller(); };
    rig.dlg.OnUpdateClicked();
    boxOpen.get_future().wait();

    rig.dlg.OnUpdateClicked();
    clicked.set_value();
    rig.window.WaitForWorkerEnd();

    // One worker made them all, and no second one started.
    EXPECT_EQ(workers.size(), 1u);
    EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(rig.ReceivedWith(kEraseCode).size(), 1u);
    EXPECT_EQ(rig.window.Boxes().size(), 1u);
}

// A step whose attempts are all used up ends the update: one line per
// attempt, the closing line, the same text in a box, and nothing sent after it.
TEST(Update, StepThatNeverSucceedsEndsTheUpdate) {
    constexpr size_t kAll = 0x1000 / 16;
    struct Case {
        const char* what;
        std::vector<sim::Fault> faults;
        std::vector<std::wstring> log; // the attempts' lines and the closing one
        uint8_t lastCommand;           // the last command the device received
        size_t dataReports;            // how many data reports it received
        int32_t timeoutMs = test::kAnsweredTimeoutMs;
        const std::wstring& advice = kRefusedAdvice; // the line after the closing one
    };
    // Each attempt line's step, from its command, and site code.
    const auto attemptsOf = [](const Case& c) {
        const std::map<uint8_t, ProtocolStep> steps{{kEraseCode, ProtocolStep::Erase},
                                                    {kDataCode, ProtocolStep::Data},
                                                    {kVersionCode, ProtocolStep::Version},
                                                    {kEndCode, ProtocolStep::End}};
        std::vector<test::RecordingWindow::Attempt> attempts;
        for (size_t i = 0; i + 1 < c.log.size(); ++i) {
            const std::wstring& line = c.log[i];
            const size_t open = line.rfind(L'(');
            attempts.push_back({steps.at(c.lastCommand),
                                std::stoi(line.substr(open + 1, line.size() - open - 2))});
        }
        return attempts;
    };
    const Case cases[] = {
        {"erase refused",
         {{.command = sim::kErase, .action = sim::FaultAction::Refuse, .times = sim::kEveryTime}},
         {L"Can't erase mcu(1070)", L"Can't erase mcu(1070)", L"Device erase flash error(1110)"},
         kEraseCode,
         0},
        {"data refused at 0x100",
         {{.command = sim::kData,
           .action = sim::FaultAction::Refuse,
           .times = sim::kEveryTime,
           .firstAddress = 0x100,
           .lastAddress = 0x100}},
         {L"Can't write data(1211)", L"Can't write data(1211)",
          L"Device download data Error(1251)"},
         kDataCode,
         0x10 + 2},
        {"data answered with garbage",
         {{.command = sim::kData,
           .action = sim::FaultAction::Garbage,
           .times = sim::kEveryTime,
           .firstAddress = 0x0,
           .lastAddress = 0x0}},
         {L"Unknow reply code(1218)", L"Unknow reply code(1218)",
          L"Device download data Error(1251)"},
         kDataCode,
         2},
        // After connect's start code, which goes through.
        {"silent after the last data report",
         {{.command = sim::kStart, .action = sim::FaultAction::Silence, .after = 1}},
         {L"Read get version code reply fail(1299)", L"Read get version code reply fail(1299)",
          L"Write get version code fail(1370)"},
         kVersionCode,
         kAll,
         test::kLostTimeoutMs,
         kSilentAdvice},
        {"version refused",
         {{.command = sim::kStart,
           .action = sim::FaultAction::Refuse,
           .times = sim::kEveryTime,
           .after = 1}},
         {L"Can't get version(1310)", L"Can't get version(1310)",
          L"Write get version code fail(1370)"},
         kVersionCode,
         kAll},
        {"end refused",
         {{.command = sim::kEnd, .action = sim::FaultAction::Refuse, .times = sim::kEveryTime}},
         {L"Can't enter into end mode(1422)", L"Can't enter into end mode(1422)",
          L"Write end code fail(1462)"},
         kEndCode,
         kAll},
        {"end answered with garbage",
         {{.command = sim::kEnd, .action = sim::FaultAction::Garbage, .times = sim::kEveryTime}},
         {L"Unknow reply code(1429)", L"Unknow reply code(1429)", L"Write end code fail(1462)"},
         kEndCode,
         kAll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Layout layout = Small();
        DeviceRig rig(layout.Model(c.faults), layout.Resources());
        rig.StartUp(c.timeoutMs);
        rig.dlg.OnConnectClicked();
        ASSERT_EQ(rig.dlg.m_protocolResult, ProtocolResult::Connected);

        rig.Update();

        std::vector<std::wstring> log = c.log;
        log.push_back(c.advice);
        EXPECT_EQ(rig.NewLog(), log);
        EXPECT_EQ(rig.dlg.m_advice, c.advice);
        ASSERT_EQ(rig.window.boxes.size(), 1u);
        EXPECT_EQ(rig.window.boxes[0].text, c.log.back());
        EXPECT_EQ(rig.window.boxes[0].caption, kTitle);
        EXPECT_EQ(rig.window.boxes[0].icon, BoxIcon::Error);
        EXPECT_EQ(rig.window.events.back(), L"box:" + c.log.back());
        EXPECT_EQ(rig.clock.slept.load(), 0u);
        EXPECT_EQ(rig.dlg.m_protocolResult, ProtocolResult::UpdateFailed);
        EXPECT_EQ(rig.window.attempts, attemptsOf(c));
        EXPECT_EQ(rig.dlg.m_failedStep, rig.window.attempts.back().step);
        const std::vector<HidReport> received = rig.model.Received();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back()[3], c.lastCommand);
        EXPECT_EQ(rig.ReceivedWith(kDataCode).size(), c.dataReports);
        ExpectHandBack(rig);
    }
}

// The closing line, then the line that names the unplug and what to do: each
// attempt's transfer failed with the system's word for a device that is gone.
TEST(Update, UnplugDuringTheDataEndsWithTheDataStepsClosingLine) {
    const Layout layout = Small();
    DeviceRig rig(layout.Model({{.command = sim::kData,
                                 .action = sim::FaultAction::Unplug,
                                 .firstAddress = 0x800,
                                 .lastAddress = 0x800}}),
                  layout.Resources());
    rig.StartUp(test::kLostTimeoutMs);
    rig.dlg.OnConnectClicked();

    rig.Update();

    const std::vector<std::wstring> log = rig.NewLog();
    ASSERT_EQ(log.size(), 4u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(log[i] == L"Write data fail(1186)" || log[i] == L"Read data reply fail(1200)")
            << WideToUtf8(log[i]);
    }
    EXPECT_EQ(log[2], L"Device download data Error(1251)");
    EXPECT_EQ(log[3], L"The Tamberlo was disconnected and holds no complete firmware now; it "
                      L"stays in upgrade mode: plug it in again and press Connect, then Update");
    EXPECT_EQ(rig.dlg.m_advice, log[3]);
    EXPECT_EQ(rig.window.progressPos, 500); // 128 of 256 reports went through
    EXPECT_EQ(rig.window.boxes.back().text, L"Device download data Error(1251)");
    ExpectHandBack(rig);
}

// An unplug before the erase took effect leaves the firmware as it was: the
// device needs upgrade mode again, at connect as at the erase.
TEST(Update, UnplugBeforeTheWriteSaysToStartInUpgradeModeAgain) {
    struct Case {
        const char* what;
        uint8_t command;
        bool update; // unplugged during the update, not during Connect
        std::wstring advice;
    };
    const Case cases[] = {
        {"at connect", sim::kStart, false,
         L"The Tamberlo was disconnected: plug it in again in upgrade mode and press Connect "
         L"again"},
        {"at the erase", sim::kErase, true,
         L"The Tamberlo was disconnected: plug it in again in upgrade mode and press Connect, "
         L"then Update"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Layout layout = Small();
        DeviceRig rig(layout.Model({{.command = c.command, .action = sim::FaultAction::Unplug}}),
                      layout.Resources());
        rig.StartUp(test::kLostTimeoutMs);
        rig.dlg.OnConnectClicked();
        if (c.update) {
            rig.Update();
        }

        EXPECT_EQ(rig.window.log.back(), c.advice);
        EXPECT_EQ(rig.dlg.m_advice, c.advice);
        ASSERT_FALSE(rig.window.boxes.empty());
        EXPECT_EQ(rig.window.boxes.back().icon, BoxIcon::Error);
    }
}

// Section layouts and block counts: addresses, sequence numbers, progress and flash.
TEST(Update, SectionsAndBlockCounts) {
    struct Case {
        const char* what;
        Layout layout;
        uint32_t period;                              // sequence numbers run 0 .. period - 1
        std::vector<std::pair<size_t, int>> progress; // (report index, bar position)
        std::wstring version;
    };
    const Case cases[] = {
        {"two sections",
         {0x4000,
          {{0, 0x2000, 0x10000, 0x1FF0, 0x1FF2, 0x1FF6, 2, 0x1FFE},
           {0x2000, 0x2000, 0x30000, 0x3FF0, 0x3FF2, 0x3FF6, 2, 0x3FFE}}},
         64,
         {{510, 499}, {511, 500}, {512, 500}, {1023, 1000}},
         L"01.13.01.13"},
        // The last report of the second section reaches 8 bytes past the end
        // of the image, and its two reports overshoot the section's share.
        {"short last section at the end of the image",
         {0x1FF8,
          {{0, 0x1FE0, 0, 0x1FD0, 0x1FD2, 0x1FD6, 2, 0x1FDE},
           {0x1FE0, 0x18, 0x1FE0, 0x1FE0, 0x1FE2, 0x1FE4, 2, 0x1FF6}}},
         64,
         {{509, 500}, {510, 833}, {511, 1000}},
         L"01.13.01.13"},
        {"blockCount 1", Small(1), 1, {{255, 1000}}, L"01.13"},
        {"blockCount 0", Small(0), 1, {{255, 1000}}, L"01.13"},
        {"blockCount above 65535", Small(70000), 65536, {{255, 1000}}, L"01.13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRig rig(c.layout.Model(), c.layout.Resources());
        rig.StartUp();
        rig.dlg.OnConnectClicked();

        rig.Update();

        EXPECT_EQ(rig.NewLog(),
                  (std::vector<std::wstring>{kChecking,
                                             L"Update complete, new version is FW v" + c.version}));
        std::vector<DataRecord> expected;
        for (const BinSection& s : c.layout.sections) {
            AppendRecords(expected, static_cast<uint32_t>(s.mcuStartAddr),
                          (static_cast<size_t>(s.size) + 15) / 16, c.period);
        }
        EXPECT_EQ(rig.DataReceived(), expected);

        const std::vector<int> bar = rig.BarAfterEachReport();
        ASSERT_EQ(bar.size(), expected.size());
        EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
        for (const auto& [index, position] : c.progress) {
            EXPECT_EQ(bar[index], position) << "after report " << index;
        }
        EXPECT_EQ(rig.model.Flash(), c.layout.Flash(rig.model.Options().flashSize));
    }
}

// The data bytes of a report that reaches past the image are 0xFF there, never
// other memory; erased flash looks the same, so this reads the report itself.
TEST(Update, ShortLastReportCarriesErasedBytesPastTheImage) {
    Layout layout = Small();
    layout.imageSize = 0x1008;
    layout.sections[0].size = 0x1008;
    layout.sections[0].checksumAddr = 0x1006;
    DeviceRig rig(layout.Model(), layout.Resources());
    rig.StartUp();
    rig.dlg.OnConnectClicked();

    rig.Update();

    const HidReport last = rig.ReceivedWith(kDataCode).back();
    const std::vector<uint8_t> image = layout.Image();
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(last[10 + i], i < 8 ? image[0x1000 + i] : 0xFF) << "data byte " << i;
    }
    EXPECT_EQ(rig.window.progressHistory.back(), 1000);
}

} // namespace
} // namespace kelvane
