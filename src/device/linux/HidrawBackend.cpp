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

HidTransferError Refused(int error) {
    const auto code = static_cast<uint32_t>(error);
    return {code, false, MeansDisconnected(code)};
}

HidWriteEnd WriteFailed(const HidTransferError& error) {
    return {HidWriteEnd::State::Failed, error};
}

// What only this platform can tell a user to do: give them access to the node.
std::string FixFor(HidOpenFailure::Reason reason) {
    return reason == HidOpenFailure::Reason::AccessDenied ? "install the udev rule, see the README"
                                                          : std::string();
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
                    failure = HidOpenFailure{node.info.path, ReasonOf(error),
                                             SystemErrorText(error), FixFor(ReasonOf(error))};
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
            m_usesReportIds = node.layout.usesReportIds;
            lengths = {node.layout.inputLength, node.layout.outputLength};
            opened = node.info;
            failure.reset();
            return true;
        }
        return false;
    }

    HidWriteEnd Write(const HidReport& report, uint32_t timeoutMs) override {
        if (!m_fd) {
            return WriteFailed(Refused(ENODEV));
        }
        const auto deadline = SteadyTime::now() + std::chrono::milliseconds(timeoutMs);
        // A node opened before may still hold a write on the thread.
        if (!m_writer.WaitIdle(deadline)) {
            return WriteFailed(TimeOut());
        }
        m_writer.Post(m_fd, report, deadline);
        // The reply can only come once the write is out: waiting for it first
        // lets the caller wake once per exchange, as it would without the
        // writer's thread; only a device that takes longer to answer has the
        // caller wait for the writer itself.
        WaitUntil(m_fd->Get(), POLLIN, std::min(deadline, SteadyTime::now() + kReplyGrace));
        return Outcome(m_writer.Finish(deadline));
    }

    HidWriteEnd FinishWrite(uint32_t timeoutMs) override {
        return Outcome(m_writer.Finish(SteadyTime::now() + std::chrono::milliseconds(timeoutMs)));
    }

    Failure Read(HidReport& reply, uint32_t timeoutMs) override {
        if (!m_fd) {
            return Refused(ENODEV);
        }
        const auto deadline = SteadyTime::now() + std::chrono::milliseconds(timeoutMs);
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
                return Refused(ENODEV);
            }
            if (errno != EAGAIN && errno != EINTR) {
                return Refused(errno);
            }
            // A node that keeps saying "readable" yet has nothing cannot
            // hold the caller past its deadline.
            if (SteadyTime::now() >= deadline) {
                return TimeOut();
            }
            const WaitResult ready = WaitUntil(m_fd->Get(), POLLIN, deadline);
            switch (ready.verdict) {
            case WaitResult::TimedOut:
                return TimeOut();
            case WaitResult::Refused:
                return Refused(ready.error);
            case WaitResult::Ready:
                break;
            }
        }
    }

private:
    static HidWriteEnd Outcome(const CReportWriter::Result& written) {
        switch (written.outcome) {
        case CReportWriter::Outcome::Written:
            return {HidWriteEnd::State::Written};
        case CReportWriter::Outcome::Held:
            return {HidWriteEnd::State::Held, TimeOut()};
        case CReportWriter::Outcome::TimedOut:
            return WriteFailed(TimeOut());
        case CReportWriter::Outcome::Refused:
            break;
        }
        return WriteFailed(Refused(written.error));
    }

    CReportWriter m_writer;
    std::shared_ptr<const UniqueFd> m_fd;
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

HidTransferError TimeOut() {
    return {ETIMEDOUT, true};
}

// Once its device is gone hidraw fails a read with EIO and a write with
// ENODEV (and poll() says POLLERR with POLLHUP); a USB stack taking the
// device down says ESHUTDOWN.
bool MeansDisconnected(uint32_t code) {
    return code == ENODEV || code == EIO || code == ESHUTDOWN || code == ENXIO;
}

std::string ErrorCodeText(uint32_t code) {
    return code == ETIMEDOUT ? "ETIMEDOUT" : "errno " + std::to_string(code);
}

} // namespace kelvane
