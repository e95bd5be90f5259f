// A worker thread that cannot be started must not leave the window locked:
// this executable makes thread creation fail on demand by standing in for
// pthread_create, which std::thread calls.
#include "app/KelvaneDlg.h"
#include "support/FakeClock.h"
#include "support/RecordingWindow.h"
#include "support/TestResources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

namespace {

std::atomic<bool> g_refuseThreads{false};

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
    if (g_refuseThreads) {
        // pthread_create hands its error back as the return value, not through errno; std::thread
        // turns any nonzero value into a std::system_error.
        return EAGAIN;
    }
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT skips this definition and finds the library's own; calling pthread_create by name
    // here would recurse. The static keeps the lookup to one.
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return real(thread, attributes, start, argument);
}

namespace kelvane {
namespace {

TEST(OnUpdateClicked, ThreadThatCannotStartGivesConnectBackAndLetsTheWindowClose) {
    test::RecordingWindow window;
    test::TestResources resources;
    test::FakeClock clock;
    CKelvaneDlg dlg(window, resources, clock, {"kelvane"});
    ASSERT_TRUE(dlg.OnInitDialog());
    window.events.clear();

    g_refuseThreads = true;
    dlg.OnUpdateClicked();
    g_refuseThreads = false;

    EXPECT_FALSE(dlg.IsWorkerAlive());
    EXPECT_TRUE(dlg.CanClose());
    EXPECT_EQ(dlg.m_protocolResult, ProtocolResult::UpdateFailed);
    ASSERT_EQ(window.events.size(), 4u);
    EXPECT_EQ(window.events[0], L"disable:1006");
    EXPECT_EQ(window.events[1], L"disable:1003");
    EXPECT_TRUE(window.events[2].starts_with(L"log:Can't start the update ("))
        << WideToUtf8(window.events[2]);
    EXPECT_EQ(window.events[3], L"enable:1006");
    EXPECT_EQ(window.buttons[IDC_UPDATE], false);
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_FALSE(window.timerRunning);

    // Nothing was left of the thread: the next press starts a worker as
    // ever (stopped at once here, there being no device), which ends.
    window.onWriting = [&](bool writing) {
        if (writing) {
            dlg.RequestStop();
        }
    };
    dlg.OnUpdateClicked();
    window.WaitForWorkerEnd();
    EXPECT_FALSE(dlg.IsWorkerAlive());
    EXPECT_EQ(window.log.back(), L"Update stopped as asked, after the report in flight: the "
                                 L"device stays in upgrade mode without complete firmware, run the "
                                 L"update again");
}

} // namespace
} // namespace kelvane
