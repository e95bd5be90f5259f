// The updater's one window on Qt: a fixed-size dialog laid out from the
// template in dialog units. It realises WindowServices for the updater it
// owns and routes clicks, timer ticks and close attempts to it.
#pragma once

#include "app/KelvaneDlg.h"
#include "app/WindowServices.h"
#include "core/Clock.h"
#include "core/HeldSignals.h"
#include "core/KeptLog.h"
#include "core/Resources.h"

#include <QDialog>
#include <QIcon>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace kelvane::ui {

class CKelvaneWindow final : public QDialog, public WindowServices {
public:
    CKelvaneWindow(const CResources& resources, Clock& clock, std::vector<std::string> args);
    ~CKelvaneWindow() override;

    // Start-up, then the modal run; returns when the window has closed, or
    // when the application was told to exit.
    int DoModal();

    CKelvaneDlg& Dlg() { return m_dlg; }
    // The control with that template id, or null.
    QWidget* Control(int id) const;

    // WindowServices: callable from any thread; a call from another thread
    // runs on the window thread while the caller waits.
    void AppendLogLine(const std::wstring& text) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgressPos(int pos) override;
    void EnableButton(int id, bool enabled) override;
    void SetTitle(const std::wstring& title) override;
    std::wstring GetTitle() override;
    // When the window is not in front, the box's text is also made known:
    // the window asks for attention and the desktop gets a notification.
    void MessageBox(const std::wstring& text, const std::wstring& caption, BoxIcon icon) override;
    void StartTimer() override;
    void StopTimer() override;
    void SetStaticText(int id, const std::wstring& text) override;
    void SetIcons() override;
    // While the firmware is being written, SIGINT, SIGTERM and SIGHUP are
    // held (the first is noted in the log, a second has the update stop after
    // the report in flight) and the desktop session may not end.
    void WritingFirmware(bool writing, const std::wstring& why) override;
    // For the header and the name of a saved log.
    void DeviceOpened(const HidDeviceInfo& device) override;
    // A wait cursor, and each new line of the log drawn at once; what was
    // pressed meanwhile is dropped at the end.
    void Busy(bool busy) override;
    // In the bar's text and tooltip, and for a screen reader its description.
    void TimeLeft(std::optional<uint32_t> milliseconds) override;
    void WorkerEnded() override;

    // The log list's context menu: "Copy all" puts every line on the
    // clipboard; "Save log…" asks for a file and writes the log as
    // kelvane-cli --log does (core/KeptLog.h).
    void CopyLog();
    // path: UTF-8. A file that cannot be written gets a line in the log.
    void SaveLog(const std::string& path);

    // OK and Cancel: refused silently while an update runs or its worker lives.
    void accept() override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateControls();
    // How wide a row of the log may be, in pixels, to show whole, with the
    // vertical scroll bar there or not.
    int LogTextWidth() const;
    // Each period while signals are held: what has arrived since the last look.
    void LookAtHeldSignals();
    void ShowHelp();
    void ShowLogMenu(const QPoint& where);
    // Serves the worker's calls on this thread until the worker has ended.
    void WaitForWorker();

    // Runs f on the window thread and hands back its result. The window
    // thread never waits for the worker, so the blocking call always returns.
    template <typename F> auto OnWindowThread(F&& f) -> std::invoke_result_t<F&> {
        if (QThread::currentThread() == thread()) {
            return f();
        }
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection);
        } else {
            std::invoke_result_t<F&> result{};
            QMetaObject::invokeMethod(
                this, [&] { result = f(); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

    QListWidget* m_log = nullptr;
    CLogRecord m_record; // window thread
    QPushButton* m_btnUpdate = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_elapsed = nullptr;
    QPushButton* m_btnConnect = nullptr;
    QTimer m_timer;
    QIcon m_icon;
    // While Connect holds the window thread.
    bool m_busy = false;
    // The time left as the bar shows it; its caller's own (the worker).
    QString m_timeLeftShown;
    // While the firmware is being written; looked at every period.
    std::optional<CHeldSignals> m_heldSignals;
    int m_signalsSeen = 0;
    QTimer m_signalWatch;

    // Last, so it goes first: its destructor joins the worker, which has
    // ended by then (see ~CKelvaneWindow), while the window still exists.
    CKelvaneDlg m_dlg;
};

} // namespace kelvane::ui
