// What the protocol needs of whoever runs it: where its lines go (and the
// causes behind them), where the update's progress goes, and whether to stop.
#pragma once

#include "device/HIDDevice.h"

#include <cstdint>
#include <string>

namespace kelvane {

// The steps of the protocol, so that whoever reports a failure can say where.
enum class ProtocolStep {
    Connect, // the start code
    Erase,
    Data,
    Version, // the version read back after the data
    End,
};

class ProtocolEvents {
public:
    virtual ~ProtocolEvents() = default;

    // A failed attempt: its line for the log, and the step and site code it
    // is of.
    virtual void AttemptFailed(const std::wstring& line, ProtocolStep step, int siteCode) = 0;
    // After the line of an attempt whose transfer failed: the system's cause.
    virtual void TransferFailed(const HidTransferFailure& cause) = 0;
    // The progress bar's new position, 0 to 1000, with the bytes of the image
    // the device has taken so far of all it is to take; only a position that
    // differs from the last one given.
    virtual void Progress(int position, uint64_t bytesWritten, uint64_t totalBytes) = 0;
    // Asked before every attempt: true gives up the step without sending.
    virtual bool StopRequested() const = 0;
};

} // namespace kelvane
