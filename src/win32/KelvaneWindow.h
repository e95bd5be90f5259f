// The updater's one window on Windows: the dialog of template 102, run
// modally by the system's dialog manager. It realises WindowServices for the
// updater it owns and routes clicks, timer ticks and close attempts to it.
#pragma once

#include "app/KelvaneDlg.h"
#include "app/WindowServices.h"
#include "core/Clock.h"
#include "core/KeptLog.h"
#include "core/Resources.h"
#include "win32/Dpi.h"

#include <windows.h>
// The window service keeps its name; the system's box is called as MessageBoxW.
#undef MessageBox

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kelvane::win32 {

class CKelvaneWindow final : public WindowServices {
public:
    CKelvaneWindow(const CResources& resources, Clock& clock, std::vector<std::string> args);
    ~CKelvaneWindow() override = default;
    CKelvaneWindow(const CKelvaneWindow&) = delete;
    CKelvaneWindow& operator=(const CKelvaneWindow&) = delete;

    // Creates the dialog with no parent, runs start-up in its initialisation
    // and returns when it has ended; the calling thread is the window thread.
    INT_PTR DoModal();

    CKelvaneDlg& Dlg() { return m_dlg; }

    // WindowServices: callable from any thread; a call from another thread
    // runs on the window thread while the caller waits. Once the window is
    // gone they do nothing, and a box has no owner.
    void AppendLogLine(const std::wstring& text) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgressPos(int pos) override;
    void EnableButton(int id, bool enabled) override;
    void SetTitle(const std::wstring& title) override;
    std::wstring GetTitle() override;
    // On the calling thread, owned by the dialog, with the icon of how it
    // went. A dialog that is not in front flashes in the taskbar until it is.
    void MessageBox(const std::wstring& text, const std::wstring& caption, BoxIcon icon) override;
    void StartTimer() override;
    void StopTimer() override;
    void SetStaticText(int id, const std::wstring& text) override;
    void SetIcons() override;
    // While the firmware is being written, shutting down and logging off are
    // held off: the dialog refuses WM_QUERYENDSESSION and gives Windows why.
    void WritingFirmware(bool writing, const std::wstring& why) override;
    // For the header and the proposed name of a saved log.
    void DeviceOpened(const HidDeviceInfo& device) override;
    // The wait cursor, each new line of the log drawn at once, and the
    // clicks and keys given meanwhile dropped, not run once it is over.
    void Busy(bool busy) override;
    // In the progress bar's tooltip, and its description for a screen reader.
    void TimeLeft(std::optional<uint32_t> milliseconds) override;
    // Nothing waits for it here: the close guard asks the updater itself.
    void WorkerEnded() override {}

    // The log list's context menu (WM_CONTEXTMENU) sends the dialog these
    // commands: every line to the clipboard, or the log to a file the user
    // picks, as kelvane-cli --log writes it (core/KeptLog.h).
    static constexpr int kCopyAllCommand = 40001;
    static constexpr int kSaveLogCommand = 40002;
    // path: UTF-8. A file that cannot be written gets a line in the log.
    void SaveLog(const std::string& path);

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void OnCommand(int id, int code, HWND control);
    // At `where` on the screen, or under the log's top left corner when the
    // keyboard asked for it.
    void ShowLogMenu(HWND hwnd, LPARAM where);
    void CopyAll();
    // Asks for a file with the common dialog, proposing the log's name in the
    // user's documents, then SaveLog.
    void AskToSaveLog();
    // F1: the updater's help in a box.
    void ShowHelp(HWND hwnd);
    // What start-up leaves to the window itself: the dialog centred on its
    // monitor's work area, the keyboard's tab order (kTabOrder), the bar's
    // tooltip and what a screen reader reads of each control.
    void ArrangeDialog(HWND hwnd);
    // The log scrolls sideways as far as its widest line needs.
    void WidenLogFor(const std::wstring& line);
    void MeasureLog();
    bool OnPaint(HWND hwnd);
    // The dialog now shows at `dpi`: the icon follows.
    void OnDpiChanged(HWND hwnd, UINT dpi);
    // The icon, big and small, in the caption and the task bar.
    void ShowIcon(HWND hwnd);

    // Runs f on the window thread and hands back its result (a default one
    // when the window is gone). The window thread never waits for the
    // worker, so the blocking call always returns.
    template <typename F> auto OnWindowThread(F&& f) -> std::invoke_result_t<F&> {
        using Result = std::invoke_result_t<F&>;
        const HWND hwnd = m_hWnd.load();
        if (hwnd == nullptr) {
            return Result();
        }
        if (GetCurrentThreadId() == m_windowThread) {
            return f();
        }
        if constexpr (std::is_void_v<Result>) {
            RunOnWindowThread(hwnd, [&] { f(); });
        } else {
            Result result{};
            RunOnWindowThread(hwnd, [&] { result = f(); });
            return result;
        }
    }

    // A call that another thread waits to see run on the window thread.
    struct PendingCall {
        std::function<void()> run;
        bool done = false;
    };
    // Queues the call and has the window thread run what is pending; returns
    // once it has run, or at once if the window went away before it could.
    void RunOnWindowThread(HWND hwnd, std::function<void()> run);
    // On the window thread: runs every pending call, oldest first.
    void RunPendingCalls();

    // The private message that has the window thread run the pending calls.
    // It carries nothing: whoever sends it, only calls queued by this
    // program's threads run.
    static constexpr UINT kRunPendingCalls = WM_APP + 1;
    // Measures the log's lines again, once the dialog has its new font.
    static constexpr UINT kMeasureLog = WM_APP + 2;

    HINSTANCE m_instance;
    // Loaded for the dialog's DPI once it exists, again when the DPI changes.
    UniqueIcon m_hIcon;
    std::atomic<HWND> m_hWnd{nullptr};
    DWORD m_windowThread = 0;
    // On the window thread only.
    bool m_writing = false;
    // While Connect holds the window thread, and the cursor before it.
    bool m_busy = false;
    HCURSOR m_cursorBefore = nullptr;
    bool m_helpShown = false;
    // The log's horizontal extent, in pixels.
    int m_logExtent = 0;
    // The progress bar's tooltip, which the dialog owns and destroys.
    HWND m_tip = nullptr;
    CLogRecord m_record;
    std::mutex m_callsLock;
    std::condition_variable m_callRan;
    std::deque<PendingCall*> m_pendingCalls;

    // Last, so it goes first: its destructor joins the worker. The close
    // guard keeps the dialog alive while the worker lives; should the modal
    // run end anyway (a WM_QUIT), the worker's window calls do nothing and
    // the update runs to its end before the process does.
    CKelvaneDlg m_dlg;
};

} // namespace kelvane::win32
