// The device of the exchange's simulation, in virtual time: it takes each
// report the host hands it when it is ready to, has the device model carry it
// out, and queues the reply for the host as hidraw does, each report with the
// timing and the fault that the schedule draws for it. Nothing waits for
// real: time moves only when the host waits (SimulatedBackend) or sleeps.
#pragma once

#include "core/Clock.h"
#include "device/HIDDevice.h"
#include "sim/DeviceModel.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace kelvane::test {

inline constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// Virtual milliseconds since the run began.
class VirtualClock final : public Clock {
public:
    uint32_t TickCount() override { return static_cast<uint32_t>(now); }
    void Sleep(uint32_t milliseconds) override { now += milliseconds; }

    uint64_t now = 0;
};

// What the device does with one report.
struct ReportFate {
    enum class Answer {
        Normal, // carries it out and answers
        Refuse, // answers the refusal code and does not carry it out
        Lose,   // carries it out; the reply is lost on the way
        Garble, // carries it out; the reply arrives garbled
    };
    uint32_t holdMs = 0;    // the host's write is held that long before the device takes it
    uint32_t latencyMs = 0; // from carrying it out to the reply reaching the host
    uint32_t busyMs = 0;    // after carrying it out, no further report is carried out for that long
    Answer answer = Answer::Normal;
    std::optional<uint32_t> againAfterMs; // the same reply once more, that long after the first
    std::optional<uint32_t>
        unplugAfterMs; // the device goes away that long after the report is handed
};

struct DeviceTraits {
    // A busy device keeps the reports that come meanwhile and carries them
    // out in order; otherwise the host's write is held until it is free.
    bool buffers = false;
    // Replies reach the host at most this long after the device took the
    // report, however late the fate says (a device within the link's bound).
    uint64_t latestReplyMs = kNever;
    // How many input reports the host's queue holds; a report beyond is lost.
    size_t queueCapacity = 64;
};

class CSimulatedDevice {
public:
    using Fates = std::function<ReportFate(const HidReport&)>;

    CSimulatedDevice(VirtualClock& clock, sim::CDeviceModel& model, DeviceTraits traits,
                     Fates fates);

    // The host hands a report to the system now: when the device takes it.
    // It stays offered until the host commits or cancels it.
    uint64_t Offer(const HidReport& report);
    // The offered report went out: the device takes it at the time Offer gave.
    void Commit();
    // The system withdrew the offered report before the device took it.
    void Cancel();
    bool Offering() const { return m_offered.has_value(); }
    uint64_t OfferedTakeAt() const { return m_offered ? m_offered->takeAt : kNever; }

    uint64_t UnplugAt() const { return m_unplugAt; }
    bool Gone() const { return m_clock.now >= m_unplugAt; }
    // The first report queued for the host by now.
    std::optional<HidReport> TakeQueued();
    // When the next reply reaches the host's queue; kNever when none is on its way.
    uint64_t NextArrival() const;

    // Every report the host handed over, in order, taken or not.
    const std::vector<HidReport>& Handed() const { return m_offers; }

private:
    struct Pending {
        HidReport report;
        ReportFate fate;
        uint64_t takeAt;
    };
    struct Arrival {
        uint64_t at;
        HidReport reply;
    };

    void Arrive(uint64_t at, const HidReport& reply);
    void Deliver();

    VirtualClock& m_clock;
    sim::CDeviceModel& m_model;
    DeviceTraits m_traits;
    Fates m_fates;
    std::optional<Pending> m_offered;
    std::vector<HidReport> m_offers;
    std::vector<Arrival> m_arrivals; // by time
    std::deque<HidReport> m_queue;
    uint64_t m_freeAt = 0;
    uint64_t m_unplugAt = kNever;
};

} // namespace kelvane::test
