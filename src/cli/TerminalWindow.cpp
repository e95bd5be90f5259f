/*
 * Stands in for a window during one update: log lines, boxes and notices go to the streams or,
 * when given, to the RunEvents, and progress becomes a status line redrawn in place on the error
 * stream. Setters store what they are told under m_mutex, and DrawStatus builds the line from it.
 * PrintLine erases that line before writing and draws it again after. Log lines and the opened
 * device also go to the kept log. The worker's end is a flag and a condition that WaitForWorkerEnd
 * waits on.
 */
#include "cli/TerminalWindow.h"

#include "core/Text.h"

#include <algorithm>

namespace kelvane::cli {

namespace {

constexpr int kBarWidth = 30;
// Narrower than this, the bar says too little: the figures go alone.
constexpr int kLeastBarWidth = 10;
// A terminal that does not say how wide it is.
constexpr int kUsualColumns = 80;
// Back to the start of the line and erase it.
constexpr const char* kEraseLine = "\r\x1b[K";

// The status line for a terminal `columns` wide, short of its last column,
// where many terminals wrap: "[####......] 36.7%  00:13  00:22 left" (the
// time left once it is known), narrower with fewer columns, the figures
// alone on a narrow terminal, nothing on one too narrow even for them.
std::string StatusText(double fraction, const std::string& elapsed, const std::string& left,
                       int columns) {
    std::string figures = FormatNarrow("%5.1f%%  %s", fraction * 100.0, elapsed.c_str());
    if (!left.empty()) {
        figures.append("  ").append(left);
    }
    // With 25 characters of figures, 80 columns leave room for 54 and a full bar of 30; 40 columns
    // leave 14 and a bar of 11; 38 would give a bar of 9, so the figures go alone; 25 leave -1 and
    // nothing is shown.
    const int room = columns - 1 - static_cast<int>(figures.size());
    const int width = std::min(kBarWidth, room - 3); // "[", "] "
    if (width >= kLeastBarWidth) {
        // Rounded down, so the bar is full only at 1.0: 0.367 of 30 fills 11 and leaves 19 dots.
        // The fraction must lie within 0 and 1, or one of the two counts would turn negative and
        // become huge in the cast.
        const int filled = static_cast<int>(fraction * width);
        // Appended, not "[" + ...: GCC 12 at -O2 with Debian's flags takes
        // that insert at the front for an overlapping copy (-Wrestrict).
        std::string bar = "[";
        bar.append(static_cast<size_t>(filled), '#')
            .append(static_cast<size_t>(width - filled), '.')
            .append("] ")
            .append(figures);
        return bar;
    }
    return room >= 0 ? figures : std::string();
}

// The seconds that the elapsed time's text ("MM:SS") shows.
int ElapsedSeconds(const std::wstring& text) {
    // "01:05" gives 65, and a text without a colon gives 0. With a colon there must be digits on
    // both sides, as std::stoi throws otherwise.
    const size_t colon = text.find(L':');
    if (colon == std::wstring::npos) {
        return 0;
    }
    return std::stoi(text.substr(0, colon)) * 60 + std::stoi(text.substr(colon + 1));
}

} // namespace

std::wstring KeptLogFailure(const CKeptLog& log) {
    return FormatWide(L"kelvane-cli: cannot write the log to %ls (%ls); the update goes on "
                      L"without it: give --log a file in a folder you can write to",
                      Utf8ToWide(log.Path()).c_str(), Utf8ToWide(log.Failure()).c_str());
}

// With events the width function is dropped, so no status line is drawn. Where the error stream
// shares the output's destination, m_boxesShown is false and the texts of boxes are not printed.
TerminalWindow::TerminalWindow(std::FILE* out, std::FILE* err, ErrorStream errorStream,
                               bool verbose, RunEvents* events, CKeptLog* keptLog)
    : m_out(out), m_err(err),
      m_terminalColumns(events == nullptr ? std::move(errorStream.terminalColumns) : nullptr),
      m_boxesShown(!errorStream.sharesOutput), m_verbose(verbose), m_events(events),
      m_keptLog(keptLog) {}

// The first write that fails is said once; the run goes on without the file.
void TerminalWindow::Keep(std::string_view text) {
    // Expects m_mutex to be held, hence NoticeLocked below. That call does not come back here, so
    // a failing log cannot lead to a loop.
    if (m_keptLog == nullptr || !m_keptLog->Failure().empty()) {
        return;
    }
    m_keptLog->Write(text);
    if (!m_keptLog->Failure().empty()) {
        NoticeLocked(KeptLogFailure(*m_keptLog));
    }
}

TerminalWindow::~TerminalWindow() {
    std::lock_guard lock(m_mutex);
    EndStatus();
}

// Leaves the last status readable and moves to a new line, whereas PrintLine wipes it to put a log
// line in its place.
void TerminalWindow::EndStatus() {
    if (m_statusShown) {
        std::fputs("\n", m_err);
        std::fflush(m_err);
        m_statusShown = false;
    }
}

void TerminalWindow::PrintLine(std::FILE* stream, const std::wstring& text) {
    if (m_statusShown) {
        std::fputs(kEraseLine, m_err);
        // Flushed before the text is written: the two streams have buffers of their own, and on a
        // shared terminal the erasing could otherwise arrive late and wipe the new line.
        std::fflush(m_err);
        m_statusShown = false;
    }
    const std::string line = WideToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
    // Each line appears when it is logged, also through a pipe.
    std::fflush(stream);
    DrawStatus();
}

void TerminalWindow::DrawStatus() {
    // Draws only on a terminal, while firmware is being written, and once a position or an elapsed
    // time has come in.
    if (!m_terminalColumns || !m_writing || !m_statusStarted) {
        return;
    }
    const int span = m_upper - m_lower;
    // A range of 0 to 200 at position 50 gives 0.25. An empty range gives 0 instead of a division
    // by zero, and a position outside the range is held to its ends.
    const double fraction =
        span > 0 ? std::clamp(static_cast<double>(m_pos - m_lower) / span, 0.0, 1.0) : 0.0;
    const int columns = m_terminalColumns();
    const std::string status =
        StatusText(fraction, WideToUtf8(m_elapsed),
                   m_timeLeft ? WideToUtf8(TimeLeftText(*m_timeLeft)) : std::string(),
                   columns > 0 ? columns : kUsualColumns);
    if (status.empty()) {
        return;
    }
    std::fprintf(m_err, "%s%s", kEraseLine, status.c_str());
    std::fflush(m_err);
    m_statusShown = true;
}

void TerminalWindow::WritingFirmware(bool writing, const std::wstring& /*why*/) {
    std::lock_guard lock(m_mutex);
    m_writing = writing;
    if (!writing) {
        // Whatever is printed next then starts on a line of its own. Later positions are still
        // stored but no longer drawn.
        EndStatus();
    }
}

void TerminalWindow::AppendLogLine(const std::wstring& text) {
    std::lock_guard lock(m_mutex);
    // Comes before the choice of output, so the file gets the line with events as well.
    Keep(KeptLogLine(std::chrono::system_clock::now(), text));
    if (m_events != nullptr) {
        m_events->Log(text);
        return;
    }
    PrintLine(m_out, text);
}

void TerminalWindow::MessageBox(const std::wstring& text, const std::wstring& caption,
                                BoxIcon /*icon*/) {
    std::lock_guard lock(m_mutex);
    if (m_events != nullptr) {
        m_events->Box(text, caption);
        return;
    }
    if (m_boxesShown) {
        PrintLine(m_err, text);
    }
}

// For callers that hold m_mutex already, such as Keep and TransferFailed; Notice would lock it a
// second time.
void TerminalWindow::NoticeLocked(const std::wstring& text) {
    if (m_events != nullptr) {
        m_events->Notice(text);
        return;
    }
    PrintLine(m_err, text);
}

void TerminalWindow::Notice(const std::wstring& text) {
    std::lock_guard lock(m_mutex);
    NoticeLocked(text);
}

void TerminalWindow::TransferFailed(const HidTransferFailure& cause) {
    if (!m_verbose) {
        return;
    }
    std::lock_guard lock(m_mutex);
    NoticeLocked(L"kelvane-cli: " + Utf8ToWide(DescribeTransferFailure(cause)));
}

void TerminalWindow::AttemptFailed(ProtocolStep step, int siteCode) {
    std::lock_guard lock(m_mutex);
    // Only the latest failure is kept, whatever its step.
    m_lastAttempt = {step, siteCode};
}

std::optional<int> TerminalWindow::LastSiteCodeOf(ProtocolStep step) const {
    std::lock_guard lock(m_mutex);
    // If one step failed with code 3 and then another with code 7, asking for the first gives
    // nothing, because its failure is no longer the last.
    if (m_lastAttempt && m_lastAttempt->first == step) {
        return m_lastAttempt->second;
    }
    return std::nullopt;
}

// Sends nothing itself: the figures go out with the next SetProgressPos, so they must be set
// before it to match that position.
void TerminalWindow::BytesWritten(uint64_t written, uint64_t total) {
    std::lock_guard lock(m_mutex);
    m_bytesWritten = written;
    m_bytesTotal = total;
}

void TerminalWindow::TimeLeft(std::optional<uint32_t> milliseconds) {
    std::lock_guard lock(m_mutex);
    // Shown at the next drawing and passed on with the next position; without a value, the status
    // line leaves the time out.
    m_timeLeft = milliseconds;
}

void TerminalWindow::DeviceOpened(const HidDeviceInfo& device) {
    std::lock_guard lock(m_mutex);
    Keep(KeptLogDevice(DescribeDevice(device)));
    if (m_events != nullptr) {
        m_events->Device(device);
    }
}

void TerminalWindow::SetProgressRange(int lower, int upper) {
    std::lock_guard lock(m_mutex);
    m_lower = lower;
    m_upper = upper;
    DrawStatus();
}

void TerminalWindow::SetProgressPos(int pos) {
    std::lock_guard lock(m_mutex);
    if (m_events != nullptr) {
        // Programs get the position as it came, neither clamped nor turned into a fraction.
        m_events->Progress(pos, m_bytesWritten, m_bytesTotal, m_timeLeft);
    }
    m_pos = pos;
    m_statusStarted = true;
    DrawStatus();
}

void TerminalWindow::SetStaticText(int id, const std::wstring& text) {
    if (id != IDC_ELAPSED) {
        return;
    }
    std::lock_guard lock(m_mutex);
    // Each tick shows the time again; a program wants each second once.
    if (m_events != nullptr && text != m_elapsed) {
        m_events->Elapsed(ElapsedSeconds(text));
    }
    // Stored after the comparison above, which needs the old text: several ticks at "00:13" then
    // send 13 once.
    m_elapsed = text;
    m_statusStarted = true;
    DrawStatus();
}

void TerminalWindow::SetTitle(const std::wstring& title) {
    std::lock_guard lock(m_mutex);
    // Only kept for GetTitle; nothing is printed.
    m_title = title;
}

std::wstring TerminalWindow::GetTitle() {
    std::lock_guard lock(m_mutex);
    return m_title;
}

void TerminalWindow::WorkerEnded() {
    {
        // The flag is set under the lock, so a waiter cannot miss the change between its check and
        // its sleep. The lock is released before the notice, so the woken thread need not wait for
        // it.
        std::lock_guard lock(m_mutex);
        m_workerEnded = true;
    }
    m_workerEnd.notify_all();
}

bool TerminalWindow::WaitForWorkerEnd(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(m_mutex);
    // Returns at once if the worker has ended already, and false if the time runs out first. The
    // wait releases m_mutex, so the worker can still log and report meanwhile.
    return m_workerEnd.wait_until(lock, until, [this] { return m_workerEnded; });
}

void TerminalWindow::StartTimer() {
    std::lock_guard lock(m_mutex);
    // Only a flag that IsTimerRunning reads back: no clock starts here, so the ticks have to come
    // from elsewhere.
    m_timerRunning = true;
}

void TerminalWindow::StopTimer() {
    std::lock_guard lock(m_mutex);
    m_timerRunning = false;
}

bool TerminalWindow::IsTimerRunning() const {
    std::lock_guard lock(m_mutex);
    return m_timerRunning;
}

} // namespace kelvane::cli
