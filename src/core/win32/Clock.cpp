/*
 * Takes time from Windows; the millisecond count wraps after about 49.7 days.
 */
#include "core/Clock.h"

#include <windows.h>

namespace kelvane {

uint32_t SystemClock::TickCount() {
    return GetTickCount();
}

void SystemClock::Sleep(uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

} // namespace kelvane
