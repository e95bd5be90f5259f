// What the updater logic does to its one window. The Qt window, the terminal
// and the tests' recorder realise it. A call from the worker thread must have
// taken effect on the window thread when it returns.
#pragma once

#include <string>

namespace kelvane {

enum ControlId : int {
    IDC_LOG = 1002,
    IDC_UPDATE = 1003,
    IDC_PROGRESS = 1004,
    IDC_ELAPSED = 1005,
    IDC_CONNECT = 1006,
};

class WindowServices {
public:
    virtual ~WindowServices() = default;

    // The line becomes the last item of the log and is selected (scrolled into view).
    virtual void AppendLogLine(const std::wstring& text) = 0;
    virtual void SetProgressRange(int lower, int upper) = 0;
    virtual void SetProgressPos(int pos) = 0;
    // id is IDC_UPDATE or IDC_CONNECT.
    virtual void EnableButton(int id, bool enabled) = 0;
    virtual void SetTitle(const std::wstring& title) = 0;
    // The current title, cut to 259 characters (a 260-character buffer).
    virtual std::wstring GetTitle() = 0;
    // Modal, one OK button, owned by the window; returns when the user closed it.
    virtual void MessageBox(const std::wstring& text, const std::wstring& caption) = 0;
    // Timer 0: ticks every 100 ms on the window thread until stopped; each
    // tick calls CKelvaneDlg::OnTimer.
    virtual void StartTimer() = 0;
    virtual void StopTimer() = 0;
    // id is IDC_ELAPSED.
    virtual void SetStaticText(int id, const std::wstring& text) = 0;
    // Big and small window icon from the updater's own icon.
    virtual void SetIcons() = 0;
};

} // namespace kelvane
