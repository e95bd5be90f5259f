// The device link on Linux: hidraw nodes found through sysfs, transfers
// bounded with poll().
#include "device/HIDDevice.h"

#include "device/linux/HidrawSysfs.h"
#include "device/linux/ReportDescriptor.h"
#include "device/linux/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

namespace kelvane {

namespace {

using SteadyTime = std::chrono::steady_clock;

constexpr const char* kHidrawClassDir = "/sys/class/hidraw";
// The kernel's limit for a report descriptor; a uevent is far shorter.
constexpr size_t kMaxSysfsFile = 4096;

std::vector<std::string> ListDirectory(const char* path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path);
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// The whole file, or nothing if it cannot be read or exceeds kMaxSysfsFile.
std::optional<std::vector<uint8_t>> ReadSysfsFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::vector<uint8_t> content(kMaxSysfsFile + 1);
    size_t size = 0;
    while (size < content.size()) {
        const ssize_t n = ::read(fd.Get(), content.data() + size, content.size() - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        size += static_cast<size_t>(n);
    }
    if (size > kMaxSysfsFile) {
        return std::nullopt;
    }
    content.resize(size);
    return content;
}

// Only IDs that a 16-bit device ID can carry ever match.
bool IdMatches(int32_t wanted, uint32_t actual) {
    return wanted >= 0 && wanted <= 0xFFFF && static_cast<uint32_t>(wanted) == actual;
}

enum class WaitResult { Ready, TimedOut, Refused };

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
            return WaitResult::Refused;
        }
        if (ready == 0) {
            if (SteadyTime::now() < deadline) {
                continue; // woke a little early
            }
            return WaitResult::TimedOut;
        }
        return (entry.revents & events) != 0 ? WaitResult::Ready : WaitResult::Refused;
    }
}

// A transfer the system refuses still takes the whole wait, so that a caller
// retrying against an unplugged device neither spins nor ends early.
bool RefusedUntil(SteadyTime::time_point deadline) {
    std::this_thread::sleep_until(deadline);
    return false;
}

} // namespace

class CHIDDevice::Backend {
public:
    void Close() { m_fd.Reset(); }

    bool Open(int32_t vendorId, int32_t productId, CHIDDevice& device) {
        for (const std::string& name : SortHidrawEntries(ListDirectory(kHidrawClassDir))) {
            // Paths are built from the entry's own name only.
            const std::string parent = std::string(kHidrawClassDir) + "/" + name + "/device/";
            const auto uevent = ReadSysfsFile(parent + "uevent");
            if (!uevent) {
                continue;
            }
            const auto ids = ParseHidId(
                std::string_view(reinterpret_cast<const char*>(uevent->data()), uevent->size()));
            if (!ids || !IdMatches(vendorId, ids->vendor) || !IdMatches(productId, ids->product)) {
                continue;
            }
            const auto descriptor = ReadSysfsFile(parent + "report_descriptor");
            const auto layout = descriptor ? ParseReportDescriptor(*descriptor) : std::nullopt;
            if (!layout) {
                continue;
            }
            UniqueFd fd(::open(("/dev/" + name).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
            if (!fd) {
                continue;
            }
            hidraw_devinfo info{};
            if (::ioctl(fd.Get(), HIDIOCGRAWINFO, &info) < 0 ||
                !IdMatches(vendorId, static_cast<uint16_t>(info.vendor)) ||
                !IdMatches(productId, static_cast<uint16_t>(info.product))) {
                continue;
            }
            m_fd = std::move(fd);
            m_usesReportIds = layout->usesReportIds;
            device.m_inputReportLength = layout->inputLength;
            device.m_outputReportLength = layout->outputLength;
            return true;
        }
        return false;
    }

    bool Write(const HidReport& report, uint32_t timeoutMs) {
        const auto deadline = SteadyTime::now() + std::chrono::milliseconds(timeoutMs);
        if (!m_fd) {
            return RefusedUntil(deadline);
        }
        DiscardQueuedReports();
        // Byte 0 goes too: hidraw takes it as the report ID, and strips a 0x00
        // for a device that does not number its reports.
        return Transfer(POLLOUT, deadline,
                        [&] { return ::write(m_fd.Get(), report.data(), report.size()); });
    }

    bool Read(HidReport& reply, uint32_t timeoutMs) {
        const auto deadline = SteadyTime::now() + std::chrono::milliseconds(timeoutMs);
        if (!m_fd) {
            return RefusedUntil(deadline);
        }
        // hidraw leaves the report ID out for a device without report IDs;
        // byte 0 stays 0x00 so callers always see the same layout.
        uint8_t* const into = m_usesReportIds ? reply.data() : reply.data() + 1;
        const size_t length = m_usesReportIds ? reply.size() : reply.size() - 1;
        return Transfer(POLLIN, deadline, [&] { return ::read(m_fd.Get(), into, length); });
    }

private:
    template <typename Call>
    bool Transfer(short events, SteadyTime::time_point deadline, Call call) {
        for (;;) {
            switch (WaitUntil(m_fd.Get(), events, deadline)) {
            case WaitResult::TimedOut:
                return false;
            case WaitResult::Refused:
                return RefusedUntil(deadline);
            case WaitResult::Ready:
                break;
            }
            if (call() >= 0) {
                return true; // how much moved is not examined
            }
            if (errno != EAGAIN && errno != EINTR) {
                return RefusedUntil(deadline);
            }
        }
    }

    // hidraw queues input reports: a reply that came after its read gave up
    // must not be taken for the answer to the next command.
    // The node is non-blocking, so a read on an empty queue fails at once.
    void DiscardQueuedReports() {
        HidReport scratch{};
        while (::read(m_fd.Get(), scratch.data(), scratch.size()) > 0) {
        }
    }

    UniqueFd m_fd;
    bool m_usesReportIds = false;
};

CHIDDevice::CHIDDevice() : m_backend(std::make_unique<Backend>()) {}

CHIDDevice::~CHIDDevice() = default;

bool CHIDDevice::Open(int32_t vendorId, int32_t productId, uint32_t waitTimeout) {
    m_waitTimeout = waitTimeout;
    m_backend->Close();
    return m_backend->Open(vendorId, productId, *this);
}

bool CHIDDevice::WriteReport(const HidReport& report) {
    return m_backend->Write(report, m_waitTimeout);
}

bool CHIDDevice::ReadReport(HidReport& reply) {
    reply.fill(0);
    return m_backend->Read(reply, m_waitTimeout);
}

} // namespace kelvane
