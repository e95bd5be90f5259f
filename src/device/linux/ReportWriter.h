// Writes reports to a hidraw node on a thread of its own. hidraw's write()
// sends the report through the USB stack before it returns, although poll()
// said writable, and can block for the kernel's own USB time-out (about 5 s)
// whatever ours is. Here the caller waits only until its deadline; a write
// the kernel still holds then finishes on the thread, from its own copy of
// the report, and the caller may wait for it again.
//
// One caller thread at a time (the device link's). The caller posts a job
// and the thread announces its end, each under the one mutex with a
// condition variable of its own.
#pragma once

#include "device/HIDDevice.h"
#include "device/linux/UniqueFd.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvane {

class CReportWriter {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    enum class Outcome {
        Written,  // the report went out
        Held,     // from Finish: the deadline came while the kernel still holds the write
        TimedOut, // the node would not take the report by the job's deadline: it never went out
        Refused,  // the node refused the write (an error other than "try again")
    };
    struct Result {
        Outcome outcome = Outcome::Held;
        int error = 0; // errno of a refused write
    };

    CReportWriter() = default;
    // Waits for a write the kernel still holds: it returns within the
    // kernel's own time-out.
    ~CReportWriter();
    CReportWriter(const CReportWriter&) = delete;
    CReportWriter& operator=(const CReportWriter&) = delete;

    // Until the last write posted has ended (a node opened before may still
    // hold one), or the deadline; false on the deadline.
    bool WaitIdle(Deadline deadline);
    // Hands a copy of the report to the thread, which writes it to fd once;
    // a write that the node answers with "try again" is tried again until
    // the deadline. Only once WaitIdle said so.
    void Post(std::shared_ptr<const UniqueFd> fd, const HidReport& report, Deadline deadline);
    // The outcome of the last write posted, waiting for it until the
    // deadline; Held leaves it to finish without the caller.
    Result Finish(Deadline deadline);

private:
    struct Job {
        std::shared_ptr<const UniqueFd> fd; // taken by the thread for the write
        HidReport report{};
        Deadline deadline{};
    };

    void Run();
    static Result WriteOnce(int fd, const HidReport& report, Deadline deadline);

    std::thread m_thread; // the caller's alone; started with the first post

    std::mutex m_mutex;
    std::condition_variable m_posted; // the thread waits on it for a job or the stop
    std::condition_variable m_ended;  // a caller waits on it for the job's end
    // Guarded by m_mutex.
    Job m_job;
    uint64_t m_postedJob = 0; // number of the last job posted
    uint64_t m_endedJob = 0;  // number of the last job ended
    Result m_result;          // of job m_endedJob
    bool m_stop = false;
};

} // namespace kelvane
