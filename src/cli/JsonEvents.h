// kelvane-cli --json: what the run shows, as one JSON object a line on
// standard output, each line flushed as it is written, so that a program
// reading the pipe follows the run as it happens. Not thread-safe: the
// terminal window calls it under its own lock.
#pragma once

#include "device/HIDDevice.h"
#include "protocol/ProtocolEvents.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace kelvane::cli {

// How a run ended, for its one `result` line.
struct RunResult {
    int status = 0; // the process's exit status
    // For a failed handshake or update: the step that failed and, when an
    // attempt of that step failed, the site code of the last one.
    std::optional<ProtocolStep> step;
    std::optional<int> siteCode;
    std::string advice;  // for a failed handshake or update: what to do, UTF-8
    std::string error;   // for bad usage: what was wrong, UTF-8
    std::string version; // for --version
};

class JsonEvents {
public:
    explicit JsonEvents(std::FILE* out) : m_out(out) {}

    void Log(const std::wstring& text);
    // position 0 to 1000; bytes of the image written of total, once known
    // (total 0 before the first data report); the milliseconds the update
    // has left, once its pace is known (null before).
    void Progress(int position, uint64_t written, uint64_t total,
                  std::optional<uint32_t> remainingMs);
    void Elapsed(int seconds);
    void Box(const std::wstring& text, const std::wstring& caption);
    void Notice(const std::wstring& text);
    void Device(const HidDeviceInfo& device);
    void Result(const RunResult& result);

private:
    void Write(const std::string& line);

    std::FILE* m_out;
};

} // namespace kelvane::cli
