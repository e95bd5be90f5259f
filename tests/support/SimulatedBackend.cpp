// The link's backend over the simulated device: transfers as the platforms'
// backends make them, each wait spent in virtual time.
#include "support/ExchangeSimulation.h"

#include <algorithm>
#include <cerrno>

namespace kelvane::test {

namespace {

// The error that every transfer ends with once the clock has reached the device's unplug time.
constexpr HidTransferError kGone{ENODEV, false, true};

// Turns the device's computed times into waits by moving the clock forward. It must share that
// clock with the device, since Gone and Deliver compare against it, and both objects must outlive
// it.
class SimulatedBackend final : public HidBackend {
public:
    SimulatedBackend(CSimulatedDevice& device, VirtualClock& clock, bool cancels)
        : m_device(device), m_clock(clock), m_cancels(cancels) {}

    void Close() override {}

    bool Open(int32_t vendorId, int32_t productId, const std::function<bool(const HidDeviceInfo&)>&,
              HidReportLengths& lengths, HidDeviceInfo& opened,
              std::optional<HidOpenFailure>&) override {
        lengths = {33, 33};
        opened = {"/dev/hidraw0",
                  "1-1",
                  "SIM0001",
                  "simulated device",
                  static_cast<uint16_t>(vendorId),
                  static_cast<uint16_t>(productId)};
        return true;
    }

    // Offer comes first because it may draw the unplug time that WaitForTake then reads. After a
    // Held result, FinishWrite has to settle the report before the next Write, as Offer asserts
    // that none is pending.
    HidWriteEnd Write(const HidReport& report, uint32_t timeoutMs) override {
        if (m_device.Gone()) {
            return {HidWriteEnd::State::Failed, kGone};
        }
        m_device.Offer(report);
        return WaitForTake(m_clock.now + timeoutMs);
    }

    HidWriteEnd FinishWrite(uint32_t timeoutMs) override {
        return WaitForTake(m_clock.now + timeoutMs);
    }

    std::optional<HidTransferError> Read(HidReport& reply, uint32_t timeoutMs) override {
        const uint64_t deadline = m_clock.now + timeoutMs;
        for (;;) {
            if (m_device.Gone()) {
                return kGone;
            }
            if (const auto queued = m_device.TakeQueued()) {
                reply = *queued;
                return std::nullopt;
            }
            // TakeQueued has just removed the arrivals that were due, so the next event lies ahead
            // and each pass advances the clock. With now 100, a time-out of 50 and a reply due at
            // 130, the clock jumps to 130 and the next pass returns the reply. One due exactly at
            // 150 is still read.
            const uint64_t next = std::min(m_device.NextArrival(), m_device.UnplugAt());
            if (next > deadline) {
                m_clock.now = deadline;
                return TimeOut();
            }
            m_clock.now = std::max(m_clock.now, next);
        }
    }

private:
    // The offered report: taken by the deadline, withdrawn (or held) at it,
    // or lost with the device.
    HidWriteEnd WaitForTake(uint64_t deadline) {
        const uint64_t takeAt = m_device.OfferedTakeAt();
        // A tie goes to the unplug: with both at 50, the write fails and the model never sees the
        // report.
        if (m_device.UnplugAt() <= std::min(takeAt, deadline)) {
            m_clock.now = std::max(m_clock.now, m_device.UnplugAt());
            m_device.Cancel();
            return {HidWriteEnd::State::Failed, kGone};
        }
        if (takeAt <= deadline) {
            // The host may have slept past takeAt before calling FinishWrite, and max keeps the
            // clock from running back.
            m_clock.now = std::max(m_clock.now, takeAt);
            m_device.Commit();
            return {HidWriteEnd::State::Written};
        }
        m_clock.now = deadline;
        if (m_cancels) {
            m_device.Cancel();
            return {HidWriteEnd::State::Failed, TimeOut()};
        }
        // The offer stays pending in the device, so a later FinishWrite can still see it taken.
        return {HidWriteEnd::State::Held, TimeOut()};
    }

    CSimulatedDevice& m_device;
    VirtualClock& m_clock;
    bool m_cancels;
};

} // namespace

std::unique_ptr<HidBackend> MakeSimulatedBackend(CSimulatedDevice& device, VirtualClock& clock,
                                                 bool cancels) {
    return std::make_unique<SimulatedBackend>(device, clock, cancels);
}

} // namespace kelvane::test
