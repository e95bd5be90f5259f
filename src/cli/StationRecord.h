// The station's record: one line of JSON per device whose turn has ended,
// appended to the record file and flushed at once, so that a station that
// stops however abruptly keeps every line it wrote.
#pragma once

#include "core/KeptLog.h"
#include "device/HIDDevice.h"
#include "protocol/ProtocolEvents.h"

#include <optional>
#include <string>

namespace kelvane::cli {

enum class StationOutcome {
    Updated,
    Skipped,          // at the image's version already (--skip-current): no update
    Failed,           // the update, or the handshake's search, failed or was stopped
    NotInUpgradeMode, // the handshake had no answer
    Busy,             // another updater holds the device
};

// The outcome as the record and the JSON events name it: "updated",
// "skipped", "failed", "not-in-upgrade-mode", "busy".
const char* OutcomeName(StationOutcome outcome);
// Updated or skipped.
bool EndedWell(StationOutcome outcome);

struct StationRecord {
    LogTime start{};
    LogTime end{};
    HidDeviceInfo device;       // as the update opened it, else as the station saw it
    std::wstring versionBefore; // as the handshake gave it; empty: none
    std::wstring versionAfter;  // as the device read it back after the update, or before
                                // for a device skipped; empty: none
    StationOutcome outcome = StationOutcome::Failed;
    // Unless it ended well: the step, the site code of its last failed
    // attempt, and the line that closed it.
    std::optional<ProtocolStep> step;
    std::optional<int> siteCode;
    std::wstring closingLine;
    std::string log; // the device's own log file, UTF-8
};

// The record's line, without its newline, e.g.
// {"start":"2026-12-16T16:37:26.946Z","end":"2026-12-16T16:37:31.102Z","seconds":4.156,
//  "location":"1-1","serial":"KVSIM0001","product":"…","path":"/dev/hidraw0",
//  "versionBefore":"01.0A","versionAfter":"01.13","outcome":"updated","step":null,
//  "siteCode":null,"closingLine":null,"log":"kelvane-station-logs/KVSIM0001_….log"}
// Every key is there on every line; the texts as they are (JSON escapes them).
std::string RecordLine(const StationRecord& record);

// The name of a device's log file: its serial number, then the time its turn
// began in ISO 8601's basic form, "KVSIM0001_20261216T163726.946Z.log". Only
// letters, digits, "-" and "." of the serial number are kept (others become
// "_"), at most 64 of them, so that whatever a device calls itself the file
// stays in its folder; "no-serial" for a device without one.
std::string DeviceLogName(const std::string& serial, LogTime start);

} // namespace kelvane::cli
