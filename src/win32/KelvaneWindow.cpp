#include "win32/KelvaneWindow.h"

#include "app/Guidance.h"
#include "core/Text.h"
#include "win32/Accessible.h"
#include "win32/Resource.h"

#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
#include <oleacc.h>
#include <shlobj.h>
#include <windowsx.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

namespace kelvane::win32 {
namespace {

constexpr UINT_PTR kTimerId = 0;
// What the dialog's log is saved as: the program's own name.
constexpr const char* kProgram = "kelvane-updater";

struct MenuDestroyer {
    void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using UniqueMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroyer>;

struct GlobalFreer {
    void operator()(HGLOBAL memory) const { GlobalFree(memory); }
};
using UniqueGlobal = std::unique_ptr<std::remove_pointer_t<HGLOBAL>, GlobalFreer>;

// The clipboard, open for `owner` while it lives.
class OpenedClipboard {
public:
    explicit OpenedClipboard(HWND owner) : m_open(OpenClipboard(owner) != FALSE) {}
    ~OpenedClipboard() {
        if (m_open) {
            CloseClipboard();
        }
    }
    OpenedClipboard(const OpenedClipboard&) = delete;
    OpenedClipboard& operator=(const OpenedClipboard&) = delete;
    explicit operator bool() const { return m_open; }

private:
    bool m_open;
};

// The system's words for an error code.
std::wstring SystemText(DWORD code) {
    wchar_t text[512] = {};
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, static_cast<DWORD>(std::size(text)), nullptr);
    std::wstring reason(text, length);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' ||
                               reason.back() == L'.' || reason.back() == L' ')) {
        reason.pop_back();
    }
    return reason.empty() ? FormatWide(L"error %lu", static_cast<unsigned long>(code)) : reason;
}

// Puts `text` on the clipboard as Unicode text: ERROR_SUCCESS, or the error
// of the step that failed.
DWORD PutOnClipboard(HWND owner, const std::wstring& text) {
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    UniqueGlobal memory(GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (!memory) {
        return GetLastError();
    }
    void* const at = GlobalLock(memory.get());
    if (at == nullptr) {
        return GetLastError();
    }
    std::memcpy(at, text.c_str(), bytes);
    GlobalUnlock(memory.get());
    const OpenedClipboard clipboard(owner);
    if (!clipboard || !EmptyClipboard() ||
        SetClipboardData(CF_UNICODETEXT, memory.get()) == nullptr) {
        return GetLastError(); // before the clipboard closes and the memory goes
    }
    static_cast<void>(memory.release()); // the clipboard's own from here on
    return ERROR_SUCCESS;
}

// COM for the window thread, which serves screen readers' calls.
class ComApartment {
public:
    ComApartment() : m_initialised(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComApartment() {
        if (m_initialised) {
            CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool m_initialised;
};

// The user's documents folder, or empty when the system has none.
std::wstring DocumentsFolder() {
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path))) {
        folder = path;
    }
    CoTaskMemFree(path); // also after a failure, which may leave one
    return folder;
}

std::chrono::year_month_day LocalToday() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {std::chrono::year(now.wYear), std::chrono::month(now.wMonth),
            std::chrono::day(now.wDay)};
}

// The dialog's whole window in the middle of the work area of its monitor
// (the screen less the taskbar), its top left corner kept inside.
void CentreOnMonitor(HWND hwnd) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT window;
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor) ||
        !GetWindowRect(hwnd, &window)) {
        return;
    }
    const RECT& work = monitor.rcWork;
    const int x =
        work.left + std::max(0L, ((work.right - work.left) - (window.right - window.left)) / 2);
    const int y =
        work.top + std::max(0L, ((work.bottom - work.top) - (window.bottom - window.top)) / 2);
    SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// How wide `text` is drawn in the control's font, in pixels.
int TextWidth(HWND control, const std::wstring& text) {
    HDC dc = GetDC(control);
    if (dc == nullptr) {
        return 0;
    }
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    // An average character more, so that the last one is not against the edge.
    return size.cx + metrics.tmAveCharWidth;
}

// The bar's position as a share of its range: "42%".
std::wstring ProgressValue(HWND bar) {
    const auto low = SendMessageW(bar, PBM_GETRANGE, TRUE, 0);
    const auto high = SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
    const auto pos = SendMessageW(bar, PBM_GETPOS, 0, 0);
    if (high <= low) {
        return {};
    }
    return FormatWide(L"%d%%", static_cast<int>((pos - low) * 100 / (high - low)));
}

// The tooltip's text for the tool that is the control `tool`.
std::wstring TipText(HWND tip, HWND owner, HWND tool) {
    std::wstring text(256, L'\0');
    TOOLINFOW info{};
    info.cbSize = sizeof info;
    info.hwnd = owner;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = text.data();
    SendMessageW(tip, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&info));
    text.resize(wcslen(text.c_str()));
    return text;
}

} // namespace

CKelvaneWindow::CKelvaneWindow(const CResources& resources, Clock& clock,
                               std::vector<std::string> args)
    : m_instance(GetModuleHandleW(nullptr)), m_dlg(*this, resources, clock, std::move(args)) {}

INT_PTR CKelvaneWindow::DoModal() {
    m_windowThread = GetCurrentThreadId();
    const ComApartment com;
    return DialogBoxParamW(m_instance, MAKEINTRESOURCEW(IDD_UPDATER_DIALOG), nullptr, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CKelvaneWindow::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    }
    auto* window = reinterpret_cast<CKelvaneWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Messages before WM_INITDIALOG (the font) need nothing of ours.
    return window != nullptr ? window->OnMessage(hwnd, message, wParam, lParam) : FALSE;
}

INT_PTR CKelvaneWindow::OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        m_hWnd = hwnd;
        // The icon at the DPI of the monitor the dialog opens on, for start-up to set.
        m_hIcon = LoadIconForDpi(m_instance, IDR_MAINFRAME, WindowDpi(hwnd));
        ArrangeDialog(hwnd);
        if (!m_dlg.OnInitDialog()) {
            return FALSE;
        }
        // The first in the tab order takes the focus.
        SendMessageW(hwnd, WM_NEXTDLGCTL,
                     reinterpret_cast<WPARAM>(GetDlgItem(hwnd, kTabOrder.front())), TRUE);
        return FALSE;
    case WM_DPICHANGED:
        OnDpiChanged(hwnd, LOWORD(wParam));
        PostMessageW(hwnd, kMeasureLog, 0, 0);
        return FALSE; // the dialog manager rescales the dialog and its controls
    case kMeasureLog:
        MeasureLog();
        return TRUE;
    case WM_HELP:
        ShowHelp(hwnd);
        return TRUE;
    case WM_PAINT:
        return OnPaint(hwnd) ? TRUE : FALSE;
    case WM_QUERYDRAGICON:
        // One of the few messages whose result a dialog procedure returns itself.
        return reinterpret_cast<INT_PTR>(m_hIcon.get());
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
        return TRUE;
    case WM_CONTEXTMENU:
        if (reinterpret_cast<HWND>(wParam) != GetDlgItem(hwnd, IDC_LOG)) {
            return FALSE;
        }
        ShowLogMenu(hwnd, lParam);
        return TRUE;
    case WM_TIMER:
        m_dlg.OnTimer();
        return FALSE; // and on to the default handling
    case WM_QUERYENDSESSION:
        // A dialog procedure answers this one through DWLP_MSGRESULT.
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, m_writing ? FALSE : TRUE);
        return TRUE;
    case kRunPendingCalls:
        RunPendingCalls();
        return TRUE;
    case WM_NCDESTROY:
        m_hWnd = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

void CKelvaneWindow::RunOnWindowThread(HWND hwnd, std::function<void()> run) {
    PendingCall call{std::move(run)};
    {
        const std::lock_guard lock(m_callsLock);
        m_pendingCalls.push_back(&call);
    }
    // Returns once the window thread has handled the message, which runs
    // this call unless an earlier message ran it already.
    SendMessageW(hwnd, kRunPendingCalls, 0, 0);
    std::unique_lock lock(m_callsLock);
    const auto queued = std::find(m_pendingCalls.begin(), m_pendingCalls.end(), &call);
    if (queued != m_pendingCalls.end()) {
        m_pendingCalls.erase(queued); // the window went away first: it never runs
        return;
    }
    m_callRan.wait(lock, [&] { return call.done; });
}

void CKelvaneWindow::RunPendingCalls() {
    std::unique_lock lock(m_callsLock);
    while (!m_pendingCalls.empty()) {
        PendingCall* call = m_pendingCalls.front();
        m_pendingCalls.pop_front();
        // Unlocked while it runs, so that other threads can queue theirs.
        lock.unlock();
        call->run();
        lock.lock();
        call->done = true;
        m_callRan.notify_all();
    }
}

void CKelvaneWindow::OnCommand(int id, int code, HWND control) {
    switch (id) {
    case IDOK:
    case IDCANCEL:
        // Enter, Escape, the close box and Alt+F4 arrive here. While an update
        // runs they are swallowed, not kept for later.
        if (m_dlg.CanClose()) {
            EndDialog(m_hWnd.load(), id);
        }
        return;
    case IDC_UPDATE:
    case IDC_CONNECT:
        // A disabled button never clicks, whoever sends the notification: a
        // second "Update" during an update would wait for the running worker
        // on this thread, which the worker waits for.
        if (code != BN_CLICKED || control == nullptr || !IsWindowEnabled(control)) {
            return;
        }
        if (id == IDC_UPDATE) {
            m_dlg.OnUpdateClicked();
        } else {
            m_dlg.OnConnectClicked();
        }
        return;
    case kCopyAllCommand:
        CopyAll();
        return;
    case kSaveLogCommand:
        AskToSaveLog();
        return;
    default:
        return;
    }
}

void CKelvaneWindow::ShowLogMenu(HWND hwnd, LPARAM where) {
    POINT at{GET_X_LPARAM(where), GET_Y_LPARAM(where)};
    if (at.x == -1 && at.y == -1) { // Shift+F10 or the menu key
        at = {};
        ClientToScreen(GetDlgItem(hwnd, IDC_LOG), &at);
    }
    const UniqueMenu menu(CreatePopupMenu());
    if (!menu || !AppendMenuW(menu.get(), MF_STRING, kCopyAllCommand, kCopyAllItem) ||
        !AppendMenuW(menu.get(), MF_STRING, kSaveLogCommand, kSaveLogItem)) {
        return;
    }
    // The chosen item comes back as a WM_COMMAND.
    TrackPopupMenu(menu.get(), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd,
                   nullptr);
}

void CKelvaneWindow::CopyAll() {
    const DWORD error = PutOnClipboard(m_hWnd.load(), m_record.PlainText(L"\r\n"));
    if (error != ERROR_SUCCESS) {
        AppendLogLine(FormatWide(L"Can't copy the log to the clipboard (%ls): try again",
                                 SystemText(error).c_str()));
    }
}

void CKelvaneWindow::AskToSaveLog() {
    // Room for the longest path the system takes.
    std::wstring file = m_record.SuggestedName(LocalToday());
    file.resize(32768, L'\0');
    const std::wstring documents = DocumentsFolder();
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = m_hWnd.load();
    dialog.lpstrFilter = L"Log files (*.log)\0*.log\0All files (*.*)\0*.*\0";
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = documents.empty() ? nullptr : documents.c_str();
    dialog.lpstrTitle = kSaveLogTitle;
    dialog.lpstrDefExt = L"log";
    dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetSaveFileNameW(&dialog)) {
        return; // cancelled
    }
    SaveLog(WideToUtf8(file.c_str()));
}

void CKelvaneWindow::ShowHelp(HWND hwnd) {
    // F1 again while the help is open (its box hands WM_HELP to its owner)
    // shows no second one.
    if (m_helpShown) {
        return;
    }
    m_helpShown = true;
    MessageBoxW(hwnd, m_dlg.HelpText().c_str(), kHelpTitle, MB_OK | MB_ICONINFORMATION);
    m_helpShown = false;
}

void CKelvaneWindow::ArrangeDialog(HWND hwnd) {
    CentreOnMonitor(hwnd);

    // Tab follows the z order; the controls do not overlap, so it changes
    // nothing that is drawn.
    HWND after = HWND_TOP;
    for (const int id : kTabOrder) {
        HWND control = GetDlgItem(hwnd, id);
        SetWindowPos(control, after, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
        after = control;
    }

    HWND bar = GetDlgItem(hwnd, IDC_PROGRESS);
    m_tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                            WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, hwnd, nullptr, m_instance, nullptr);
    if (m_tip != nullptr) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = hwnd;
        tool.uId = reinterpret_cast<UINT_PTR>(bar);
        tool.lpszText = const_cast<wchar_t*>(L""); // none until the time left is known
        SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }

    // Only window handles in what a client may call later, when the dialog
    // may be gone: the calls then find nothing.
    HWND tip = m_tip;
    MakeAccessible(GetDlgItem(hwnd, IDC_LOG),
                   {L"Log", ROLE_SYSTEM_LIST, nullptr, nullptr, nullptr});
    // Windows knows its buttons' role and action; wine would call them
    // "client" and press nothing. Posted: a Connect that waits for the
    // device does not hold the screen reader. A disabled button ignores it.
    for (const auto& [id, name] :
         {std::pair{IDC_CONNECT, L"Connect"}, std::pair{IDC_UPDATE, L"Update"}}) {
        HWND button = GetDlgItem(hwnd, id);
        MakeAccessible(button, {name, ROLE_SYSTEM_PUSHBUTTON, nullptr, nullptr,
                                [button] { PostMessageW(button, BM_CLICK, 0, 0); }});
    }
    MakeAccessible(bar, {L"Progress", ROLE_SYSTEM_PROGRESSBAR, [bar] { return ProgressValue(bar); },
                         [tip, hwnd, bar] {
                             return tip != nullptr ? TipText(tip, hwnd, bar) : std::wstring();
                         },
                         nullptr});
    HWND elapsed = GetDlgItem(hwnd, IDC_ELAPSED);
    MakeAccessible(elapsed, {L"Elapsed time", ROLE_SYSTEM_STATICTEXT,
                             [elapsed] {
                                 std::wstring text(64, L'\0');
                                 text.resize(static_cast<size_t>(GetWindowTextW(
                                     elapsed, text.data(), static_cast<int>(text.size()))));
                                 return text;
                             },
                             nullptr, nullptr});
}

void CKelvaneWindow::WidenLogFor(const std::wstring& line) {
    HWND log = GetDlgItem(m_hWnd.load(), IDC_LOG);
    const int width = TextWidth(log, line);
    if (width > m_logExtent) {
        m_logExtent = width;
        SendMessageW(log, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(width), 0);
    }
}

void CKelvaneWindow::MeasureLog() {
    HWND log = GetDlgItem(m_hWnd.load(), IDC_LOG);
    m_logExtent = 0;
    const LRESULT count = SendMessageW(log, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring line(static_cast<size_t>(SendMessageW(log, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        const LRESULT got = SendMessageW(log, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()));
        line.resize(got < 0 ? 0 : static_cast<size_t>(got));
        m_logExtent = std::max(m_logExtent, TextWidth(log, line));
    }
    SendMessageW(log, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(m_logExtent), 0);
}

void CKelvaneWindow::SaveLog(const std::string& path) {
    OnWindowThread([&] {
        const std::wstring failure = m_record.Save(path, kProgram);
        if (!failure.empty()) {
            AppendLogLine(failure);
        }
    });
}

bool CKelvaneWindow::OnPaint(HWND hwnd) {
    if (!IsIconic(hwnd)) {
        return false; // the dialog's own painting
    }
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    SendMessageW(hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const UINT dpi = WindowDpi(hwnd);
    const int iconWidth = SystemMetricForDpi(SM_CXICON, dpi);
    const int iconHeight = SystemMetricForDpi(SM_CYICON, dpi);
    RECT client;
    GetClientRect(hwnd, &client);
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    DrawIconEx(dc, x, y, m_hIcon.get(), iconWidth, iconHeight, 0, nullptr, DI_NORMAL);
    EndPaint(hwnd, &paint);
    return true;
}

void CKelvaneWindow::OnDpiChanged(HWND hwnd, UINT dpi) {
    UniqueIcon icon = LoadIconForDpi(m_instance, IDR_MAINFRAME, dpi);
    if (!icon) {
        return; // the old size is better than none
    }
    // The old icon goes only once the window no longer shows it.
    const UniqueIcon old = std::exchange(m_hIcon, std::move(icon));
    ShowIcon(hwnd);
}

void CKelvaneWindow::ShowIcon(HWND hwnd) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon.get()));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon.get()));
}

void CKelvaneWindow::AppendLogLine(const std::wstring& text) {
    OnWindowThread([&] {
        m_record.Add(text);
        HWND log = GetDlgItem(m_hWnd.load(), IDC_LOG);
        const LRESULT index = SendMessageW(log, LB_INSERTSTRING, static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>(text.c_str()));
        SendMessageW(log, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
        WidenLogFor(text);
        if (m_busy) {
            UpdateWindow(log); // no message loop runs to draw it
        }
    });
}

void CKelvaneWindow::DeviceOpened(const HidDeviceInfo& device) {
    OnWindowThread([&] { m_record.SetDevice(DescribeDevice(device), device.serial); });
}

void CKelvaneWindow::Busy(bool busy) {
    OnWindowThread([&] {
        m_busy = busy;
        if (busy) {
            m_cursorBefore = SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
            return;
        }
        // What the user clicked or typed at the wait cursor is not an action
        // to take now: a second Connect, say.
        MSG dropped;
        while (PeekMessageW(&dropped, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE) ||
               PeekMessageW(&dropped, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
        }
        SetCursor(m_cursorBefore != nullptr
                      ? m_cursorBefore
                      : LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    });
}

void CKelvaneWindow::TimeLeft(std::optional<uint32_t> milliseconds) {
    OnWindowThread([&] {
        if (m_tip == nullptr) {
            return;
        }
        const std::wstring text = milliseconds ? TimeLeftText(*milliseconds) : std::wstring();
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = m_hWnd.load();
        tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(tool.hwnd, IDC_PROGRESS));
        tool.lpszText = const_cast<wchar_t*>(text.c_str());
        SendMessageW(m_tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    });
}

void CKelvaneWindow::SetProgressRange(int lower, int upper) {
    OnWindowThread([&] {
        SendDlgItemMessageW(m_hWnd.load(), IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(lower, upper));
    });
}

void CKelvaneWindow::SetProgressPos(int pos) {
    OnWindowThread([&] { SendDlgItemMessageW(m_hWnd.load(), IDC_PROGRESS, PBM_SETPOS, pos, 0); });
}

void CKelvaneWindow::EnableButton(int id, bool enabled) {
    OnWindowThread([&] {
        HWND dialog = m_hWnd.load();
        HWND button = GetDlgItem(dialog, id);
        // A disabled control that keeps the focus strands the keyboard:
        // Enter and Escape would no longer reach the dialog.
        if (!enabled && GetFocus() == button) {
            SendMessageW(dialog, WM_NEXTDLGCTL, 0, FALSE);
        }
        EnableWindow(button, enabled ? TRUE : FALSE);
    });
}

void CKelvaneWindow::SetTitle(const std::wstring& title) {
    OnWindowThread([&] { SetWindowTextW(m_hWnd.load(), title.c_str()); });
}

std::wstring CKelvaneWindow::GetTitle() {
    return OnWindowThread([&] {
        HWND dialog = m_hWnd.load();
        std::wstring title(static_cast<size_t>(GetWindowTextLengthW(dialog)) + 1, L'\0');
        title.resize(static_cast<size_t>(
            GetWindowTextW(dialog, title.data(), static_cast<int>(title.size()))));
        return title;
    });
}

void CKelvaneWindow::MessageBox(const std::wstring& text, const std::wstring& caption,
                                BoxIcon icon) {
    OnWindowThread([&] {
        HWND dialog = m_hWnd.load();
        if (GetForegroundWindow() != dialog) {
            FLASHWINFO flash{};
            flash.cbSize = sizeof flash;
            flash.hwnd = dialog;
            flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
            FlashWindowEx(&flash);
        }
    });
    // Shown by the calling thread: the window thread stays free to serve the
    // worker, tick and paint while the worker's box is open.
    MessageBoxW(m_hWnd.load(), text.c_str(), caption.c_str(),
                MB_OK | (icon == BoxIcon::Error ? MB_ICONERROR : MB_ICONINFORMATION));
}

void CKelvaneWindow::StartTimer() {
    // SetTimer works only for a window of the calling thread.
    OnWindowThread(
        [&] { SetTimer(m_hWnd.load(), kTimerId, static_cast<UINT>(kTimerPeriodMs), nullptr); });
}

void CKelvaneWindow::StopTimer() {
    OnWindowThread([&] { KillTimer(m_hWnd.load(), kTimerId); });
}

void CKelvaneWindow::SetStaticText(int id, const std::wstring& text) {
    OnWindowThread([&] { SetDlgItemTextW(m_hWnd.load(), id, text.c_str()); });
}

void CKelvaneWindow::SetIcons() {
    OnWindowThread([&] { ShowIcon(m_hWnd.load()); });
}

void CKelvaneWindow::WritingFirmware(bool writing, const std::wstring& why) {
    // The block reason belongs to the window's own thread.
    OnWindowThread([&] {
        m_writing = writing;
        if (writing) {
            ShutdownBlockReasonCreate(m_hWnd.load(), why.c_str());
        } else {
            ShutdownBlockReasonDestroy(m_hWnd.load());
        }
    });
}

} // namespace kelvane::win32
