#pragma once

#include "core/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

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

// A fake clock whose closing pause holds the worker until the test lets it
// go, so the test can act while the update is still running.
class HeldClock : public FakeClock {
public:
    void Sleep(uint32_t milliseconds) override {
        sleeping = true;
        while (!released) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FakeClock::Sleep(milliseconds);
    }
    std::atomic<bool> sleeping{false};
    std::atomic<bool> released{false};
};

} // namespace kelvane::test
