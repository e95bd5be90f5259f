// The device link's platform part: one backend per platform (linux/: hidraw
// and libudev; win32/: SetupAPI, the HID class library and overlapped
// transfers), each realising this header and nothing else of the device link.
// Free of the platforms' types, so the front that uses it is shared.
#pragma once

#include "device/HIDDevice.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// Report ID byte included, as the device's descriptor or capabilities declare them.
struct HidReportLengths {
    uint32_t input = 0;
    uint32_t output = 0;
};

// Why a transfer did not complete.
struct HidTransferError {
    uint32_t code = 0;     // errno on Linux, GetLastError()'s code on Windows
    bool timedOut = false; // the wait ran out: code is ETIMEDOUT / WAIT_TIMEOUT
    bool gone = false;     // the system says the device has gone away
};

// How a write ended.
struct HidWriteEnd {
    enum class State {
        Written, // the device has taken the report
        Held,    // the time ran out while the system still holds the report: it may yet go out
        Failed,  // it never went out
    };
    State state = State::Failed;
    HidTransferError error{}; // unless Written
};

// What CHIDDevice asks of the platform. The exchange's rules (what a report
// is owed, what is read off, how long a failure takes) are CHIDDevice's; a
// backend only moves reports and says how each transfer ended. A transfer
// the system refuses returns at once.
class HidBackend {
public:
    virtual ~HidBackend() = default;

    // Lets go of the device it holds, if it holds one.
    virtual void Close() = 0;
    // Opens the first device in the platform's enumeration order that has the
    // IDs (IDs outside 0..65535 never match), that `wanted` accepts and that
    // it can use; false when there is none. Writes `lengths` and `opened` for
    // the device it found; sets `failure` for a device with the IDs that it
    // could not open, unless it is set already, and clears it when it opens
    // one.
    virtual bool Open(int32_t vendorId, int32_t productId,
                      const std::function<bool(const HidDeviceInfo&)>& wanted,
                      HidReportLengths& lengths, HidDeviceInfo& opened,
                      std::optional<HidOpenFailure>& failure) = 0;
    // Hands a copy of the report to the system and waits at most timeoutMs
    // for the device to take it. A backend whose system can withdraw a
    // report it holds does so at the time-out, and never answers Held.
    virtual HidWriteEnd Write(const HidReport& report, uint32_t timeoutMs) = 0;
    // After Held: waits at most timeoutMs more for that write.
    virtual HidWriteEnd FinishWrite(uint32_t timeoutMs) = 0;
    // One input report, waited for at most timeoutMs (0: only one that is
    // queued already); nothing when it arrived.
    virtual std::optional<HidTransferError> Read(HidReport& reply, uint32_t timeoutMs) = 0;
};

// Realised once per platform.
std::unique_ptr<HidBackend> MakeHidBackend();
// See CHIDDevice::List.
std::vector<HidDeviceInfo> ListHidDevices(int32_t vendorId, int32_t productId);
// See CHIDDevice::WaitForDevice.
DeviceWait WaitForHidDevice(int32_t vendorId, int32_t productId,
                            std::optional<std::chrono::milliseconds> limit,
                            const std::function<void(Unannounced)>& unannounced,
                            std::string_view choice);
// How the platform says that a wait ran out (ETIMEDOUT, WAIT_TIMEOUT).
HidTransferError TimeOut();
// The system's words for an error code, UTF-8, without a closing full stop.
std::string SystemErrorText(uint32_t code);
// Whether a transfer's error code means that the device is gone (unplugged),
// which a system may tell with any of several codes.
bool MeansDisconnected(uint32_t code);
// The code as the platform's programmers write it: its name for a time-out
// (ETIMEDOUT, WAIT_TIMEOUT), else "errno 19" or "error 1167".
std::string ErrorCodeText(uint32_t code);

} // namespace kelvane
