// The device link's backend on Linux: hidraw nodes found through libudev, reads
// bounded with poll(), writes on the writer's thread so that the kernel
// cannot hold the caller past its time-out.
#include "device/HidBackend.h"

#include "device/DeviceIds.h"
#include "device/linux/HidrawNodes.h"
#include "device/linux/ReportWriter.h"
#include "device/linux/UniqueFd.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <system_error>
#include <thread>

namespace kelvane {

namespace {

using SteadyTime = std::chrono::steady_clock;

// How long a write watches for the reply before it asks the writer's thread
// how the write went: longer than a device takes to answer, short against
// any time-out.
constexpr auto kReplyGrace = std::chrono::milliseconds(10);

using Failure = std::optional<HidTransferError>;

// poll()'s verdict, with the system's error when it is not Ready.
struct WaitResult {
    enum { Ready, TimedOut, Refused } verdict;
    int error = 0;
};

WaitResult WaitUntil(int fd, short events, SteadyTime::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyTime::now());
        const int timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return {WaitResult::Refused, errno};
        }
        if (ready == 0) {
            if (SteadyTime::now() < deadline) {
                continue; // woke a little early
            }
            return {WaitResult::TimedOut, ETIMEDOUT};
        }
        // Without the event, the node hung up or failed: hidraw says so for a
        // device that is gone.
        return (entry.revents & events) != 0 ? WaitResult{WaitResult::Ready}
                                             : WaitResult{WaitResult::Refused, ENODEV};
    }
}

HidTransferError TimedOut() {
    return {ETIMEDOUT, true};
}

// A transfer the system refuses still takes the whole wait, so that a caller
// retrying against an unplugged device neither spins nor ends early.
HidTransferError RefusedUntil(SteadyTime::time_point deadline, int error) {
    std::this_thread::sleep_until(deadline);
    return {static_cast<uint32_t>(error), false};
}

HidOpenFailure::Reason ReasonOf(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return HidOpenFailure::Reason::AccessDenied;
    case EBUSY:
        return HidOpenFailure::Reason::Busy;
    case EWOULDBLOCK: // from the lock (Open)
        return HidOpenFailure::Reason::Held;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return HidOpenFailure::Reason::Gone;
    default:
        return HidOpenFailure::Reason::Other;
    }
}

class HidrawBackend final : public HidBackend {
public:
    // The lock goes with the device even while a write that the kernel still
    // holds keeps the node open, so that the next Open can take it again.
    void Close() override {
        if (m_fd) {
            ::flock(m_fd->Get(), LOCK_UN);
        }
        m_fd.reset();
    }

    bool Open(int32_t vendorId, int32_t productId,
              const std::function<bool(const HidDeviceInfo&)>& wanted, HidReportLengths& lengths,
              HidDeviceInfo& opened, std::optional<HidOpenFailure>& failure) override {
        for (const HidrawNode& node : FindHidrawNodes(vendorId, productId)) {
            if (wanted && !wanted(node.info)) {
                continue;
            }
            const auto cannotOpen = [&](int error) {
                if (!failure) {
                    failure =
                        HidOpenFailure{node.info.path, ReasonOf(error), SystemErrorText(error)};
                }
            };
            UniqueFd fd(::open(node.info.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
            if (!fd) {
                cannotOpen(errno);
                continue;
            }
            hidraw_devinfo info{};
            if (::ioctl(fd.Get(), HIDIOCGRAWINFO, &info) < 0 ||
                !IdMatches(vendorId, static_cast<uint16_t>(info.vendor)) ||
                !IdMatches(productId, static_cast<uint16_t>(info.product))) {
                continue;
            }
            // One updater per device: hidraw gives every opener a copy of
            // every input report, so a second one would take the first's
            // replies. The lock lives as long as the node is open here.
            if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
                cannotOpen(errno);
                continue;
            }
            // Shared with a write that the kernel may still hold after its
            // caller gave up: the node closes once that write has returned.
            m_fd = std::make_shared<const UniqueFd>(std::move(fd));
            ++m_node;
            m_usesReportIds = node.layout.usesReportIds;
            lengths = {node.layout.inputLength, node.layout.outputLength};
            opened = node.info;
            failure.reset();
            return true;
        }
        return false;
    }

    Failure Write(const HidReport& report, uint32_t timeoutMs) override {
        const auto deadline = SteadyTime::now() + std::chrono::milliseconds(timeoutMs);
        if (!m_fd) {
            return RefusedUntil(deadline, ENODEV);
        }
        switch (m_writer.WaitForEarlier(m_node, report, deadline)) {
        case CReportWriter::Outcome::Free:
            break;
        case CReportWriter::Outcome::Written:
            return std::nullopt;
        default:
            return TimedOut();
        }
        // Right before every report goes out, so that a reply to an earlier
        // one cannot be taken for its answer. A late reply may still be on its
        // way after a read that looked in time, so no flag can say the queue
        // is clean; a read on an empty queue costs one system call.
        if (!DiscardQueuedReports(deadline)) {
            return TimedOut();
        }
        m_writer.Post(m_fd, m_node, report, deadline);
        // The reply can only come once the write is out: waiting for it first
        // lets the caller wake once per exchange, as it would without the
        // writer's thread; only a device that takes longer to answer has the
        // caller wait for the writer itself.
        WaitUntil(m_fd->Get(), POLLIN, std::min(deadline, SteadyTime::now() + kReplyGrace));
        const CReportWriter::Result written = m_writer.Finish(deadline);
        switch (written.outcome) {
        case CReportWriter::Outcome::Written:
            return std::nullopt;
        case CReportWriter::Outcome::Refused:
            return RefusedUntil(deadline, written.error);
        default:
            return TimedOut();
        }
    }

    Failure Read(HidReport& reply, uint32_t timeoutMs) override {
        const auto deadline = SteadyTime::now() + std::chrono::milliseconds(timeoutMs);
        if (!m_fd) {
            return RefusedUntil(deadline, ENODEV);
        }
        // hidraw leaves the report ID out for a device without report IDs;
        // byte 0 stays 0x00 so callers always see the same layout.
        uint8_t* const into = m_usesReportIds ? reply.data() : reply.data() + 1;
        const size_t length = m_usesReportIds ? reply.size() : reply.size() - 1;
        // The reply is usually queued by now (Write waits for it), so the
        // node is read before it is polled.
        for (;;) {
            const ssize_t got = ::read(m_fd->Get(), into, length);
            if (got > 0) {
                return std::nullopt; // how much moved is not examined
            }
            // No bytes is the other end hanging up (a hidraw node never
            // returns 0; pipes, sockets and emulated nodes do at their end).
            if (got == 0) {
                return RefusedUntil(deadline, ENODEV);
            }
            if (errno != EAGAIN && errno != EINTR) {
                return RefusedUntil(deadline, errno);
            }
            // A node that keeps saying "readable" yet has nothing cannot
            // hold the caller past its deadline.
            if (SteadyTime::now() >= deadline) {
                return TimedOut();
            }
            const WaitResult ready = WaitUntil(m_fd->Get(), POLLIN, deadline);
            switch (ready.verdict) {
            case WaitResult::TimedOut:
                return TimedOut();
            case WaitResult::Refused:
                return RefusedUntil(deadline, ready.error);
            case WaitResult::Ready:
                break;
            }
        }
    }

private:
    // hidraw queues input reports: a reply that came after its read gave up
    // must not be taken for the answer to the next command. The node is
    // non-blocking, so a read on an empty queue fails at once; a device that
    // keeps sending cannot hold the caller past the deadline (false).
    bool DiscardQueuedReports(SteadyTime::time_point deadline) {
        HidReport scratch{};
        while (::read(m_fd->Get(), scratch.data(), scratch.size()) > 0) {
            if (SteadyTime::now() >= deadline) {
                return false;
            }
        }
        return true;
    }

    CReportWriter m_writer;
    std::shared_ptr<const UniqueFd> m_fd;
    uint64_t m_node = 0; // tells the nodes of successive Opens apart
    bool m_usesReportIds = false;
};

} // namespace

std::unique_ptr<HidBackend> MakeHidBackend() {
    return std::make_unique<HidrawBackend>();
}

std::vector<HidDeviceInfo> ListHidDevices(int32_t vendorId, int32_t productId) {
    std::vector<HidDeviceInfo> devices;
    for (HidrawNode& node : FindHidrawNodes(vendorId, productId)) {
        devices.push_back(std::move(node.info));
    }
    return devices;
}

std::string SystemErrorText(uint32_t code) {
    return std::generic_category().message(static_cast<int>(code));
}

// Once its device is gone hidraw fails a read with EIO and a write with
// ENODEV; a USB stack taking the device down says ESHUTDOWN.
bool MeansDisconnected(uint32_t code) {
    return code == ENODEV || code == EIO || code == ESHUTDOWN;
}

std::string ErrorCodeText(uint32_t code) {
    return code == ETIMEDOUT ? "ETIMEDOUT" : "errno " + std::to_string(code);
}

} // namespace kelvane
