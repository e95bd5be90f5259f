#pragma once

#include "core/Clock.h"

namespace kelvane::bench {

// The real tick count without the closing pause: the pause is not the
// host's work, and 3 s would hide what is being measured.
class NoPauseClock final : public Clock {
public:
    uint32_t TickCount() override { return m_system.TickCount(); }
    void Sleep(uint32_t) override {}

private:
    SystemClock m_system;
};

} // namespace kelvane::bench
