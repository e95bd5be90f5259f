#include "device/linux/ReportWriter.h"

#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

namespace kelvane {

namespace {

using SteadyTime = std::chrono::steady_clock;

// Sleeps while *word holds `value`, at most until the deadline (steady_clock
// is CLOCK_MONOTONIC, which FUTEX_WAIT_BITSET measures absolute time in).
void FutexWait(std::atomic<uint32_t>& word, uint32_t value, const timespec* until) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, value,
              until, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void FutexWakeAll(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
              nullptr, 0);
}

timespec ToTimespec(CReportWriter::Deadline deadline) {
    const auto since = deadline.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    return {static_cast<time_t>(seconds.count()),
            static_cast<long>(std::chrono::nanoseconds(since - seconds).count())};
}

// Waits until the node takes a write again; false when the deadline came first.
bool WaitWritable(int fd, CReportWriter::Deadline deadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyTime::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, POLLOUT, 0};
        const int ready =
            ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return true; // the write says what is wrong, if anything
        }
    }
}

} // namespace

CReportWriter::~CReportWriter() {
    if (!m_thread.joinable()) {
        return;
    }
    m_stop = true;
    m_posted.fetch_add(1); // a new value, so that the thread cannot sleep on through the stop
    FutexWakeAll(m_posted);
    m_thread.join();
}

CReportWriter::Outcome CReportWriter::WaitForEarlier(uint64_t node, const HidReport& report,
                                                     Deadline deadline) {
    const uint32_t last = m_posted.load(std::memory_order_relaxed);
    if (!WaitEnded(last, deadline)) {
        return Outcome::TimedOut;
    }
    // An earlier write counts for one later call at most.
    const bool sentAfterAll = std::exchange(m_givenUp, 0) == last && last != 0 &&
                              m_outcome == Outcome::Written && m_job.node == node &&
                              m_job.report == report;
    return sentAfterAll ? Outcome::Written : Outcome::Free;
}

void CReportWriter::Post(std::shared_ptr<const UniqueFd> fd, uint64_t node, const HidReport& report,
                         Deadline deadline) {
    m_job = Job{std::move(fd), node, report, deadline};
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { Run(); });
    }
    m_posted.fetch_add(1, std::memory_order_release);
    FutexWakeAll(m_posted);
}

CReportWriter::Outcome CReportWriter::Finish(Deadline deadline) {
    const uint32_t job = m_posted.load(std::memory_order_relaxed);
    if (!WaitEnded(job, deadline)) {
        m_givenUp = job;
        return Outcome::TimedOut;
    }
    return m_outcome;
}

bool CReportWriter::WaitEnded(uint32_t job, Deadline deadline) {
    const timespec until = ToTimespec(deadline);
    uint32_t ended = m_ended.load(std::memory_order_acquire);
    while (ended != job) {
        if (SteadyTime::now() >= deadline) {
            return false;
        }
        // Announce the sleep, then look again: either the thread sees the
        // announcement and wakes us, or we see its count (both sequentially
        // consistent).
        m_callerSleeps.store(true);
        if (m_ended.load() == ended) {
            FutexWait(m_ended, ended, &until);
        }
        m_callerSleeps.store(false);
        ended = m_ended.load(std::memory_order_acquire);
    }
    return true;
}

void CReportWriter::Run() {
    // Shows in the thread list (and lets a benchmark find the writer's CPU time).
    ::pthread_setname_np(::pthread_self(), "hidraw-writer");
    uint32_t taken = 0;
    for (;;) {
        uint32_t posted = m_posted.load(std::memory_order_acquire);
        while (posted == taken) {
            FutexWait(m_posted, posted, nullptr);
            posted = m_posted.load(std::memory_order_acquire);
        }
        if (m_stop) {
            return;
        }
        taken = posted;
        {
            const std::shared_ptr<const UniqueFd> fd = std::move(m_job.fd);
            m_outcome = WriteOnce(fd->Get(), m_job.report, m_job.deadline);
        } // the node closes here if the device link let go of it meanwhile
        m_ended.store(taken);
        if (m_callerSleeps.exchange(false)) {
            FutexWakeAll(m_ended);
        }
    }
}

CReportWriter::Outcome CReportWriter::WriteOnce(int fd, const HidReport& report,
                                                Deadline deadline) {
    for (;;) {
        // Byte 0 goes too: hidraw takes it as the report ID, and strips a 0x00
        // for a device that does not number its reports.
        if (::write(fd, report.data(), report.size()) >= 0) {
            return Outcome::Written; // how much moved is not examined
        }
        if (errno != EAGAIN && errno != EINTR) {
            return Outcome::Refused;
        }
        if (errno == EAGAIN && !WaitWritable(fd, deadline)) {
            return Outcome::TimedOut;
        }
        if (SteadyTime::now() >= deadline) {
            return Outcome::TimedOut;
        }
    }
}

} // namespace kelvane
