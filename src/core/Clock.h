#pragma once

#include <cstdint>

namespace kelvane {

// The millisecond tick count and sleep of the platform; tests use a fake so
// that nothing waits for real seconds.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start, wrapping at 2^32.
    virtual uint32_t TickCount() = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;
};

// The platform's own tick count and sleep.
class SystemClock final : public Clock {
public:
    uint32_t TickCount() override;
    void Sleep(uint32_t milliseconds) override;
};

} // namespace kelvane
