/*
 * Plays the device's side of an exchange by computing times instead of waiting. Offer fixes when a
 * report is taken, Commit has the model carry it out and schedules the reply, and TakeQueued moves
 * the replies that are due into the host's bounded queue. The busy time carries over from one
 * report to the next, and the unplug time cuts off whatever would happen from then on. An offer
 * must be committed or cancelled before the next one.
 */
#include "support/SimulatedDevice.h"

#include <algorithm>
#include <cassert>

namespace kelvane::test {

namespace {

constexpr uint8_t kGarbage = 0xA5;

HidReport Refusal(const HidReport& report) {
    return HidReport{0x00, 0x55, 0x49, static_cast<uint8_t>(report[3] + 0x20), 0x00};
}

} // namespace

CSimulatedDevice::CSimulatedDevice(VirtualClock& clock, sim::CDeviceModel& model,
                                   DeviceTraits traits, Fates fates)
    : m_clock(clock), m_model(model), m_traits(traits), m_fates(std::move(fates)) {}

uint64_t CSimulatedDevice::Offer(const HidReport& report) {
    assert(!m_offered && "the host hands over one report at a time");
    const ReportFate fate = m_fates(report);
    // The first unplug drawn stands; later fates cannot move it.
    if (fate.unplugAfterMs && m_unplugAt == kNever) {
        m_unplugAt = m_clock.now + *fate.unplugAfterMs;
    }
    uint64_t takeAt = m_clock.now + fate.holdMs;
    // With now 100, a hold of 20 and the device busy until 150, the take time is 150 without
    // buffering and 120 with it.
    if (!m_traits.buffers) {
        takeAt = std::max(takeAt, m_freeAt);
    }
    m_offers.push_back(report);
    m_offered = Pending{report, fate, takeAt};
    return takeAt;
}

void CSimulatedDevice::Cancel() {
    m_offered.reset();
}

// Needs a pending offer.
void CSimulatedDevice::Commit() {
    const Pending offer = *m_offered;
    m_offered.reset();
    const ReportFate& fate = offer.fate;
    // A buffered report taken at 120 while the device is busy until 150 is carried out at 150; 30
    // ms of busy time then make it free at 180.
    const uint64_t carriedOutAt = std::max(offer.takeAt, m_freeAt);
    m_freeAt = carriedOutAt + fate.busyMs;
    if (carriedOutAt >= m_unplugAt) {
        return;
    }
    std::optional<HidReport> reply;
    if (fate.answer == ReportFate::Answer::Refuse) {
        reply = Refusal(offer.report);
    } else {
        // The model runs even when the reply is to be lost or garbled, so its state moves on
        // regardless.
        reply = m_model.Receive(offer.report).reply;
    }
    if (!reply || fate.answer == ReportFate::Answer::Lose) {
        return;
    }
    if (fate.answer == ReportFate::Answer::Garble) {
        reply->fill(kGarbage);
        (*reply)[0] = 0x00;
    }
    // The bound counts from the take, not from the carrying out. The kNever case is kept apart
    // because adding to it would wrap.
    const uint64_t latest =
        m_traits.latestReplyMs == kNever ? kNever : offer.takeAt + m_traits.latestReplyMs;
    const uint64_t at = std::min(carriedOutAt + fate.latencyMs, latest);
    Arrive(at, *reply);
    if (fate.againAfterMs) {
        Arrive(std::min(at + *fate.againAfterMs, latest), *reply);
    }
}

void CSimulatedDevice::Arrive(uint64_t at, const HidReport& reply) {
    if (at >= m_unplugAt) {
        return;
    }
    // upper_bound places a reply after those due at the same time, so ties keep their order.
    const auto later = std::upper_bound(m_arrivals.begin(), m_arrivals.end(), at,
                                        [](uint64_t t, const Arrival& a) { return t < a.at; });
    m_arrivals.insert(later, Arrival{at, reply});
}

void CSimulatedDevice::Deliver() {
    auto due = m_arrivals.begin();
    for (; due != m_arrivals.end() && due->at <= m_clock.now; ++due) {
        // A reply that finds the queue full is dropped for good, as the erase below removes it
        // too.
        if (m_queue.size() < m_traits.queueCapacity) {
            m_queue.push_back(due->reply);
        }
    }
    m_arrivals.erase(m_arrivals.begin(), due);
}

std::optional<HidReport> CSimulatedDevice::TakeQueued() {
    Deliver();
    if (Gone() || m_queue.empty()) {
        return std::nullopt;
    }
    HidReport reply = m_queue.front();
    m_queue.pop_front();
    return reply;
}

uint64_t CSimulatedDevice::NextArrival() const {
    return m_arrivals.empty() ? kNever : m_arrivals.front().at;
}

} // namespace kelvane::test
