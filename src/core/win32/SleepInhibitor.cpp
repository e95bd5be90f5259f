#include "core/SleepInhibitor.h"

#include <windows.h>

namespace kelvane {

// Windows shows no reason for staying awake; why is the window's, for
// holding off shutdown.
CSleepInhibitor::CSleepInhibitor(const std::wstring&) {
    const EXECUTION_STATE before = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    if (before == 0) {
        m_failure = L"Windows did not take the thread's execution state";
        return;
    }
    m_hold = before;
    m_held = true;
}

CSleepInhibitor::~CSleepInhibitor() {
    if (m_held) {
        // The thread's state as it was; with ES_CONTINUOUS, so that it
        // replaces ours rather than adding to it once.
        SetThreadExecutionState(static_cast<EXECUTION_STATE>(m_hold) | ES_CONTINUOUS);
    }
}

} // namespace kelvane
