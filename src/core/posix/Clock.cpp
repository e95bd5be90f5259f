/*
 * Ticks come from a monotonic clock, so resetting the system's date does not disturb them.
 */
#include "core/Clock.h"

#include <chrono>
#include <thread>

namespace kelvane {

uint32_t SystemClock::TickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Wraps after 2^32 ms, about 49.7 days; unsigned differences stay right across one wrap.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SystemClock::Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace kelvane
