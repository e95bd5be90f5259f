// The window driven by clicks against the device model, served to the real
// device link through the in-process virtual device.
#include "UiTestSupport.h"
#include "sim/DeviceModel.h"
#include "sim/VirtualDevice.h"
#include "support/TestDevice.h"
#include "support/TestResources.h"
#include "ui/KelvaneWindow.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace kelvane::test {
namespace {

using ui::CKelvaneWindow;

class WindowDeviceTest : public WindowFixture {
protected:
    explicit WindowDeviceTest(const sim::ModelOptions& behaviour = {})
        : model(ShippedDevice(behaviour)) {}
    // A test that failed half-way must not leave the worker waiting on a
    // window that is about to go.
    ~WindowDeviceTest() override {
        clock.released = true;
        BoxCloser closer;
        WaitFor([&] { return !window.Dlg().IsWorkerAlive(); }, 60'000);
    }
    CKelvaneWindow& Window() override { return window; }

    void StartUp() {
        ASSERT_TRUE(window.Dlg().OnInitDialog());
        window.Dlg().m_timeout = 50; // the model answers at once; failures end fast
        Show();
    }
    void Click(int id) { QTest::mouseClick(Button(id), Qt::LeftButton); }

    sim::CDeviceModel model;
    sim::CVirtualDevice device{std::vector<sim::CDeviceModel*>{&model}};
    TestResources resources;
    HeldClock clock;
    CKelvaneWindow window{resources, clock, {"kelvane-updater"}};
};

// Whether the signal would end the process, as when nothing holds it.
bool HasItsUsualEffect(int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler == SIG_DFL;
}

TEST_F(WindowDeviceTest, ClicksRunAWholeUpdateThatTheWindowCannotCloseDuring) {
    StartUp();
    BoxCloser closer;
    const std::wstring title = Text(window.windowTitle());

    Click(IDC_CONNECT);
    const QStringList connected = LogLines();
    ASSERT_GE(connected.size(), 2);
    EXPECT_EQ(connected[connected.size() - 2], "Current version: v01.0A");
    EXPECT_EQ(connected.back(), "Connected to the Kelvane virtual device, serial KVSIM0001, at "
                                "1-1: Update takes it from v01.0A to v01.13");
    ASSERT_TRUE(Button(IDC_UPDATE)->isEnabled());

    Click(IDC_UPDATE);
    EXPECT_FALSE(Button(IDC_CONNECT)->isEnabled());
    EXPECT_FALSE(Button(IDC_UPDATE)->isEnabled());
    // Every report acknowledged; the worker now sits in its closing pause.
    ASSERT_TRUE(WaitFor([&] { return clock.sleeping.load(); }, 120'000));
    EXPECT_EQ(Progress()->value(), 1000);

    // The timer goes on ticking while the worker waits.
    clock.Advance(65'000);
    EXPECT_TRUE(WaitFor([&] { return Elapsed() == "01:05"; }));

    QTest::keyClick(Log(), Qt::Key_Escape);
    window.close();
    QTest::keyClick(&window, Qt::Key_F4, Qt::AltModifier);
    QTest::keyClick(Log(), Qt::Key_Return);
    QTest::qWait(20);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(closer.boxes.empty());
    // The closing pause is part of the write: the signals are held.
    EXPECT_FALSE(HasItsUsualEffect(SIGTERM));

    clock.released = true;
    ASSERT_TRUE(WaitFor([&] { return !window.Dlg().IsWorkerAlive(); }));
    ASSERT_TRUE(WaitFor([&] { return Button(IDC_CONNECT)->isEnabled(); }));

    ASSERT_EQ(closer.boxes.size(), 1u);
    EXPECT_EQ(closer.boxes[0].text, L"Update complete, new version is FW V01.13");
    EXPECT_EQ(closer.boxes[0].caption, title);
    EXPECT_EQ(closer.boxes[0].parent, &window);
    EXPECT_EQ(closer.boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(LogLines().back(), "Update complete, new version is FW v01.13");
    EXPECT_EQ(LogLines()[LogLines().size() - 2],
              QString::fromStdWString(L"Checking the new firmware\u2026"));
    EXPECT_FALSE(Button(IDC_UPDATE)->isEnabled());
    EXPECT_EQ(Progress()->value(), 1000);
    EXPECT_TRUE(window.isVisible()); // the refused attempts were not queued
    EXPECT_EQ(model.Flash(), ShippedImage());
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_TRUE(HasItsUsualEffect(signal)) << signal << " is still held after the update";
    }

    // The display keeps the last time shown before the end, whatever the clock does.
    const QString frozen = Elapsed();
    EXPECT_TRUE(frozen == "01:05" || frozen == "01:08") << frozen.toStdString();
    clock.Advance(60'000);
    QTest::qWait(250);
    EXPECT_EQ(Elapsed(), frozen);

    QTest::keyClick(Log(), Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return !window.isVisible(); }));
}

// Where the machine cannot be held awake (here: no system bus), the window
// says so in its log as the write begins, after the version, and the update
// goes on.
TEST_F(WindowDeviceTest, SaysInTheLogThatTheMachineCannotBeHeld) {
    const char* const variable = "DBUS_SYSTEM_BUS_ADDRESS";
    const char* const before =
        std::getenv(variable); // NOLINT(concurrency-mt-unsafe): no worker yet
    const std::string saved = before != nullptr ? before : "";
    setenv(variable, "unix:path=/nonexistent/kelvane-no-bus", 1);
    StartUp();
    BoxCloser closer;
    clock.released = true;
    Click(IDC_CONNECT);
    Click(IDC_UPDATE);
    ASSERT_TRUE(WaitFor([&] { return !window.Dlg().IsWorkerAlive(); }, 120'000));
    if (before != nullptr) {
        setenv(variable, saved.c_str(), 1);
    } else {
        unsetenv(variable);
    }

    const QStringList lines = LogLines();
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[lines.size() - 5], "Current version: v01.0A");
    EXPECT_TRUE(lines[lines.size() - 4].startsWith("Connected to the Kelvane virtual device"));
    EXPECT_EQ(lines[lines.size() - 3],
              "Sleep and shutdown could not be held off during the update (no system bus: No "
              "such file or directory): keep the machine awake and on until it ends");
    EXPECT_EQ(lines[lines.size() - 2], QString::fromStdWString(L"Checking the new firmware\u2026"));
    EXPECT_EQ(lines.back(), "Update complete, new version is FW v01.13");
    EXPECT_EQ(model.Flash(), ShippedImage());
}

TEST_F(WindowDeviceTest, ConnectWithoutTheDeviceShowsTheBoxBeforeTheLogLine) {
    device.Unplug();
    StartUp();
    const int linesBefore = Log()->count();
    int linesWhileOpen = -1;
    BoxCloser closer([&](QMessageBox&) {
        linesWhileOpen = Log()->count();
        return true;
    });

    Click(IDC_CONNECT);

    ASSERT_EQ(closer.boxes.size(), 1u);
    EXPECT_EQ(closer.boxes[0].text, L"Can't find device, please connect device!");
    EXPECT_EQ(closer.boxes[0].caption, Text(window.windowTitle()));
    EXPECT_EQ(closer.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(linesWhileOpen, linesBefore);
    const QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), linesBefore + 2);
    EXPECT_EQ(lines[linesBefore], "Can't find device");
    EXPECT_EQ(lines.back(), "Plug the Tamberlo in while it is in upgrade mode, as the steps at the "
                            "start of the log say, and press Connect again");
    EXPECT_TRUE(Button(IDC_CONNECT)->isEnabled());
    EXPECT_FALSE(Button(IDC_UPDATE)->isEnabled());
}

// A device that takes a millisecond for each reply: the shipped image's
// 16384 data reports take long enough for a test to act during the write.
class SlowDeviceWindowTest : public WindowDeviceTest {
protected:
    SlowDeviceWindowTest() : WindowDeviceTest({.latencyMs = 1}) {}
};

TEST_F(SlowDeviceWindowTest, HoldsSignalsWhileWritingAndStopsTheUpdateAtTheSecond) {
    const QString firstSignal =
        "Asked to end while the firmware is being written: stopping now leaves the device in "
        "upgrade mode without firmware. A second such signal stops the update after the report "
        "in flight.";
    StartUp();
    BoxCloser closer;
    Click(IDC_CONNECT);
    ASSERT_TRUE(Button(IDC_UPDATE)->isEnabled());
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_TRUE(HasItsUsualEffect(signal)) << signal << " is held before the update";
    }

    Click(IDC_UPDATE);
    ASSERT_TRUE(WaitFor([&] { return Progress()->value() > 0; }, 60'000));
    // Held, or the test ends here with the process.
    raise(SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return LogLines().contains(firstSignal); }));
    const int noted = Progress()->value();
    EXPECT_TRUE(WaitFor([&] { return Progress()->value() > noted + 10; }))
        << "the update did not go on after the first signal";
    EXPECT_TRUE(window.isVisible());

    raise(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return !window.Dlg().IsWorkerAlive(); }, 60'000));
    EXPECT_EQ(LogLines().back(), "Update stopped as asked, after the report in flight: the device "
                                 "stays in upgrade mode without complete firmware, run the update "
                                 "again");
    EXPECT_EQ(LogLines().count(firstSignal), 1);
    EXPECT_TRUE(closer.boxes.empty()) << "a box held up whoever asked to stop";
    EXPECT_NE(model.Flash(), ShippedImage()) << "the whole image was written anyway";
    EXPECT_EQ(window.Dlg().m_protocolResult, ProtocolResult::UpdateFailed);
    EXPECT_TRUE(window.isVisible()) << "the window stays to show how the update ended";
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_TRUE(HasItsUsualEffect(signal)) << signal << " is still held after the update";
    }
}

// A device that answers nothing: Connect holds the window thread through
// every attempt at the start code.
class SilentDeviceWindowTest : public WindowDeviceTest {
protected:
    SilentDeviceWindowTest()
        : WindowDeviceTest(
              {.faults = {{.command = sim::kStart, .action = sim::FaultAction::Silence}}}) {}
};

// Meanwhile the window shows a wait cursor and draws each of the handshake's
// lines as it comes, though no event loop runs; the cursor is back before
// the box.
TEST_F(SilentDeviceWindowTest, ConnectShowsAWaitCursorAndDrawsEachLineAsItComes) {
    StartUp();
    struct Line {
        QString text;
        bool waitCursor;
        int paints; // of the log before this line came
    };
    std::vector<Line> lines;
    int paints = 0;
    EventCounter counter(Log()->viewport(), QEvent::Paint, paints);
    QObject::connect(
        Log()->model(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int) {
            const QCursor* cursor = QApplication::overrideCursor();
            lines.push_back({Log()->item(first)->data(Qt::AccessibleTextRole).toString(),
                             cursor != nullptr && cursor->shape() == Qt::WaitCursor, paints});
        });
    bool waitCursorOverTheBox = true;
    BoxCloser closer([&](QMessageBox&) {
        waitCursorOverTheBox = QApplication::overrideCursor() != nullptr;
        return true;
    });

    Click(IDC_CONNECT);

    ASSERT_EQ(closer.boxes.size(), 1u);
    EXPECT_FALSE(waitCursorOverTheBox);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    std::vector<size_t> attempts;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text.startsWith("Read start code reply fail")) {
            attempts.push_back(i);
        }
    }
    ASSERT_GE(attempts.size(), 2u);
    for (size_t i : attempts) {
        EXPECT_TRUE(lines[i].waitCursor) << i;
    }
    for (size_t i = 1; i < attempts.size(); ++i) {
        EXPECT_GT(lines[attempts[i]].paints, lines[attempts[i - 1]].paints)
            << "line " << attempts[i - 1] << " was not drawn before the next came";
    }
    EXPECT_FALSE(lines.back().waitCursor);
}

// A device that loses its first two answers to the start code: Connect
// waits through two attempts, then succeeds.
class LateDeviceWindowTest : public WindowDeviceTest {
protected:
    LateDeviceWindowTest()
        : WindowDeviceTest(
              {.faults = {
                   {.command = sim::kStart, .action = sim::FaultAction::Drop, .times = 2}}}) {}
};

// A click on "Update" and a key that came while Connect held the window
// (queued, as a display's are) were aimed at a window that seemed frozen:
// they are dropped, and no update starts behind the user's back once
// "Update" is enabled.
TEST_F(LateDeviceWindowTest, WhatWasPressedDuringConnectIsDropped) {
    StartUp();
    BoxCloser closer; // the end of an update that should not have started
    bool posted = false;
    QObject::connect(Log()->model(), &QAbstractItemModel::rowsInserted, [&] {
        if (posted) {
            return;
        }
        posted = true;
        QPushButton* update = Button(IDC_UPDATE);
        const QPointF middle = QRectF(update->rect()).center();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QCoreApplication::postEvent(
                update,
                new QMouseEvent(type, middle, update->mapToGlobal(middle), Qt::LeftButton,
                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                Qt::NoModifier));
        }
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QCoreApplication::postEvent(Button(IDC_CONNECT),
                                        new QKeyEvent(type, Qt::Key_Space, Qt::NoModifier, " "));
        }
    });

    Click(IDC_CONNECT);
    QTest::qWait(200); // the posted events' turn, had they not been dropped

    EXPECT_TRUE(posted);
    EXPECT_EQ(window.Dlg().m_protocolResult, ProtocolResult::Connected);
    EXPECT_FALSE(window.Dlg().IsWorkerAlive()) << "an update started";
    EXPECT_TRUE(Button(IDC_UPDATE)->isEnabled());
    EXPECT_TRUE(closer.boxes.empty());
    EXPECT_EQ(LogLines().filter("Current version").size(), 1) << "a second Connect ran";
}

} // namespace
} // namespace kelvane::test
