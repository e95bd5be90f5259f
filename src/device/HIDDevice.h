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

class Clock;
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
    // What to do about it that only the platform knows ("install the udev
    // rule, see the README"), UTF-8; empty: the updater's own advice.
    std::string fix;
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

// A text that a device or the system gave (serial number, name, path,
// location) as it may be shown to a person: control characters (C0, DEL,
// C1) and bytes that are not UTF-8 become \xNN, and the characters that
// reorder text or take no room (bidirectional controls, zero-width ones,
// line and paragraph separators) \uNNNN, so that a device can neither
// forge a line nor drive the terminal nor hide a difference. The rest,
// backslashes included, is left as it is.
std::string ShownDeviceText(std::string_view text);

// One line for a person: the path, then what else is known, e.g.
// "/dev/hidraw0 (1209:0001, Kelvane virtual device, serial KVSIM0001, at 1-1)",
// each text as ShownDeviceText shows it.
std::string DescribeDevice(const HidDeviceInfo& device);

// The devices among `devices` that a choice (kelvane-cli --device) names, in
// their order: those whose path it is (letter case aside, as Windows compares
// paths); where none, those whose location it is; where none, those whose
// serial number it is. So a serial number that looks like a location never
// wins over the device plugged in there. A text matches as it is or as
// ShownDeviceText shows it. An empty choice names them all.
std::vector<HidDeviceInfo> ChosenDevices(const std::vector<HidDeviceInfo>& devices,
                                         std::string_view choice);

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
    bool gone = false;      // the device went away, whatever words the system has for it
};

// One line for a person, e.g. "read: no reply within 3000 ms (ETIMEDOUT)",
// "write: the device was disconnected (No such device, errno 19)" or
// "write: Broken pipe (errno 32)".
std::string DescribeTransferFailure(const HidTransferFailure& failure);

// How a wait for a device ended.
enum class DeviceWait {
    Present,  // a device with the IDs is present
    TimedOut, // the limit passed first
};

// Why a wait will not be told of a device that is plugged in, and so notices
// it only by looking again, about once a second.
struct Unannounced {
    enum class Reason {
        NoManager,    // the system's device manager is not running
        CannotListen, // its announcements cannot be received here
    };
    Reason reason = Reason::CannotListen;
    // The platform's words for it, UTF-8, for a person: what is missing and
    // that nothing announces new devices.
    std::string why;

    bool operator==(const Unannounced&) const = default;
};

class HidWatch;

// The present devices with some IDs as they come and go, as CHIDDevice::List
// gives them: looked at again whenever the system tells of a device plugged
// in or out (libudev's monitor on Linux), and also about once a second (four
// times a second on Windows), which finds a device that nobody announces.
class CDeviceWatch {
public:
    // Listens from now on.
    CDeviceWatch(int32_t vendorId, int32_t productId);
    ~CDeviceWatch();
    CDeviceWatch(const CDeviceWatch&) = delete;
    CDeviceWatch& operator=(const CDeviceWatch&) = delete;

    // Why it learns of new devices only by looking, if it does.
    std::optional<Unannounced> WhyUnannounced() const;
    // The present devices: at once the first time, then once they may have
    // changed; nothing when `until` came first.
    std::optional<std::vector<HidDeviceInfo>> Next(std::chrono::steady_clock::time_point until);

private:
    std::unique_ptr<HidWatch> m_watch;
    int32_t m_vendorId;
    int32_t m_productId;
    bool m_looked = false;
};

// The exchange's rule, the same on every platform: every report that reached
// the device is owed exactly one reply, and nothing new is written while a
// reply is owed. So before each write the link settles what the last report
// is owed: it waits for a write that the system still holds, then reads and
// drops its reply until it comes or until twice the wait time-out has passed
// since the device took the report (then it counts as lost); and it reads
// off whatever else is queued. Replies carry no address; this is what keeps a
// late reply from being taken for another report's, as long as the device
// answers each report it takes at most once and within that bound. Only a
// failed attempt pays for it: after an answered one nothing is owed.
class CHIDDevice {
public:
    // On the platform's own device stack and clock.
    CHIDDevice();
    // On another backend and the clock that its waits take (the exchange's
    // simulation: a simulated device in virtual time).
    CHIDDevice(std::unique_ptr<HidBackend> backend, Clock& clock);
    virtual ~CHIDDevice();
    CHIDDevice(const CHIDDevice&) = delete;
    CHIDDevice& operator=(const CHIDDevice&) = delete;

    // Stores waitTimeout, closes a device it holds, then opens the first HID
    // interface in enumeration order whose IDs match; with a `choice`, the
    // one device that it names (ChosenDevices). A choice that names several
    // opens none and sends nothing: m_severalChosen lists them. IDs outside
    // 0..65535 never match.
    bool Open(int32_t vendorId, int32_t productId, uint32_t waitTimeout,
              std::string_view choice = {});
    // The device that the last Open opened; nothing after one that failed.
    const std::optional<HidDeviceInfo>& OpenedDevice() const { return m_opened; }
    // Settles what the last report is owed (see above), then writes the
    // report: false when it did not reach the device within the time-out,
    // even when the system holds it longer (the report may still go out: the
    // next write waits for it). A refused transfer ends as a failure after
    // the full wait. The report is copied: the caller may reuse it once this
    // returns.
    bool WriteReport(const HidReport& report);
    // Clears reply first; on true it holds what arrived, zeros elsewhere, and
    // the last report's reply is settled. A read that times out leaves it owed.
    bool ReadReport(HidReport& reply);
    // Why the last WriteReport or ReadReport returned false; nothing when it
    // returned true (or before the first).
    const std::optional<HidTransferFailure>& LastTransferFailure() const {
        return m_lastTransferFailure;
    }

    // Every present HID device with these IDs, in the order Open tries them.
    // Listing opens no device for transfers and sends no report.
    static std::vector<HidDeviceInfo> List(int32_t vendorId, int32_t productId);

    // Returns once a HID device with these IDs that `choice` names
    // (ChosenDevices; any, without one) is present (at once when one already
    // is), or when `limit` has passed; no limit: waits for as long as it
    // takes. Whether the device can be opened is Open's business. When the
    // device is not there yet and the system will not announce it, calls
    // `unannounced` once, before it waits.
    static DeviceWait WaitForDevice(int32_t vendorId, int32_t productId,
                                    std::optional<std::chrono::milliseconds> limit,
                                    const std::function<void(Unannounced)>& unannounced = {},
                                    std::string_view choice = {});

    // Report ID byte included, as the device's descriptor declares them.
    uint32_t m_inputReportLength = 0;
    uint32_t m_outputReportLength = 0;
    // How long each transfer waits, in milliseconds: what the last Open stored.
    uint32_t m_waitTimeout = 5000;
    // Set by an Open that returned false although a device with the IDs was
    // present: the first such device and why it could not be opened. Every
    // Open clears it first.
    std::optional<HidOpenFailure> m_openFailure;
    // Set by an Open whose choice named more than one device: those devices,
    // in enumeration order. Every Open clears it first.
    std::vector<HidDeviceInfo> m_severalChosen;

private:
    // What the last report written may still bring.
    enum class Owed {
        Nothing,
        Write, // the system still holds it: it may yet reach the device
        Reply, // it reached the device, which owes it one reply
    };

    bool FinishHeldWrite();
    void SettleOwedReply();
    bool ReadOffQueued();
    bool Succeeded();
    // Records the failure; a transfer the system refused takes the rest of
    // its wait, which began at `start`, so that a caller that retries never spins.
    bool Failed(HidTransferFailure::Operation operation, const HidTransferError& error,
                uint32_t start);

    std::unique_ptr<HidBackend> m_backend; // the platform's part
    Clock& m_clock;
    std::optional<HidDeviceInfo> m_opened;
    std::optional<HidTransferFailure> m_lastTransferFailure;
    Owed m_owed = Owed::Nothing;
    uint32_t m_takenAt = 0; // when the device took the report whose reply is owed
};

} // namespace kelvane
