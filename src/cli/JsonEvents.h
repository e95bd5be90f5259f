// kelvane-cli --json: what the run shows, as one JSON object a line on
// standard output, each line flushed as it is written, so that a program
// reading the pipe follows the run as it happens. Each line goes out whole,
// in one write, so the station's several of them (one per device, each
// tagged with its device) never mix their lines on one stream.
#pragma once

#include "cli/RunEvents.h"
#include "device/HIDDevice.h"
#include "protocol/ProtocolEvents.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace kelvane::cli {

// How many devices the station's run updated, failed on and skipped.
struct StationTally {
    int updated = 0;
    int failed = 0; // not in upgrade mode and busy among them
    int skipped = 0;
};

// How a run ended, for its one `result` line.
struct RunResult {
    int status = 0; // the process's exit status
    // For a failed handshake or update: the step that failed and, when an
    // attempt of that step failed, the site code of the last one.
    std::optional<ProtocolStep> step;
    std::optional<int> siteCode;
    std::string advice;                // for a failed handshake or update: what to do, UTF-8
    std::string error;                 // for bad usage: what was wrong, UTF-8
    std::string version;               // for --version
    std::optional<StationTally> tally; // for the station
};

// The step as the events and the station's record name it: "connect",
// "erase", "data", "version", "end".
const char* StepName(ProtocolStep step);

class JsonEvents final : public RunEvents {
public:
    // device: the tag of every event but the result, as the station knows
    // the device; empty: none.
    explicit JsonEvents(std::FILE* out, std::string device = {})
        : m_out(out), m_device(std::move(device)) {}

    void Log(const std::wstring& text) override;
    void Progress(int position, uint64_t written, uint64_t total,
                  std::optional<uint32_t> remainingMs) override;
    void Elapsed(int seconds) override;
    void Box(const std::wstring& text, const std::wstring& caption) override;
    void Notice(const std::wstring& text) override;
    void Device(const HidDeviceInfo& device) override;
    void Result(const RunResult& result);
    // The station's: the device's turn has begun, as the station saw it; it
    // has ended, with its record's line (StationRecord.h).
    void Started(const HidDeviceInfo& device);
    void Record(const std::string& recordLine);

private:
    void Write(const std::string& line);

    std::FILE* m_out;
    std::string m_device;
};

} // namespace kelvane::cli
