// What the device link's tests share on either platform: a command report,
// the time a transfer takes against the time it should take, and a command
// that nothing answers.
#pragma once

#include "device/HIDDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace kelvane::test {

// 00 55 4F code, zeros after it.
inline HidReport Command(uint8_t code) {
    return HidReport{0x00, 0x55, 0x4F, code};
}

// How much longer than its due time a wait in the device tests may take
// without a fault: what a loaded machine (the test command runs suites side
// by side on two cores), a sanitizer (ThreadSanitizer alone once added 170 ms
// to a 200 ms wait) or wine (its HID stack answers from other processes) may
// add. It bounds a wait from above only to catch one that is stuck or runs
// to a later deadline, so a test chooses its times such that the wait it
// must not make (to a device's release, to a limit, to an earlier time-out)
// lies beyond the right one plus this slack.
inline constexpr uint32_t kSlackMs = 1500;

inline std::chrono::milliseconds Elapsed(const std::function<void()>& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// A wait that ran its course: not early, and not stuck.
inline void ExpectFullWait(std::chrono::milliseconds elapsed, uint32_t expectedMs) {
    EXPECT_GE(elapsed.count(), expectedMs * 9 / 10);
    EXPECT_LT(elapsed.count(), expectedMs + kSlackMs);
}

// The read of a command that nothing answers waits the whole time-out, fails,
// and leaves the reply cleared.
inline void ExpectUnansweredCommand(CHIDDevice& device, uint32_t timeoutMs) {
    ASSERT_TRUE(device.WriteReport(Command(0xC4)));
    HidReport reply;
    reply.fill(0xEE);
    bool read = true;
    ExpectFullWait(Elapsed([&] { read = device.ReadReport(reply); }), timeoutMs);
    EXPECT_FALSE(read);
    EXPECT_EQ(reply, HidReport{});
}

} // namespace kelvane::test
