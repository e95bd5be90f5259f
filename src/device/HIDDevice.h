// The device link: finds the HID device by vendor and product ID and moves
// single 33-byte reports, each bounded by the wait time-out. It knows nothing
// of what the reports mean and writes no log lines.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

class HidBackend;
struct HidTransferError;

inline constexpr size_t kReportSize = 33;
// Byte 0 is the report ID (0x00 for a device that does not number its reports).
using HidReport = std::array<uint8_t, kReportSize>;

// A device with the wanted IDs that Open found but could not open, so that the
// caller can say what stands in the way.
struct HidOpenFailure {
    enum class Reason {
        AccessDenied, // the user may not open it
        Busy,         // another program holds it
        Held,         // another updater holds it (ours, or one that locks the device as we do)
        Gone,         // it went away between being listed and being opened
        Other,
    };
    std::string path; // the node or device path, UTF-8
    Reason reason = Reason::Other;
    std::string systemText; // the system's own words for the reason, UTF-8
};

// What the system tells of a present HID device with the wanted IDs, so that
// a person can tell several apart. UTF-8; empty where the system says nothing.
struct HidDeviceInfo {
    std::string path;     // the node (/dev/hidraw3) or the device interface path
    std::string location; // where it is plugged in: the USB bus and ports (1-4.2)
    std::string serial;   // the serial number
    std::string product;  // the product name
    uint16_t vendorId = 0;
    uint16_t productId = 0;

    bool operator==(const HidDeviceInfo&) const = default;
};

// One line for a person: the path, then what else is known, e.g.
// "/dev/hidraw0 (1209:0001, Kelvane virtual device, serial KVSIM0001, at 1-1)".
std::string DescribeDevice(const HidDeviceInfo& device);

// Whether a choice of device (kelvane-cli --device) names this one: its path
// (letter case aside, as Windows compares them), location or serial number.
bool DeviceMatches(const HidDeviceInfo& device, std::string_view choice);

// Why the last transfer failed, as the system told it: more than the log line
// of its attempt says, for a user who asks.
struct HidTransferFailure {
    enum class Operation { Write, Read };
    Operation operation = Operation::Write;
    // errno on Linux, GetLastError()'s code on Windows. A wait that ran out
    // with no word from the system is ETIMEDOUT / WAIT_TIMEOUT.
    uint32_t error = 0;
    bool timedOut = false;  // the wait ran out
    uint32_t timeoutMs = 0; // how long the transfer was waited for
    std::string systemText; // the system's words for `error`, UTF-8
};

// Whether the transfer failed because the device went away (was unplugged),
// whatever code the system gave for it.
bool DeviceWasDisconnected(const HidTransferFailure& failure);

// One line for a person, e.g. "read: no reply within 3000 ms (ETIMEDOUT)",
// "write: Broken pipe (errno 32)" or, for any code that says the device went
// away, "read: the device was disconnected (errno 5)".
std::string DescribeTransferFailure(const HidTransferFailure& failure);

// How a wait for a device ended.
enum class DeviceWait {
    Present,  // a device with the IDs is present
    TimedOut, // the limit passed first
};

// Why a wait will not be told of a device that is plugged in, and so notices
// it only by looking again, about once a second.
enum class Unannounced {
    NoDaemon,     // the system's device manager (udev's daemon) is not running
    CannotListen, // its announcements cannot be received here
};

class CHIDDevice {
public:
    CHIDDevice();
    virtual ~CHIDDevice();
    CHIDDevice(const CHIDDevice&) = delete;
    CHIDDevice& operator=(const CHIDDevice&) = delete;

    // Stores waitTimeout, closes a device it holds, then opens the first HID
    // interface in enumeration order whose IDs match, and that `choice`
    // names unless it is empty (DeviceMatches). IDs outside 0..65535 never
    // match.
    bool Open(int32_t vendorId, int32_t productId, uint32_t waitTimeout,
              std::string_view choice = {});
    // The device that the last Open opened; nothing after one that failed.
    const std::optional<HidDeviceInfo>& OpenedDevice() const { return m_opened; }
    // False only when the wait for the transfer ran out, which it does within
    // the time-out even when the system holds the write longer; a refused
    // transfer ends as a time-out after the full wait. The report is copied:
    // the caller may reuse it once this returns.
    bool WriteReport(const HidReport& report);
    // Clears reply first; on true it holds what arrived, zeros elsewhere.
    bool ReadReport(HidReport& reply);
    // Why the last WriteReport or ReadReport returned false; nothing when it
    // returned true (or before the first).
    const std::optional<HidTransferFailure>& LastTransferFailure() const {
        return m_lastTransferFailure;
    }

    // Returns once a HID device with these IDs is present (at once when one
    // already is), or when `limit` has passed; no limit: waits for as long as
    // it takes. Whether the device can be opened is Open's business. When the
    // device is not there yet and the system will not announce it, calls
    // `unannounced` once, before it waits.
    // Every present HID device with these IDs, in the order Open tries them.
    // Listing opens no device for transfers and sends no report.
    static std::vector<HidDeviceInfo> List(int32_t vendorId, int32_t productId);

    static DeviceWait WaitForDevice(int32_t vendorId, int32_t productId,
                                    std::optional<std::chrono::milliseconds> limit,
                                    const std::function<void(Unannounced)>& unannounced = {});

    // Report ID byte included, as the device's descriptor declares them.
    uint32_t m_inputReportLength = 0;
    uint32_t m_outputReportLength = 0;
    uint32_t m_waitTimeout = 5000;
    // Set by an Open that returned false although a device with the IDs was
    // present: the first such device and why it could not be opened. Every
    // Open clears it first.
    std::optional<HidOpenFailure> m_openFailure;

private:
    bool Ended(HidTransferFailure::Operation operation, std::optional<HidTransferError> error);
    void DiscardTrailingReplies();

    // Where a reply that a read gave up on may still be on its way.
    enum class LateReply {
        None,
        Possible, // a read ran out of time
        Trailing, // a read succeeded since: it may have taken the late reply, and the
                  // retry's own reply may still be coming
    };

    std::unique_ptr<HidBackend> m_backend; // the platform's part
    std::optional<HidDeviceInfo> m_opened;
    std::optional<HidTransferFailure> m_lastTransferFailure;
    LateReply m_lateReply = LateReply::None;
};

// How long the write after a late reply waits for a trailing one. A device
// answers a report within milliseconds; the margin is for a slow host stack.
inline constexpr uint32_t kTrailingReplyWaitMs = 100;

} // namespace kelvane
