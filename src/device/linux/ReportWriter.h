// Writes reports to a hidraw node on a thread of its own. hidraw's write()
// sends the report through the USB stack before it returns, although poll()
// said writable, and can block for the kernel's own USB time-out (about 5 s)
// whatever ours is. Here the caller waits only until its deadline; a write
// the kernel still holds then finishes on the thread, from its own copy of
// the report, and the next write waits for it.
//
// One caller thread at a time (the device link's). The hand-over costs no
// lock: the caller fills the job and bumps a counter that the thread sleeps
// on; the thread bumps another when the write has ended and wakes the caller
// only if it sleeps on that one.
#pragma once

#include "device/HIDDevice.h"
#include "device/linux/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace kelvane {

class CReportWriter {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    enum class Outcome {
        Written,  // the report went out (by the earlier write it waited for, from WaitForEarlier)
        Free,     // from WaitForEarlier: nothing in the way, post it
        TimedOut, // the deadline came first
        Refused,  // the node refused the write (an error other than "try again")
    };

    CReportWriter() = default;
    // Waits for a write the kernel still holds: it returns within the
    // kernel's own time-out.
    ~CReportWriter();
    CReportWriter(const CReportWriter&) = delete;
    CReportWriter& operator=(const CReportWriter&) = delete;

    // Waits until no earlier write is in the kernel. Written when that write
    // (or the last one) was given up by its caller yet went out afterwards
    // with the same bytes to the same node (`node` tells nodes apart): a retry
    // of a report that was sent after all is not sent a second time. Free
    // when the report is still to be posted; TimedOut when the earlier write
    // outlasted the deadline.
    Outcome WaitForEarlier(uint64_t node, const HidReport& report, Deadline deadline);
    // Hands a copy of the report to the thread, which writes it to fd once
    // (a write that the node answers with "try again" is retried until the
    // deadline). Only after WaitForEarlier said Free.
    void Post(std::shared_ptr<const UniqueFd> fd, uint64_t node, const HidReport& report,
              Deadline deadline);
    // The outcome of the posted write, waiting for it until the deadline;
    // TimedOut leaves it to finish without the caller.
    Outcome Finish(Deadline deadline);

private:
    struct Job {
        std::shared_ptr<const UniqueFd> fd; // taken by the thread for the write
        uint64_t node = 0;
        HidReport report{};
        Deadline deadline{};
    };

    void Run();
    // Until m_ended reaches `job` or the deadline; false on the deadline.
    bool WaitEnded(uint32_t job, Deadline deadline);
    static Outcome WriteOnce(int fd, const HidReport& report, Deadline deadline);

    // The caller's side. The job belongs to the thread from its posting
    // until m_ended reaches its number.
    Job m_job;
    uint32_t m_givenUp = 0; // the number of the last job whose caller stopped waiting
    std::thread m_thread;   // started with the first post

    std::atomic<uint32_t> m_posted{0}; // number of the last job posted; the thread sleeps on it
    std::atomic<uint32_t> m_ended{0};  // number of the last job ended; callers sleep on it
    std::atomic<bool> m_callerSleeps{false};
    std::atomic<bool> m_stop{false};
    Outcome m_outcome = Outcome::TimedOut; // of job m_ended, written before m_ended
};

} // namespace kelvane
