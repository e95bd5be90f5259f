// What the updater tells a person beyond the protocol's own lines: what to do
// after a failure, which device Connect reached and what Update will do to
// it, how long an update has left, and the windows' help. The texts live
// here, once, for every front end; the few words that differ between a
// window and a terminal come from the front end (WindowServices::Words).
#pragma once

#include "device/HIDDevice.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {

// How a front end's user starts again, and keeps the log to send it.
struct RetryWords {
    const wchar_t* connect; // connect again
    const wchar_t* update;  // connect again, then update
    const wchar_t* keepLog; // keep this log
};
inline constexpr RetryWords kWindowWords{L"press Connect again", L"press Connect, then Update",
                                         L"right-click it and choose Save log\u2026"};
inline constexpr RetryWords kTerminalWords{
    L"run kelvane-cli again", L"run kelvane-cli update again", L"kelvane-cli --log FILE keeps it"};

// Why a handshake or an update failed, as far as that says what to do.
enum class Trouble {
    NoDevice,         // nothing with the IDs could be opened
    NotInUpgradeMode, // there, but no start code was acknowledged
    GoneAtConnect,    // unplugged during the handshake
    GoneAtErase,      // unplugged before any data was written
    GoneDuringWrite,  // unplugged once the flash was erased
    Refused,          // the device refused, or answered what nobody understands
    TimedOut,         // the device stopped answering
    Incomplete,       // the version read back is not the image's
};

// The one line that follows a failure's closing line: what to do about it,
// for the device called deviceName.
std::wstring AdviceFor(Trouble trouble, const std::wstring& deviceName, const RetryWords& words);

// The line after a successful Connect: the device's product name (or
// deviceName), serial number and USB location, and what Update does to it:
// imageVersion is the version that Update writes, when it may run.
std::wstring ConnectedLine(const HidDeviceInfo& device, const std::wstring& deviceName,
                           const std::wstring& currentVersion,
                           const std::optional<std::wstring>& imageVersion);

// The line that shows the closing pause for what it is.
inline constexpr const wchar_t* kCheckingLine = L"Checking the new firmware\u2026";

// "00:25 left": the time an update has left, to the second above.
std::wstring TimeLeftText(uint32_t milliseconds);

// The time an update has left, from the pace of its data so far. Fed with
// every new progress position; tells nothing before it has seen a few
// seconds of data, which is when the pace can be trusted.
class CTimeLeft {
public:
    // closingMs: what follows the data (the closing pause), counted in.
    explicit CTimeLeft(uint32_t closingMs) : m_closingMs(closingMs) {}
    // A new update starts.
    void Reset() { m_start.reset(); }
    // At tick, written of total bytes are written: the milliseconds left.
    std::optional<uint32_t> At(uint32_t tick, uint64_t written, uint64_t total);

    static constexpr uint32_t kSettleMs = 2000;

private:
    struct Mark {
        uint32_t tick;
        uint64_t written;
    };
    uint32_t m_closingMs;
    std::optional<Mark> m_start;
};

// What F1 shows in the windows: what the updater does and the firmware it
// carries, how to put the device into upgrade mode (the configuration's
// steps), what the numbers in parentheses are for, and where the log can be
// saved. imageVersion: the carried firmware's, when it passed its check.
std::wstring WindowHelp(const std::wstring& deviceName,
                        const std::vector<std::wstring>& upgradeSteps,
                        const std::optional<std::wstring>& imageVersion);

inline constexpr const wchar_t* kHelpTitle = L"Kelvane Updater Help";

} // namespace kelvane
