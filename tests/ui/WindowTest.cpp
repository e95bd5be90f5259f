// The Qt window without a device: layout, initial states, the elapsed-time
// display, the close guard and the window services across threads.
#include "UiTestSupport.h"
#include "core/Version.h"
#include "support/FakeClock.h"
#include "support/SystemBus.h"
#include "support/TestResources.h"
#include "ui/KelvaneWindow.h"

#include <QAction>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace kelvane::test {
namespace {

using ui::CKelvaneWindow;

class WindowTest : public WindowFixture {
protected:
    // A test that failed half-way must not leave a worker behind.
    ~WindowTest() override {
        window.Dlg().RequestStop();
        BoxCloser closer;
        WaitFor([&] { return !window.Dlg().IsWorkerAlive(); }, 60'000);
    }
    CKelvaneWindow& Window() override { return window; }

    // An update on no device, from the updater's own handlers: connect finds
    // nothing, and so gives the device link a time-out of `timeoutMs`; every
    // attempt then fails within it, `attempts` times. Returns once the
    // worker has taken its start time and the timer runs.
    void StartFailingUpdate(int32_t attempts = INT32_MAX, int32_t timeoutMs = 20) {
        if (!initialised) {
            ASSERT_TRUE(window.Dlg().OnInitDialog());
            initialised = true;
        }
        window.Dlg().m_timeout = timeoutMs;
        window.Dlg().m_retryCount = attempts;
        {
            BoxCloser closer; // "Can't find device"
            window.Dlg().OnConnectClicked();
        }
        window.SetStaticText(IDC_ELAPSED, L"--");
        window.Dlg().OnUpdateClicked();
        // The first tick shows no time passed since the start.
        ASSERT_TRUE(WaitFor([&] { return Elapsed() == "00:00"; }));
    }
    // Has it stop before its next attempt, and waits for the worker's end.
    void StopUpdate() {
        window.Dlg().RequestStop();
        ASSERT_TRUE(WaitFor([&] { return !window.Dlg().IsWorkerAlive(); }));
    }

    TestResources resources;
    FakeClock clock;
    CKelvaneWindow window{resources, clock, {"kelvane-updater"}};
    bool initialised = false;
};

// Dialog units to pixels, rounded to the nearest pixel by adding half the divisor before the
// integer division: 7 units at base 6 and divisor 4 give (42 + 2) / 4 = 11 for an exact 10.5. This
// holds for values that are not negative, as in the template.
int Scale(int units, int base, int divisor) {
    return (units * base + divisor / 2) / divisor;
}

// The parameter is the font's point size. There is no ready-made window as in WindowTest, because
// the font must be set before the window is constructed.
class WindowLayoutTest : public ::testing::TestWithParam<int> {};

TEST_P(WindowLayoutTest, FollowsTheTemplateInUnitsOfTheWindowFont) {
    QFont font = QApplication::font();
    font.setPointSize(GetParam());
    const QFont previous = QApplication::font();
    // The font has to be in force while the constructor runs. It is put back right after, so that
    // neither the rest of this test nor later tests run with the changed application font.
    QApplication::setFont(font);
    TestResources resources;
    FakeClock clock;
    CKelvaneWindow window(resources, clock, {"kelvane-updater"});
    QApplication::setFont(previous);

    // Measured from the font the window reports, not from the one requested above, so the expected
    // sizes follow the font the window really uses.
    const QFontMetrics metrics(window.font());
    const int baseX = metrics.averageCharWidth();
    const int baseY = metrics.height();
    const QSize client(Scale(kDialogWidth, baseX, 4), Scale(kDialogHeight, baseY, 8));
    // Size, minimum and maximum being equal is what makes the window fixed: the user cannot resize
    // it.
    EXPECT_EQ(window.size(), client);
    EXPECT_EQ(window.minimumSize(), client);
    EXPECT_EQ(window.maximumSize(), client);

    // The template in dialog units: a horizontal unit is a quarter of the
    // average character width, a vertical unit an eighth of the character height.
    for (const ControlTemplate& control : kControls) {
        SCOPED_TRACE(control.id);
        const DialogRect& r = control.rect;
        const QRect expected(Scale(r.x, baseX, 4), Scale(r.y, baseY, 8), Scale(r.cx, baseX, 4),
                             Scale(r.cy, baseY, 8));
        const QRect actual = window.Control(control.id)->geometry();
        EXPECT_EQ(actual, expected);
        EXPECT_TRUE(QRect(QPoint(0, 0), client).contains(actual));
    }
    // The bottom row lines up and runs left to right without overlap.
    const int row[] = {IDC_CONNECT, IDC_UPDATE, IDC_PROGRESS, IDC_ELAPSED};
    // Starts at 1 because each control is compared with its left neighbour.
    for (size_t i = 1; i < std::size(row); ++i) {
        const QRect left = window.Control(row[i - 1])->geometry();
        const QRect right = window.Control(row[i])->geometry();
        EXPECT_EQ(left.top(), right.top());
        EXPECT_EQ(left.height(), right.height());
        // QRect::right() is the last pixel inside, left + width - 1, so controls that touch still
        // pass: one at 0 with width 50 ends at 49, and its neighbour may start at 50 but not at
        // 49. The same goes for bottom() below.
        EXPECT_LT(left.right(), right.left());
    }
    EXPECT_LT(window.Control(IDC_LOG)->geometry().bottom(),
              window.Control(IDC_CONNECT)->geometry().top());
}

INSTANTIATE_TEST_SUITE_P(FontSizes, WindowLayoutTest, ::testing::Values(8, 9, 16));

TEST_F(WindowTest, OpensAsTheTemplateCreatesIt) {
    EXPECT_EQ(window.windowTitle(), "Updater");
    EXPECT_TRUE(Button(IDC_CONNECT)->isEnabled());
    EXPECT_FALSE(Button(IDC_UPDATE)->isEnabled());
    EXPECT_EQ(Button(IDC_CONNECT)->text(), "Connect");
    EXPECT_EQ(Button(IDC_UPDATE)->text(), "Update");
    for (int id : {IDC_CONNECT, IDC_UPDATE}) {
        EXPECT_FALSE(Button(id)->autoDefault()) << id;
        EXPECT_FALSE(Button(id)->isDefault()) << id;
    }
    EXPECT_EQ(Log()->count(), 0);
    EXPECT_EQ(Log()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(Log()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(Progress()->value(), 0);
    EXPECT_TRUE(Progress()->isTextVisible());
    EXPECT_EQ(Progress()->text(), "0%");
    EXPECT_EQ(Elapsed(), "00:00");
    EXPECT_EQ(qobject_cast<QLabel*>(window.Control(IDC_ELAPSED))->alignment(), Qt::AlignCenter);

    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);

    // Tab goes from "Connect" to "Update" to the log, where a person reads
    // the window; the bar and the time take no focus.
    std::vector<QWidget*> tabStops;
    QWidget* widget = Button(IDC_CONNECT);
    do {
        for (int id : {IDC_LOG, IDC_UPDATE, IDC_PROGRESS, IDC_ELAPSED, IDC_CONNECT}) {
            if (widget == window.Control(id) && (widget->focusPolicy() & Qt::TabFocus)) {
                tabStops.push_back(widget);
            }
        }
        widget = widget->nextInFocusChain();
    } while (widget != Button(IDC_CONNECT));
    EXPECT_EQ(tabStops, (std::vector<QWidget*>{Button(IDC_CONNECT), Button(IDC_UPDATE), Log()}));
    EXPECT_EQ(Progress()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(Log()->accessibleName(), "Log");
    EXPECT_EQ(Progress()->accessibleName(), "Progress");
    EXPECT_EQ(window.Control(IDC_ELAPSED)->accessibleName(), "Elapsed time");
}

// Start-up leaves the focus on "Connect": Space begins, with no mouse.
TEST_F(WindowTest, StartUpPutsTheFocusOnConnect) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTimer::singleShot(0, &window, [&] {
        EXPECT_EQ(QApplication::focusWidget(), Button(IDC_CONNECT));
        window.done(0);
    });
    window.DoModal();
}

// A line wider than the list goes on over more rows of its own item: every
// row fits the list's width, nothing scrolls or is cut, the rows hold the
// whole line, and a screen reader gets it whole. At two font sizes, as the
// window scales with its font.
TEST_F(WindowTest, LongLinesShowWholeWithinTheLogsWidth) {
    const std::wstring words =
        L"Using /dev/hidraw0 (1209:0001, Kelvane virtual device, serial KVSIM0001, at 1-1); 1 "
        L"other with the same IDs is plugged in: give kelvane-cli --device the node or USB "
        L"location of the one to use, or unplug the others, then press Connect again";
    const std::wstring path = L"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/"
                              L"0003:1209:0001.0001/hidraw/hidraw0/device/report_descriptor/"
                              L"0003:1209:0001.0001/hidraw/hidraw0";
    for (int points : {9, 16}) {
        SCOPED_TRACE(points);
        QFont font = QApplication::font();
        font.setPointSize(points);
        CKelvaneWindow scaled(resources, clock, {"kelvane-updater"});
        scaled.setFont(font);
        scaled.show();
        auto* log = qobject_cast<QListWidget*>(scaled.Control(IDC_LOG));
        scaled.AppendLogLine(L"short");
        scaled.AppendLogLine(words);
        scaled.AppendLogLine(path);
        QApplication::processEvents();

        const QFontMetrics metrics = log->fontMetrics();
        ASSERT_EQ(log->count(), 3);
        EXPECT_EQ(log->item(0)->text(), "short");
        for (int i = 1; i < 3; ++i) {
            QListWidgetItem* item = log->item(i);
            const QString line = QString::fromStdWString(i == 1 ? words : path);
            EXPECT_EQ(item->data(Qt::AccessibleTextRole).toString(), line);
            const QStringList rows = item->text().split('\n');
            EXPECT_GE(rows.size(), 2) << "a line wider than the list was not broken";
            QString rejoined;
            for (const QString& row : rows) {
                EXPECT_LE(metrics.horizontalAdvance(row), log->viewport()->width())
                    << row.toStdString();
                const QString text = &row == &rows.front() ? row : row.mid(4);
                rejoined += (rejoined.isEmpty() || i == 2 ? "" : " ") + text;
            }
            EXPECT_EQ(rejoined, line);
            const QRect shown = log->visualItemRect(item);
            EXPECT_LE(shown.width(), log->viewport()->width());
            EXPECT_GE(shown.height(), rows.size() * metrics.lineSpacing());
        }
        EXPECT_EQ(log->horizontalScrollBar()->maximum(), 0);
        EXPECT_EQ(log->currentRow(), 2);
    }
}

// The bar shows its percentage, and the time left once the core knows it;
// a screen reader finds the time left as the bar's description.
TEST_F(WindowTest, BarShowsThePercentageAndTheTimeLeft) {
    window.SetProgressRange(0, 1000);
    window.SetProgressPos(367);
    EXPECT_EQ(Progress()->text(), "36%");
    window.TimeLeft(24'001);
    EXPECT_EQ(Progress()->text(), "36%, 00:25 left");
    EXPECT_EQ(Progress()->toolTip(), "00:25 left");
    EXPECT_EQ(Progress()->accessibleDescription(), "00:25 left");
    window.SetProgressPos(1000);
    window.TimeLeft(std::nullopt);
    EXPECT_EQ(Progress()->text(), "100%");
    EXPECT_EQ(Progress()->accessibleDescription(), "");
}

TEST_F(WindowTest, StartUpLogsTitlesAndSetsTheRangeAndIcons) {
    ASSERT_TRUE(window.Dlg().OnInitDialog());

    const QStringList lines = LogLines();
    // Stops the test before the index size() - 2 below could go negative. Only the last two lines
    // are compared, so start-up may log others before them.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2], "Verify bin file");
    EXPECT_EQ(lines.back(), "Bin verify passed");
    // The newest line is the current one, so the list follows the log as it grows.
    EXPECT_EQ(Log()->currentRow(), Log()->count() - 1);
    EXPECT_EQ(window.windowTitle(), "Tamberlo Updater V1.13");
    EXPECT_EQ(Progress()->minimum(), 0);
    EXPECT_EQ(Progress()->maximum(), 1000);
    EXPECT_EQ(Progress()->value(), 0);
    ASSERT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(window.windowIcon().availableSizes().size(), 4);
    // The buttons are as the template made them, whatever start-up found.
    EXPECT_TRUE(Button(IDC_CONNECT)->isEnabled());
    EXPECT_FALSE(Button(IDC_UPDATE)->isEnabled());
}

TEST_F(WindowTest, ElapsedTimeShowsWholeMinutesAndSecondsAcrossTheTickWrap) {
    struct Case {
        uint32_t start;
        uint32_t now;
        const char* shown;
    };
    const Case cases[] = {
        {0, 59'999, "00:59"},
        {0, 60'000, "01:00"},
        {0, 3'599'999, "59:59"},
        {0, 6'000'000, "100:00"},
        {1000, 1000, "00:00"},
        // Started 500 ms before the 32-bit counter wrapped, read 60.5 s after.
        {0xFFFF'FE0C, 60'500, "01:01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " -> " << c.now);
        clock.now = c.start;
        StartFailingUpdate();
        clock.now = c.now;
        EXPECT_TRUE(WaitFor([&] { return Elapsed() == c.shown; })) << Elapsed().toStdString();
        StopUpdate();
    }
}

TEST_F(WindowTest, TimerTicksShowTheTimeThenHandTheButtonsBackAndStop) {
    clock.now = 0;
    StartFailingUpdate();
    clock.now = 61'000;
    ASSERT_TRUE(WaitFor([&] { return Elapsed() == "01:01"; }));
    EXPECT_FALSE(Button(IDC_CONNECT)->isEnabled());

    // Once the update has ended, the next tick gives "Connect" back.
    StopUpdate();
    ASSERT_TRUE(WaitFor([&] { return Button(IDC_CONNECT)->isEnabled(); }));
    EXPECT_FALSE(Button(IDC_UPDATE)->isEnabled());
    EXPECT_EQ(Elapsed(), "01:01"); // frozen at the last time shown

    // The timer is stopped: no later tick gives "Connect" back or shows a time.
    Button(IDC_CONNECT)->setEnabled(false);
    clock.now = 125'000;
    QTest::qWait(250);
    EXPECT_FALSE(Button(IDC_CONNECT)->isEnabled());
    EXPECT_EQ(Elapsed(), "01:01");
}

// Every way of closing, each refused while an update runs or its worker
// lives (its closing box open), not remembered, and taken once both are over.
TEST_F(WindowTest, CloseAttemptsAreRefusedWhileUpdatingAndWorkAfterwards) {
    struct Way {
        const char* name;
        std::function<void(CKelvaneWindow&)> attempt;
    };
    const Way ways[] = {
        {"Escape", [](CKelvaneWindow& w) { QTest::keyClick(w.Control(IDC_LOG), Qt::Key_Escape); }},
        {"close box", [](CKelvaneWindow& w) { w.close(); }},
        {"Alt+F4", [](CKelvaneWindow& w) { QTest::keyClick(&w, Qt::Key_F4, Qt::AltModifier); }},
        {"Enter on the log",
         [](CKelvaneWindow& w) {
             w.Control(IDC_LOG)->setFocus();
             QTest::keyClick(w.Control(IDC_LOG), Qt::Key_Return);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Show();
        // While the update runs.
        StartFailingUpdate();
        way.attempt(window);
        QTest::qWait(20);
        EXPECT_TRUE(window.isVisible());
        StopUpdate();
        QTest::qWait(20);
        EXPECT_TRUE(window.isVisible()); // the refused attempt was not queued

        // While the worker shows how an update ended, its two attempts failed:
        // it has lowered the flag but lives until the box is closed.
        bool visibleWhileBoxOpen = false;
        {
            BoxCloser closer([&](QMessageBox&) {
                way.attempt(window);
                QTest::qWait(20);
                visibleWhileBoxOpen = window.isVisible();
                return true;
            });
            window.Dlg().m_retryCount = 2;
            window.Dlg().OnUpdateClicked();
            ASSERT_TRUE(WaitFor([&] { return !window.Dlg().IsWorkerAlive(); }));
            ASSERT_EQ(closer.boxes.size(), 1u);
            EXPECT_EQ(closer.boxes[0].text, L"Device erase flash error(1110)");
        }
        EXPECT_TRUE(visibleWhileBoxOpen);
        QTest::qWait(20);
        EXPECT_TRUE(window.isVisible()); // nor this one

        Show(); // active again, as the box took that away
        way.attempt(window);
        EXPECT_TRUE(WaitFor([&] { return !window.isVisible(); }));
    }
}

TEST_F(WindowTest, EnterOnAFocusedButtonPressesItInsteadOfClosing) {
    Show();
    QPushButton* connect = Button(IDC_CONNECT);
    connect->disconnect(); // keep the updater out: only the key's routing is under test
    bool pressed = false;
    QObject::connect(connect, &QPushButton::clicked, [&] { pressed = true; });
    connect->setFocus();
    QTest::keyClick(connect, Qt::Key_Return);
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(window.isVisible());
}

// F1 shows the core's help: the version, the configuration's steps into
// upgrade mode, what the numbers in parentheses are for, and the log's menu.
TEST_F(WindowTest, HelpKeyShowsTheCoresHelp) {
    ASSERT_TRUE(window.Dlg().OnInitDialog());
    Show();
    BoxCloser closer;
    QTest::keyClick(&window, Qt::Key_F1);
    ASSERT_EQ(closer.boxes.size(), 1u);
    EXPECT_EQ(closer.boxes[0].text, window.Dlg().HelpText());
    EXPECT_EQ(closer.boxes[0].caption, L"Kelvane Updater Help");
    EXPECT_EQ(closer.boxes[0].icon, QMessageBox::Information);
    for (const wchar_t* part : {L"3.0.0.10", L"v01.13", L"upgrade mode", L"(1251)", L"Save log"}) {
        EXPECT_NE(closer.boxes[0].text.find(part), std::wstring::npos) << part;
    }
    EXPECT_TRUE(window.isVisible());
}

// A worker thread's calls take effect on the window thread before they
// return, in the order made.
TEST_F(WindowTest, WorkerCallsRunOnTheWindowThreadInOrder) {
    // Long enough that a title cut to a fixed-size buffer on the way in or out would show in the
    // comparison at the end.
    window.SetTitle(std::wstring(300, L'T'));
    std::wstring title;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        window.AppendLogLine(L"first");
        window.AppendLogLine(L"second \u00e9\u4e2d");
        window.SetProgressRange(0, 1000);
        window.SetProgressPos(1500);
        window.EnableButton(IDC_CONNECT, false);
        window.EnableButton(IDC_UPDATE, true);
        window.SetStaticText(IDC_ELAPSED, L"12:34");
        title = window.GetTitle();
        done = true;
    });
    // The worker's calls wait for this thread, so it has to keep its event loop running until they
    // are done. Joining at once would leave both threads waiting for each other. The join after it
    // also makes reading title safe without a lock.
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    worker.join();

    EXPECT_EQ(LogLines(), QStringList({"first", QString::fromStdWString(L"second \u00e9\u4e2d")}));
    EXPECT_EQ(Log()->currentRow(), 1);
    EXPECT_EQ(Progress()->value(), 1000); // above the maximum shows the maximum
    EXPECT_FALSE(Button(IDC_CONNECT)->isEnabled());
    EXPECT_TRUE(Button(IDC_UPDATE)->isEnabled());
    EXPECT_EQ(Elapsed(), "12:34");
    EXPECT_EQ(title, std::wstring(300, L'T'));
}

TEST_F(WindowTest, WorkerBoxIsShownByTheWindowThreadWhileTheTimerTicks) {
    clock.now = 0;
    StartFailingUpdate();
    std::atomic<bool> returned{false};
    bool sawTickWhileOpen = false;
    BoxCloser closer([&](QMessageBox&) {
        EXPECT_FALSE(returned.load());
        clock.now = 61'000;
        sawTickWhileOpen = Elapsed() == "01:01";
        return sawTickWhileOpen;
    });
    std::thread worker([&] {
        window.MessageBox(L"Device erase flash error(1110)", L"Tamberlo Updater V1.13",
                          BoxIcon::Error);
        returned = true;
    });
    EXPECT_TRUE(WaitFor([&] { return returned.load(); }));
    worker.join();
    StopUpdate();

    EXPECT_TRUE(sawTickWhileOpen);
    ASSERT_EQ(closer.boxes.size(), 1u);
    EXPECT_EQ(closer.boxes[0].text, L"Device erase flash error(1110)");
    EXPECT_EQ(closer.boxes[0].caption, L"Tamberlo Updater V1.13");
    EXPECT_EQ(closer.boxes[0].parent, &window);
    EXPECT_EQ(closer.boxes[0].buttons, QMessageBox::Ok);
    EXPECT_EQ(closer.boxes[0].icon, QMessageBox::Critical);
}

// What the user must know (the machine cannot be held awake while the
// firmware is written) is a line of the log, from the worker's thread as from
// any.
TEST_F(WindowTest, NoticesAreLinesOfTheLog) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        window.Notice(L"Sleep and shutdown could not be held off \u00e9");
        done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    worker.join();

    EXPECT_EQ(LogLines(), QStringList{QString::fromStdWString(
                              L"Sleep and shutdown could not be held off \u00e9")});
    EXPECT_EQ(Log()->currentRow(), 0);
}

// The log list's context menu offers "Copy all" and "Save log…": Copy all
// puts every line on the clipboard as shown; a saved log is the kept log's
// format (header, device, timed lines) at a non-ASCII path; a file that
// cannot be written gets a line of its own.
TEST_F(WindowTest, LogMenuCopiesAndSavesTheWholeLog) {
    window.AppendLogLine(L"Verify bin file");
    window.DeviceOpened({.path = "/dev/hidraw1",
                         .location = "1-2",
                         .serial = "KVSIM0002",
                         .product = "Kelvane virtual device",
                         .vendorId = 0x1209,
                         .productId = 0x0001});
    window.AppendLogLine(L"Gr\u00fc\u00dfe \u20ac");

    QStringList offered;
    QApplication::clipboard()->clear();
    // The menu runs its own loop: look for it from there until it shows.
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* menu = window.findChild<QMenu*>(QStringLiteral("logMenu"));
        if (menu == nullptr || !menu->isVisible()) {
            return;
        }
        look.stop();
        for (QAction* action : menu->actions()) {
            offered << action->text();
        }
        menu->actions().front()->trigger();
        menu->close();
    });
    look.start();
    emit Log()->customContextMenuRequested(QPoint(5, 5));
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Copy all"), QStringLiteral("Save log\u2026")}));
    EXPECT_EQ(QApplication::clipboard()->text(),
              QString::fromStdWString(L"Verify bin file\nGr\u00fc\u00dfe \u20ac\n"));

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("kelvane-save-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / u8"Protokoll \u00e4.log";
    const std::u8string name = file.u8string();
    window.SaveLog(std::string(name.begin(), name.end()));
    std::ifstream saved(file, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(saved), {});
    const QRegularExpression format(QRegularExpression::anchoredPattern(
        QString::fromUtf8(std::string("# kelvane-updater ") + kVersion +
                          "\n# System: [^\n]+\n"
                          "# Device: /dev/hidraw1 \\(1209:0001, Kelvane virtual device, serial "
                          "KVSIM0002, at 1-2\\)\n"
                          "[0-9-]{10}T[0-9:]{8}\\.[0-9]{3}Z Verify bin file\n"
                          "[0-9-]{10}T[0-9:]{8}\\.[0-9]{3}Z Gr\xc3\xbc\xc3\x9f"
                          "e \xe2\x82\xac\n")));
    EXPECT_TRUE(format.match(QString::fromUtf8(text)).hasMatch()) << text;

    const std::string missing = (folder / "none" / "x.log").string();
    window.SaveLog(missing);
    ASSERT_EQ(Log()->count(), 3);
    EXPECT_EQ(LogLines()[2].toStdString(),
              "Can't save the log to " + missing +
                  " (No such file or directory): choose a folder you can write to");
    saved.close();
    std::filesystem::remove_all(folder);
}

// The log's menu from the keyboard: Shift+F10 on the log opens it. (The
// menu key's context menu event comes from the display's platform, which
// the offscreen one is not.)
TEST_F(WindowTest, LogMenuOpensWithShiftF10) {
    window.AppendLogLine(L"Verify bin file");
    Show();
    Log()->setFocus();
    bool opened = false;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (auto* menu = window.findChild<QMenu*>(QStringLiteral("logMenu"));
            menu != nullptr && menu->isVisible()) {
            opened = true;
            look.stop();
            menu->close();
        }
    });
    look.start();
    QTimer::singleShot(0, [&] { QTest::keyClick(Log(), Qt::Key_F10, Qt::ShiftModifier); });
    EXPECT_TRUE(WaitFor([&] { return opened; }));
}

// "Save log…" proposes the day's date and the device's serial number (with
// "_" for what a file name cannot hold) as the name, in the user's documents
// folder, or in the home folder when there is none.
TEST_F(WindowTest, SaveLogProposesADatedNameWithTheSerialInTheDocumentsFolder) {
    window.DeviceOpened({.path = "/dev/hidraw1",
                         .location = "1-2",
                         .serial = "KV/SIM 2",
                         .product = "Kelvane virtual device",
                         .vendorId = 0x1209,
                         .productId = 0x0001});
    // What the save dialog shows first, as the menu's second item opens it.
    const auto proposal = [&] {
        QString proposed;
        bool chosen = false;
        QTimer look;
        look.setInterval(10);
        QObject::connect(&look, &QTimer::timeout, [&] {
            // Chosen from the menu's own loop, so that this timer goes on
            // looking while the save dialog runs its loop.
            if (auto* menu = window.findChild<QMenu*>(QStringLiteral("logMenu"));
                !chosen && menu != nullptr && menu->isVisible()) {
                chosen = true;
                QTimer::singleShot(0, menu, [menu] {
                    menu->actions().back()->trigger();
                    menu->close();
                });
                return;
            }
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QFileDialog*>(widget);
                    dialog != nullptr && dialog->isVisible()) {
                    look.stop();
                    proposed = dialog->selectedFiles().value(0);
                    dialog->reject();
                }
            }
        });
        look.start();
        emit Log()->customContextMenuRequested(QPoint(5, 5));
        EXPECT_TRUE(WaitFor([&] { return !proposed.isEmpty(); })) << "no save dialog";
        return proposed;
    };

    const QString name =
        "kelvane-updater-" + QDate::currentDate().toString(Qt::ISODate) + "-KV_SIM_2.log";
    // A home of the test's own, where no user-dirs.dirs moves the documents.
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CONFIG_HOME");
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("kelvane-home-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);
    qputenv("HOME", QByteArray::fromStdString(folder.string()));
    const QString homePath = QString::fromStdString(folder.string());
    EXPECT_EQ(proposal(), homePath + "/" + name);
    std::filesystem::create_directories(folder / "Documents");
    EXPECT_EQ(proposal(), homePath + "/Documents/" + name);
    qputenv("HOME", home);
    if (!config.isEmpty()) {
        qputenv("XDG_CONFIG_HOME", config);
    }
    std::filesystem::remove_all(folder);
}

// When the window is not in front, the end of what it was doing is made
// known: a desktop notification with the box's caption and text, critical
// for a failure. Nothing is sent while the window is in front. Boxes follow
// one another on the one connection, so the third one's arrival says that
// the second sent nothing.
TEST_F(WindowTest, BoxesAreNotifiedToTheDesktopOnlyWhenTheWindowIsNotInFront) {
    const PrivateSystemBus bus(PrivateSystemBus::Kind::WithNotifications);
    const auto notified = [&](size_t count) {
        return WaitFor([&] { return bus.Notifications().size() >= count; }, 30'000);
    };
    BoxCloser closer;
    window.MessageBox(L"Device download data Error(1251)", L"Tamberlo Updater V1.13",
                      BoxIcon::Error);
    ASSERT_TRUE(notified(1));

    Show();
    window.MessageBox(L"shown in front", L"Tamberlo Updater V1.13", BoxIcon::Information);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    window.MessageBox(L"Update complete, new version is FW V01.13", L"Tamberlo Updater V1.13",
                      BoxIcon::Information);
    ASSERT_TRUE(notified(2));

    EXPECT_EQ(bus.Notifications(),
              (std::vector<std::string>{
                  "Kelvane Updater|Tamberlo Updater V1.13|Device download data Error(1251)|2",
                  "Kelvane Updater|Tamberlo Updater V1.13|Update complete, new version is FW "
                  "V01.13|1"}));
    EXPECT_EQ(closer.boxes.size(), 3u);
}

} // namespace
} // namespace kelvane::test
