// The application asked to quit while an update runs: the window must neither
// close under the worker nor wait for a worker that waits for it. Each test
// goes through the real modal run (DoModal) against the in-process virtual
// device.
#include "UiTestSupport.h"
#include "sim/DeviceModel.h"
#include "sim/VirtualDevice.h"
#include "support/TestDevice.h"
#include "support/TestResources.h"
#include "ui/KelvaneWindow.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvane::test {
namespace {

using ui::CKelvaneWindow;

// Ends the process with a message if it is not destroyed in time: a deadlock
// on the window thread would otherwise hold the test until ctest gives up.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, const char* what)
        : m_thread([this, limit, what] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                  std::fprintf(stderr, "Still waiting after %lld s: %s\n",
                               static_cast<long long>(limit.count()), what);
                  std::_Exit(EXIT_FAILURE);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

// The device model on the virtual device, and a window over it.
struct Rig {
    sim::CDeviceModel model{DeviceOf(SmallLayout())};
    sim::CVirtualDevice device{std::vector<sim::CDeviceModel*>{&model}};
    TestResources resources{SmallLayout()};
    HeldClock clock;
    std::unique_ptr<CKelvaneWindow> window = std::make_unique<CKelvaneWindow>(
        resources, clock, std::vector<std::string>{"kelvane-updater"});
};

class WindowQuitTest : public WindowFixture {
protected:
    ~WindowQuitTest() override {
        EndRig();
        // An exit stays in force until the application's own loop runs; run
        // it once so that the tests after this one get working event loops.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
    CKelvaneWindow& Window() override { return *rig->window; }

    // A test that failed half-way must not leave the worker waiting.
    void EndRig() {
        if (rig && rig->window) {
            rig->clock.released = true;
            BoxCloser closer;
            WaitFor([&] { return !rig->window->Dlg().IsWorkerAlive(); }, 60'000);
        }
        rig.reset();
    }

    void Click(int id) { QTest::mouseClick(Button(id), Qt::LeftButton); }
    // From inside the modal run: connect, update, and wait until every report
    // is acknowledged and the worker sits in its closing pause.
    void StartAnUpdate() {
        Click(IDC_CONNECT);
        ASSERT_TRUE(Button(IDC_UPDATE)->isEnabled());
        Click(IDC_UPDATE);
        ASSERT_TRUE(WaitFor([&] { return rig->clock.sleeping.load(); }, 120'000));
    }

    std::unique_ptr<Rig> rig = std::make_unique<Rig>();
};

// QCoreApplication::exit() ends every event loop, the modal run included,
// whatever the close guard says. The worker still has its closing line and
// box to show through the window thread; destroying the window must serve
// them and then join the worker, not join a worker that waits for it.
TEST_F(WindowQuitTest, ExitDuringAnUpdateLetsTheWorkerFinishBeforeTheWindowGoes) {
    bool started = false;
    QTimer::singleShot(0, [&] {
        StartAnUpdate();
        started = !HasFatalFailure();
        QCoreApplication::exit(0);
        rig->clock.released = true;
    });
    rig->window->DoModal();
    ASSERT_TRUE(started);
    // Its next window call waits for this thread, which has left the modal run.
    EXPECT_TRUE(rig->window->Dlg().IsWorkerAlive());

    {
        const Watchdog watchdog(std::chrono::seconds(60),
                                "destroying the window after an exit during an update");
        rig->window.reset();
    }

    EXPECT_EQ(rig->model.Flash(), SmallLayoutFlash());
    const std::vector<HidReport> received = rig->model.Received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back()[3], sim::kEnd);
}

// A request to quit that goes through the windows (QCoreApplication::quit(),
// or the Quit event that the end of a desktop session delivers) is refused
// like any close attempt while the update runs: the update completes, with
// "Connect" back while its box is still open, and the window stays open.
TEST_F(WindowQuitTest, QuitRequestsDuringAnUpdateAreRefusedAndTheUpdateCompletes) {
    struct Way {
        const char* name;
        void (*ask)();
    };
    const Way ways[] = {
        {"QCoreApplication::quit()", [] { QCoreApplication::quit(); }},
        {"Quit event",
         [] {
             QEvent quit(QEvent::Quit);
             QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        EndRig();
        rig = std::make_unique<Rig>();
        bool connectBackWhileBoxOpen = false;
        int polls = 0;
        BoxCloser closer([&](QMessageBox&) {
            connectBackWhileBoxOpen = Button(IDC_CONNECT)->isEnabled();
            return connectBackWhileBoxOpen || ++polls > 400; // 2 s of polls
        });
        bool openWhileUpdating = false;
        bool openAfterwards = false;
        QTimer::singleShot(0, [&] {
            [&] {
                StartAnUpdate();
                way.ask();
                QTest::qWait(50);
                openWhileUpdating = rig->window->isVisible();
                rig->clock.released = true;
                ASSERT_TRUE(WaitFor([&] { return !rig->window->Dlg().IsWorkerAlive(); }));
                QTest::qWait(50);
                openAfterwards = rig->window->isVisible();
            }();
            rig->clock.released = true;
            WaitFor([&] { return !rig->window->Dlg().IsWorkerAlive(); });
            rig->window->reject(); // the user closes it
        });
        rig->window->DoModal();

        EXPECT_TRUE(openWhileUpdating);
        EXPECT_TRUE(openAfterwards);
        EXPECT_TRUE(connectBackWhileBoxOpen);
        ASSERT_EQ(closer.boxes.size(), 1u);
        EXPECT_EQ(closer.boxes[0].text, L"Update complete, new version is FW V01.13");
        EXPECT_EQ(LogLines().back(), "Update complete, new version is FW v01.13");
        EXPECT_EQ(rig->model.Flash(), SmallLayoutFlash());
    }
}

} // namespace
} // namespace kelvane::test
