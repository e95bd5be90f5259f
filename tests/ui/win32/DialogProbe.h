// Looking at and poking the updater's dialog from outside its window thread,
// in the same process or another: only calls and messages that the system
// carries across threads and processes.
#pragma once

#include <oleacc.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvane::test::win32 {

// Polls until `done` holds, at most timeoutMs; whether it came to hold.
template <typename Predicate> bool WaitFor(Predicate done, DWORD timeoutMs, DWORD stepMs = 20) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!done()) {
        if (GetTickCount64() >= end) {
            return false;
        }
        Sleep(stepMs);
    }
    return true;
}

// The text of a window or control, by WM_GETTEXT.
inline std::wstring TextOf(HWND window) {
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT got =
        SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(got));
    return text;
}

inline std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// Every line of a list box, in order.
inline std::vector<std::wstring> ListLines(HWND list) {
    std::vector<std::wstring> lines;
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring line(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        const LRESULT got =
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()));
        line.resize(got < 0 ? 0 : static_cast<size_t>(got));
        lines.push_back(line);
    }
    return lines;
}

// The enumeration callbacks are functions of their own, not lambdas: a
// lambda converts to a pointer to a function of the default calling
// convention, which on 32-bit Windows is not CALLBACK's.

struct OwnedBoxSearch {
    HWND owner;
    HWND box;
};

inline BOOL CALLBACK FindOwnedBoxStep(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<OwnedBoxSearch*>(context);
    if (GetWindow(window, GW_OWNER) == search.owner && IsWindowVisible(window) &&
        ClassOf(window) == L"#32770") {
        search.box = window;
        return FALSE;
    }
    return TRUE;
}

// The message box shown over `owner`, or null.
inline HWND FindOwnedBox(HWND owner) {
    OwnedBoxSearch search{owner, nullptr};
    EnumWindows(FindOwnedBoxStep, reinterpret_cast<LPARAM>(&search));
    return search.box;
}

inline BOOL CALLBACK BoxTextStep(HWND child, LPARAM context) {
    if (ClassOf(child) != L"Static") {
        return TRUE;
    }
    std::wstring found = TextOf(child);
    if (found.empty()) {
        return TRUE;
    }
    *reinterpret_cast<std::wstring*>(context) = std::move(found);
    return FALSE;
}

// A message box's text: its one static control with text (the other one
// holds the icon, if any).
inline std::wstring BoxText(HWND box) {
    std::wstring text;
    EnumChildWindows(box, BoxTextStep, reinterpret_cast<LPARAM>(&text));
    return text;
}

struct ChildSearch {
    const wchar_t* className;
    std::vector<HWND> found;
};

inline BOOL CALLBACK ChildOfClassStep(HWND child, LPARAM context) {
    auto& search = *reinterpret_cast<ChildSearch*>(context);
    if (ClassOf(child) == search.className) {
        search.found.push_back(child);
    }
    return TRUE;
}

// The window's children of that class, in z order.
inline std::vector<HWND> ChildrenOfClass(HWND window, const wchar_t* className) {
    ChildSearch search{className, {}};
    EnumChildWindows(window, ChildOfClassStep, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The icon a message box shows, or null.
inline HICON BoxIconOf(HWND box) {
    for (HWND child : ChildrenOfClass(box, L"Static")) {
        if ((GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            return reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
        }
    }
    return nullptr;
}

// Presses the box's OK button.
inline void CloseBox(HWND box) {
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

// A key pressed and released, as the keyboard would deliver it to the
// window that has the dialog thread's focus (the dialog when none has).
inline void PostKey(HWND dialog, UINT key, bool alt = false) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    HWND target = dialog;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) &&
        info.hwndFocus != nullptr) {
        target = info.hwndFocus;
    }
    const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    const LPARAM down = 1 | (static_cast<LPARAM>(scan) << 16) | (alt ? LPARAM{1} << 29 : 0);
    const LPARAM up = down | LPARAM{1} << 30 | LPARAM{1} << 31;
    PostMessageW(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key, down);
    PostMessageW(target, alt ? WM_SYSKEYUP : WM_KEYUP, key, up);
}

// A key pressed and released on the keyboard itself, for the foreground
// window: what the system makes of a key (F1's WM_HELP) comes only of that.
inline void PressKey(WORD key) {
    INPUT presses[2] = {};
    for (INPUT& press : presses) {
        press.type = INPUT_KEYBOARD;
        press.ki.wVk = key;
    }
    presses[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, presses, sizeof(INPUT));
}

// What a client of the accessibility interfaces reads of a control.
struct AccessibleRead {
    HRESULT found = E_FAIL;
    std::wstring name, value, description;
    long role = 0;
};

inline std::wstring Taken(BSTR text) {
    std::wstring taken = text != nullptr ? std::wstring(text, SysStringLen(text)) : L"";
    SysFreeString(text);
    return taken;
}

inline AccessibleRead ReadAccessible(HWND control) {
    AccessibleRead read;
    IAccessible* object = nullptr;
    read.found = AccessibleObjectFromWindow(control, OBJID_CLIENT, __uuidof(IAccessible),
                                            reinterpret_cast<void**>(&object));
    if (FAILED(read.found) || object == nullptr) {
        return read;
    }
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    object->get_accName(self, &text);
    read.name = Taken(text);
    text = nullptr;
    object->get_accValue(self, &text);
    read.value = Taken(text);
    text = nullptr;
    object->get_accDescription(self, &text);
    read.description = Taken(text);
    VARIANT role{};
    if (SUCCEEDED(object->get_accRole(self, &role)) && role.vt == VT_I4) {
        read.role = role.lVal;
    }
    object->Release();
    return read;
}

// A control's default action, as a screen reader does it: its name and the
// result of doing it.
inline std::pair<std::wstring, HRESULT> DoDefaultAction(HWND control) {
    IAccessible* object = nullptr;
    const HRESULT found = AccessibleObjectFromWindow(control, OBJID_CLIENT, __uuidof(IAccessible),
                                                     reinterpret_cast<void**>(&object));
    if (FAILED(found) || object == nullptr) {
        return {L"", found};
    }
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR action = nullptr;
    object->get_accDefaultAction(self, &action);
    const std::wstring name = Taken(action);
    const HRESULT done = object->accDoDefaultAction(self);
    object->Release();
    return {name, done};
}

// COM on the test's thread, as a screen reader has it.
class ComForTest {
public:
    ComForTest() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComForTest() { CoUninitialize(); }
    ComForTest(const ComForTest&) = delete;
    ComForTest& operator=(const ComForTest&) = delete;
};

// The ways a user asks the dialog to close.
enum class CloseWay { CloseMessage, CloseBox, Escape, Enter, AltF4, OkCommand, CancelCommand };

inline const char* Name(CloseWay way) {
    switch (way) {
    case CloseWay::CloseMessage:
        return "WM_CLOSE";
    case CloseWay::CloseBox:
        return "the close box";
    case CloseWay::Escape:
        return "Escape";
    case CloseWay::Enter:
        return "Enter";
    case CloseWay::AltF4:
        return "Alt+F4";
    case CloseWay::OkCommand:
        return "IDOK";
    case CloseWay::CancelCommand:
        return "IDCANCEL";
    }
    return "?";
}

inline constexpr CloseWay kCloseWays[] = {
    CloseWay::CloseMessage, CloseWay::CloseBox,  CloseWay::Escape,       CloseWay::Enter,
    CloseWay::AltF4,        CloseWay::OkCommand, CloseWay::CancelCommand};

inline void AskToClose(HWND dialog, CloseWay way) {
    switch (way) {
    case CloseWay::CloseMessage:
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        return;
    case CloseWay::CloseBox:
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        return;
    case CloseWay::Escape:
        PostKey(dialog, VK_ESCAPE);
        return;
    case CloseWay::Enter:
        PostKey(dialog, VK_RETURN);
        return;
    case CloseWay::AltF4:
        PostKey(dialog, VK_F4, true);
        return;
    case CloseWay::OkCommand:
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        return;
    case CloseWay::CancelCommand:
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        return;
    }
}

} // namespace kelvane::test::win32
