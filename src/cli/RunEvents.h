// What a run shows, as events rather than on a terminal: --json's lines
// (JsonEvents), or one device of the station. TerminalWindow hands them over
// under its own lock, one call at a time.
#pragma once

#include "device/HIDDevice.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kelvane::cli {

class RunEvents {
public:
    virtual ~RunEvents() = default;

    virtual void Log(const std::wstring& text) = 0;
    // position 0 to 1000; bytes of the image written of total, once known
    // (total 0 before the first data report); the milliseconds the update
    // has left, once its pace is known.
    virtual void Progress(int position, uint64_t written, uint64_t total,
                          std::optional<uint32_t> remainingMs) = 0;
    // Each new second of the update's elapsed time.
    virtual void Elapsed(int seconds) = 0;
    virtual void Box(const std::wstring& text, const std::wstring& caption) = 0;
    virtual void Notice(const std::wstring& text) = 0;
    // Connect has opened the device.
    virtual void Device(const HidDeviceInfo& device) = 0;
};

} // namespace kelvane::cli
