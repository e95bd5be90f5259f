#pragma once

#include "core/Clock.h"

#include <atomic>
#include <cstdint>

namespace kelvane::test {

// Time moves only when a test (or a Sleep) moves it, so nothing waits for real.
class FakeClock : public Clock {
public:
    explicit FakeClock(uint32_t start = 0) : now(start) {}
    uint32_t TickCount() override { return now.load(); }
    void Sleep(uint32_t milliseconds) override {
        slept += milliseconds;
        now += milliseconds;
    }
    void Advance(uint32_t milliseconds) { now += milliseconds; }

    std::atomic<uint32_t> now;
    std::atomic<uint64_t> slept{0};
};

} // namespace kelvane::test
