#include "device/linux/ReportWriter.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace kelvane {

namespace {

using SteadyTime = std::chrono::steady_clock;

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
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_posted.notify_one();
    m_thread.join();
}

bool CReportWriter::WaitIdle(Deadline deadline) {
    std::unique_lock lock(m_mutex);
    return m_ended.wait_until(lock, deadline, [this] { return m_endedJob == m_postedJob; });
}

void CReportWriter::Post(std::shared_ptr<const UniqueFd> fd, const HidReport& report,
                         Deadline deadline) {
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { Run(); });
    }
    {
        const std::lock_guard lock(m_mutex);
        m_job = Job{std::move(fd), report, deadline};
        ++m_postedJob;
    }
    m_posted.notify_one();
}

CReportWriter::Result CReportWriter::Finish(Deadline deadline) {
    std::unique_lock lock(m_mutex);
    if (!m_ended.wait_until(lock, deadline, [this] { return m_endedJob == m_postedJob; })) {
        return {Outcome::Held};
    }
    return m_result;
}

void CReportWriter::Run() {
    // Shows in the thread list (and lets a benchmark find the writer's CPU time).
    ::pthread_setname_np(::pthread_self(), "hidraw-writer");
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_posted.wait(lock, [this] { return m_stop || m_endedJob != m_postedJob; });
        if (m_stop) {
            return;
        }
        const uint64_t job = m_postedJob;
        std::shared_ptr<const UniqueFd> fd = std::move(m_job.fd);
        const HidReport report = m_job.report;
        const Deadline deadline = m_job.deadline;
        lock.unlock();
        const Result result = WriteOnce(fd->Get(), report, deadline);
        fd.reset(); // the node closes here if the device link let go of it meanwhile
        lock.lock();
        m_result = result;
        m_endedJob = job;
        // A caller that gave up does not wait; notify_one costs nothing then.
        m_ended.notify_one();
    }
}

CReportWriter::Result CReportWriter::WriteOnce(int fd, const HidReport& report, Deadline deadline) {
    for (;;) {
        // Byte 0 goes too: hidraw takes it as the report ID, and strips a 0x00
        // for a device that does not number its reports.
        if (::write(fd, report.data(), report.size()) >= 0) {
            return {Outcome::Written}; // how much moved is not examined
        }
        const int error = errno;
        if (error != EAGAIN && error != EINTR) {
            return {Outcome::Refused, error};
        }
        if (error == EAGAIN && !WaitWritable(fd, deadline)) {
            return {Outcome::TimedOut};
        }
        if (SteadyTime::now() >= deadline) {
            return {Outcome::TimedOut};
        }
    }
}

} // namespace kelvane
