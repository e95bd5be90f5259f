// The device link: finds the HID device by vendor and product ID and moves
// single 33-byte reports, each bounded by the wait time-out. It knows nothing
// of what the reports mean and writes no log lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelvane {

inline constexpr size_t kReportSize = 33;
// Byte 0 is the report ID (0x00 for a device that does not number its reports).
using HidReport = std::array<uint8_t, kReportSize>;

class CHIDDevice {
public:
    CHIDDevice();
    virtual ~CHIDDevice();
    CHIDDevice(const CHIDDevice&) = delete;
    CHIDDevice& operator=(const CHIDDevice&) = delete;

    // Stores waitTimeout, closes a device it holds, then opens the first HID
    // interface in enumeration order whose IDs match. IDs outside 0..65535
    // never match.
    bool Open(int32_t vendorId, int32_t productId, uint32_t waitTimeout);
    // False only when the wait for the transfer ran out; a refused transfer
    // ends as a time-out after the full wait.
    bool WriteReport(const HidReport& report);
    // Clears reply first; on true it holds what arrived, zeros elsewhere.
    bool ReadReport(HidReport& reply);

    // Report ID byte included, as the device's descriptor declares them.
    uint32_t m_inputReportLength = 0;
    uint32_t m_outputReportLength = 0;
    uint32_t m_waitTimeout = 5000;

private:
    class Backend; // the platform's part
    std::unique_ptr<Backend> m_backend;
};

} // namespace kelvane
