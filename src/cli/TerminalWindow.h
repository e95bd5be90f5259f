// The updater's window realised on a terminal: the log goes to standard
// output, boxes to standard error, and on a terminal a status line with the
// progress and the elapsed time is redrawn in place on standard error.
// Thread-safe: the update worker calls it while the main thread ticks the timer.
#pragma once

#include "app/WindowServices.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace kelvane::cli {

class TerminalWindow final : public WindowServices {
public:
    // statusLine: draw the status line on err (only when err is a terminal,
    // where \r and erasing the line work). verbose: after each attempt whose
    // transfer failed, the system's cause on err.
    TerminalWindow(std::FILE* out, std::FILE* err, bool statusLine, bool verbose = false);
    // Ends a status line that is showing, so the shell's prompt starts on a line of its own.
    ~TerminalWindow() override;
    TerminalWindow(const TerminalWindow&) = delete;
    TerminalWindow& operator=(const TerminalWindow&) = delete;

    void AppendLogLine(const std::wstring& text) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgressPos(int pos) override;
    void EnableButton(int id, bool enabled) override;
    void SetTitle(const std::wstring& title) override;
    std::wstring GetTitle() override;
    void MessageBox(const std::wstring& text, const std::wstring& caption) override;
    void StartTimer() override;
    void StopTimer() override;
    void SetStaticText(int id, const std::wstring& text) override;
    void SetIcons() override {}
    void TransferFailed(const HidTransferFailure& cause) override;
    void WorkerEnded() override;

    // Waits until the update's worker has ended or the moment has come;
    // true when it has ended.
    bool WaitForWorkerEnd(std::chrono::steady_clock::time_point until);

    bool IsButtonEnabled(int id) const;
    bool IsTimerRunning() const;
    // A line of kelvane-cli's own on standard error, outside the updater's log.
    void Notice(const std::wstring& text) override;

private:
    // Both with m_mutex held.
    void PrintLine(std::FILE* stream, const std::wstring& text);
    void DrawStatus();

    mutable std::mutex m_mutex;
    std::FILE* m_out;
    std::FILE* m_err;
    const bool m_statusLine;
    const bool m_verbose;
    // The status line appears once the progress or the elapsed time first changes.
    bool m_statusStarted = false;
    bool m_statusShown = false;
    int m_lower = 0;
    int m_upper = 100;
    int m_pos = 0;
    std::wstring m_elapsed = L"00:00";
    // As the window opens: "Connect" enabled, "Update" disabled.
    std::map<int, bool> m_buttons{{IDC_CONNECT, true}, {IDC_UPDATE, false}};
    std::wstring m_title = L"Updater";
    bool m_timerRunning = false;
    bool m_workerEnded = false;
    std::condition_variable m_workerEnd;
};

} // namespace kelvane::cli
