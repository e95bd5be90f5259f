// What the protocol needs of whoever runs it: where its lines go (and the
// causes behind them), where the update's progress goes, and whether to stop.
#pragma once

#include "device/HIDDevice.h"

#include <string>

namespace kelvane {

class ProtocolEvents {
public:
    virtual ~ProtocolEvents() = default;

    // One line of the log: a failed attempt.
    virtual void Log(const std::wstring& line) = 0;
    // After the line of an attempt whose transfer failed: the system's cause.
    virtual void TransferFailed(const HidTransferFailure& cause) = 0;
    // The progress bar's new position, 0 to 1000; only a position that
    // differs from the last one given.
    virtual void Progress(int position) = 0;
    // Asked before every attempt: true gives up the step without sending.
    virtual bool StopRequested() const = 0;
};

} // namespace kelvane
