// The exchange with the device over every timing: one run is a connect and an
// update of a small random image through the real device link and protocol,
// against the simulated device (SimulatedDevice.h) in virtual time, every
// report meeting a fault drawn from the run's draws. After each run the
// invariants are checked: "Update complete" means the flash holds the image;
// a failure ends with its closing line and sends nothing of a later step; the
// run ends within a bound of virtual time; every line is one of the
// updater's own.
#pragma once

#include "device/HidBackend.h"
#include "support/SimulatedDevice.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kelvane::test {

// Where a run's choices come from: a generator seeded per run, or a fuzzer's bytes.
class Draws {
public:
    virtual ~Draws() = default;
    virtual uint64_t Next() = 0; // 64 bits
    // 0 to n - 1.
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(((Next() >> 32) * n) >> 32); }
    bool OneIn(uint32_t n) { return Below(n) == 0; }
};

// splitmix64: the same runs from the same seed on every machine.
class SeededDraws final : public Draws {
public:
    explicit SeededDraws(uint64_t seed) : m_state(seed) {}
    uint64_t Next() override {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    uint64_t m_state;
};

// Which devices the runs meet.
enum class Reach {
    // Each report answered at most once and within twice the time-out of
    // being taken, in any order: every invariant must hold.
    WithinBound,
    // Replies later than that, and second replies that come late too.
    BeyondBound,
};

// The image a run writes.
enum class ImageSize {
    Small,   // one or two sections of up to 200 bytes each: many runs a second
    Shipped, // one section of 0x40000 bytes, 16,384 data reports
};

struct RunVerdict {
    std::string violation;  // empty when every invariant held
    bool completed = false; // the update reported success
    bool flashMatches = false;
    uint64_t virtualMs = 0;
    size_t reports = 0; // handed to the system
};

// The link's backend over the simulated device. `cancels`: the system
// withdraws a write it still holds at the write's time-out (as Windows'
// cancellation does) instead of sending it later (as hidraw does).
std::unique_ptr<HidBackend> MakeSimulatedBackend(CSimulatedDevice& device, VirtualClock& clock,
                                                 bool cancels);

RunVerdict RunSchedule(Draws& draws, Reach reach, ImageSize size = ImageSize::Small);

} // namespace kelvane::test
