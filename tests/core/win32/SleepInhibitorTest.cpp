// The thread's execution state while the inhibitor lives, and after.
#include "core/SleepInhibitor.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace kelvane::test {
namespace {

// The thread's state, unchanged: a call without ES_CONTINUOUS only
// reports it (and resets the idle timer once).
EXECUTION_STATE ThreadState() {
    return SetThreadExecutionState(0);
}

TEST(SleepInhibitor, KeepsTheSystemAwakeWhileItLivesThenGivesTheStateBack) {
    // A known state to come back to.
    ASSERT_NE(SetThreadExecutionState(ES_CONTINUOUS), 0u);
    {
        const CSleepInhibitor inhibitor(L"Writing the Tamberlo's firmware");
        EXPECT_EQ(inhibitor.Failure(), L"");
        EXPECT_EQ(ThreadState(), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    }
    EXPECT_EQ(ThreadState(), ES_CONTINUOUS);
}

} // namespace
} // namespace kelvane::test
