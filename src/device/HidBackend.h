// What CHIDDevice asks of the platform: one backend per platform (linux/:
// hidraw and libudev; win32/: SetupAPI, the HID class library and overlapped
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
};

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
    // Each returns nothing when the transfer completed, within timeoutMs,
    // and takes the whole time-out when it fails. See CHIDDevice.
    virtual std::optional<HidTransferError> Write(const HidReport& report, uint32_t timeoutMs) = 0;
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
// The system's words for an error code, UTF-8, without a closing full stop.
std::string SystemErrorText(uint32_t code);
// The code as the platform's programmers write it: its name for a time-out
// (ETIMEDOUT, WAIT_TIMEOUT), else "errno 19" or "error 1167".
std::string ErrorCodeText(uint32_t code);

} // namespace kelvane
