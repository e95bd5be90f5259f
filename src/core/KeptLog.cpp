#include "core/KeptLog.h"

#include "core/Text.h"
#include "core/Version.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace kelvane {

std::string KeptLogHeader(std::string_view program) {
    return "# " + std::string(program) + " " + kVersion + "\n# System: " + SystemDescription() +
           "\n";
}

std::string KeptLogDevice(std::string_view device) {
    return "# Device: " + std::string(device) + "\n";
}

std::string FormatLogTime(LogTime when) {
    using namespace std::chrono;
    const auto milliseconds = floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const sys_days day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time{floor<std::chrono::milliseconds>(when - day)};
    return FormatNarrow(
        "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(milliseconds % 1000));
}

std::string KeptLogLine(LogTime when, std::wstring_view text) {
    return FormatLogTime(when) + " " + WideToUtf8(text) + "\n";
}

std::wstring SavedLogName(std::chrono::year_month_day day, std::string_view serial) {
    // A serial number can be anything a device says: only what every file
    // system takes, and not so long that the name is mostly serial.
    constexpr size_t kLongestSerial = 32;
    std::wstring kept;
    for (const char c : serial.substr(0, kLongestSerial)) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        kept += plain ? static_cast<wchar_t>(c) : L'_';
    }
    std::wstring name =
        FormatWide(L"kelvane-updater-%04d-%02u-%02u", static_cast<int>(day.year()),
                   static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    if (!kept.empty()) {
        name += L"-" + kept;
    }
    return name + L".log";
}

CKeptLog::CKeptLog(std::string path, Mode mode) : m_path(std::move(path)) {
    // The stream itself gives no reason for a failure, so errno is cleared first and read
    // afterwards; a value left by an earlier call would otherwise be reported. EIO stands in when
    // nothing set it.
    errno = 0;
    // A path built from char8_t is read as UTF-8 on each platform; plain char would go through the
    // narrow code page on Windows.
    const std::u8string name(m_path.begin(), m_path.end());
    m_file.open(std::filesystem::path(name),
                std::ios::out | std::ios::binary |
                    (mode == Mode::Append ? std::ios::app : std::ios::trunc));
    if (!m_file) {
        m_failure = std::generic_category().message(errno != 0 ? errno : EIO);
    }
}

void CKeptLog::Write(std::string_view text) {
    // The first failure is final: later text is dropped, and the original reason stays readable.
    if (!m_failure.empty()) {
        return;
    }
    errno = 0;
    m_file.write(text.data(), static_cast<std::streamsize>(text.size()));
    m_file.flush();
    if (!m_file) {
        m_failure = std::generic_category().message(errno != 0 ? errno : EIO);
    }
}

void CLogRecord::Add(std::wstring text, LogTime when) {
    m_lines.emplace_back(when, std::move(text));
}

std::wstring CLogRecord::PlainText(std::wstring_view lineEnd) const {
    std::wstring text;
    for (const auto& [when, line] : m_lines) {
        text += line;
        text += lineEnd;
    }
    return text;
}

std::string CLogRecord::FileText(std::string_view program) const {
    std::string text = KeptLogHeader(program);
    if (!m_device.empty()) {
        text += KeptLogDevice(m_device);
    }
    for (const auto& [when, line] : m_lines) {
        text += KeptLogLine(when, line);
    }
    return text;
}

std::wstring CLogRecord::Save(const std::string& path, std::string_view program) const {
    CKeptLog file(path, CKeptLog::Mode::Replace);
    // After a failed open this write does nothing, so the one check below covers opening and
    // writing alike.
    file.Write(FileText(program));
    if (file.Failure().empty()) {
        return {};
    }
    return FormatWide(L"Can't save the log to %ls (%ls): choose a folder you can write to",
                      Utf8ToWide(path).c_str(), Utf8ToWide(file.Failure()).c_str());
}

} // namespace kelvane
