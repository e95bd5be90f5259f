// The log as a file that can be kept (kelvane-cli --log, the windows' "Save
// log…"): a header that says which program on which system, then every line
// of the log with its time, in UTF-8. One format wherever it is written.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane {

using LogTime = std::chrono::system_clock::time_point;

// "# kelvane-cli 3.0.0.10" and "# System: Linux 6.1.0-18-amd64 x86_64", each
// with its newline.
std::string KeptLogHeader(std::string_view program);
// "# Device: ..." and its newline: the device the log is about, once known.
std::string KeptLogDevice(std::string_view device);
// "2026-12-16T16:35:12.345Z Verify bin file" and its newline: the time in
// ISO 8601, UTC to the millisecond.
std::string KeptLogLine(LogTime when, std::wstring_view text);
// That time alone: "2026-12-16T16:35:12.345Z".
std::string FormatLogTime(LogTime when);

// The platform's name for the system it runs on: kernel and release, or
// Windows and its version.
std::string SystemDescription();

// A log file that lines are appended to, each written through at once so
// that a run that ends abruptly keeps what it logged.
class CKeptLog {
public:
    enum class Mode { Append, Replace };
    // Opens `path` (UTF-8) to append to or to replace; see Failure.
    explicit CKeptLog(std::string path, Mode mode = Mode::Append);
    const std::string& Path() const { return m_path; }
    // Empty when the file is open and every write so far went through;
    // otherwise the system's words for what went wrong.
    const std::string& Failure() const { return m_failure; }
    void Write(std::string_view text);

private:
    std::string m_path;
    std::ofstream m_file;
    std::string m_failure;
};

// The log list's context menu, the same in every window.
inline constexpr const wchar_t* kCopyAllItem = L"Copy all";
inline constexpr const wchar_t* kSaveLogItem = L"Save log\u2026";
inline constexpr const wchar_t* kSaveLogTitle = L"Save log";

// The name "Save log…" proposes: "kelvane-updater-2026-12-16-A1B2C3.log",
// with the day and the serial number of the device (none: without it); the
// characters of a serial number that a file name may not hold become "_".
std::wstring SavedLogName(std::chrono::year_month_day day, std::string_view serial);

// A window's log as it grows, for "Copy all" and "Save log…".
class CLogRecord {
public:
    void Add(std::wstring text, LogTime when = std::chrono::system_clock::now());
    // The device the log is about, as DescribeDevice gives it, and its
    // serial number.
    void SetDevice(std::string description, std::string serial) {
        m_device = std::move(description);
        m_serial = std::move(serial);
    }
    // What "Save log…" proposes on that day (SavedLogName).
    std::wstring SuggestedName(std::chrono::year_month_day day) const {
        return SavedLogName(day, m_serial);
    }
    // The lines as the log shows them, each ending in `lineEnd`.
    std::wstring PlainText(std::wstring_view lineEnd = L"\n") const;
    // As kelvane-cli --log writes it: the header for `program`, the device
    // when known, then every line with its time.
    std::string FileText(std::string_view program) const;
    // "Save log…": FileText written to `path` (UTF-8), replacing the file.
    // Empty when it went through, else the log line that says why not.
    std::wstring Save(const std::string& path, std::string_view program) const;

private:
    std::vector<std::pair<LogTime, std::wstring>> m_lines;
    std::string m_device;
    std::string m_serial;
};

} // namespace kelvane
