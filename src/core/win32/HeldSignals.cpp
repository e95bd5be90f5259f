#include "core/HeldSignals.h"

#include <windows.h>

#include <atomic>

namespace kelvane {

namespace {

std::atomic<int> g_count{0};

// Ctrl+C and Ctrl+Break are held; closing the console, logging off and shutting
// down end the process whatever a handler answers, so they are left alone.
BOOL WINAPI CountOne(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    g_count.fetch_add(1);
    return TRUE;
}

} // namespace

CHeldSignals::CHeldSignals() {
    g_count = 0;
    SetConsoleCtrlHandler(CountOne, TRUE);
}

CHeldSignals::~CHeldSignals() {
    SetConsoleCtrlHandler(CountOne, FALSE);
}

int CHeldSignals::Count() const {
    return g_count.load();
}

} // namespace kelvane
