// The updater's window realised on a terminal: the log goes to standard
// output, boxes to standard error, and on a terminal a status line with the
// progress and the elapsed time is redrawn in place on standard error while
// the firmware is being written. Given events (--json's, or a station's for one
// device), everything it shows goes to them instead.
// Thread-safe: the update worker calls it while the main thread ticks the timer.
#pragma once

#include "app/WindowServices.h"
#include "cli/RunEvents.h"
#include "core/KeptLog.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kelvane::cli {

// What standard error is, which decides what the window shows there.
struct ErrorStream {
    // Set when it is a terminal that redraws a line in place (\r and erasing
    // the line work): then the status line is drawn there, within the width
    // in columns that this gives at each drawing (0: not known).
    std::function<int()> terminalColumns;
    // It is where standard output goes too (one terminal, pipe or file),
    // where the log line next to a box already says what the box says: so
    // the box is not printed.
    bool sharesOutput = false;
};

class TerminalWindow final : public WindowServices {
public:
    // err: what ErrorStream tells of it. verbose: after each attempt whose
    // transfer failed, the system's cause on err. events: where everything
    // goes instead of out and err, when given. keptLog: a file that gets the
    // log too, with the device once it is known. Both outlive the window.
    TerminalWindow(std::FILE* out, std::FILE* err, ErrorStream errorStream, bool verbose = false,
                   RunEvents* events = nullptr, CKeptLog* keptLog = nullptr);
    // Ends a status line that is showing, so the shell's prompt starts on a line of its own.
    ~TerminalWindow() override;
    TerminalWindow(const TerminalWindow&) = delete;
    TerminalWindow& operator=(const TerminalWindow&) = delete;

    void AppendLogLine(const std::wstring& text) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgressPos(int pos) override;
    // A terminal has no buttons: the command line says what to do.
    void EnableButton(int /*id*/, bool /*enabled*/) override {}
    void SetTitle(const std::wstring& title) override;
    std::wstring GetTitle() override;
    void MessageBox(const std::wstring& text, const std::wstring& caption, BoxIcon icon) override;
    void StartTimer() override;
    void StopTimer() override;
    void SetStaticText(int id, const std::wstring& text) override;
    void SetIcons() override {}
    void TransferFailed(const HidTransferFailure& cause) override;
    void AttemptFailed(ProtocolStep step, int siteCode) override;
    void BytesWritten(uint64_t written, uint64_t total) override;
    // Shown in the status line and given with each progress event.
    void TimeLeft(std::optional<uint32_t> milliseconds) override;
    // The advice says to run kelvane-cli again.
    const RetryWords& Words() const override { return kTerminalWords; }
    void DeviceOpened(const HidDeviceInfo& device) override;
    // The status line is drawn only while the firmware is being written; at
    // the end it stays, in its last state, on a line of its own.
    void WritingFirmware(bool writing, const std::wstring& why) override;
    // Said on standard error, as kelvane-cli's own lines are.
    void SeveralDevices(const std::wstring& text) override { Notice(text); }
    void WorkerEnded() override;

    // Waits until the update's worker has ended or the moment has come;
    // true when it has ended.
    bool WaitForWorkerEnd(std::chrono::steady_clock::time_point until);

    bool IsTimerRunning() const;
    // A line of kelvane-cli's own on standard error, outside the updater's log.
    void Notice(const std::wstring& text) override;

    // The step and site code of the last failed attempt, when it was of
    // `step`: what a failure of that step comes down to.
    std::optional<int> LastSiteCodeOf(ProtocolStep step) const;

private:
    // Both with m_mutex held.
    void PrintLine(std::FILE* stream, const std::wstring& text);
    void NoticeLocked(const std::wstring& text);
    void Keep(std::string_view text);
    void DrawStatus();
    void EndStatus();

    mutable std::mutex m_mutex;
    std::FILE* m_out;
    std::FILE* m_err;
    const std::function<int()> m_terminalColumns; // empty: no status line
    const bool m_boxesShown;
    const bool m_verbose;
    RunEvents* const m_events;
    CKeptLog* const m_keptLog;
    std::optional<std::pair<ProtocolStep, int>> m_lastAttempt;
    uint64_t m_bytesWritten = 0;
    uint64_t m_bytesTotal = 0;
    std::optional<uint32_t> m_timeLeft;
    // While the firmware is being written, the status line appears once the
    // progress or the elapsed time first changes.
    bool m_writing = false;
    bool m_statusStarted = false;
    bool m_statusShown = false;
    int m_lower = 0;
    int m_upper = 100;
    int m_pos = 0;
    std::wstring m_elapsed = L"00:00";
    std::wstring m_title = L"Updater";
    bool m_timerRunning = false;
    bool m_workerEnded = false;
    std::condition_variable m_workerEnd;
};

// What kelvane-cli says when the log file cannot be written.
std::wstring KeptLogFailure(const CKeptLog& log);

} // namespace kelvane::cli
