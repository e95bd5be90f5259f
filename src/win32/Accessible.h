// What a screen reader learns of the dialog's controls: the log, the progress
// bar and the elapsed time, which have no caption of their own, and the
// buttons, whose role and action wine would not know. Each answers
// WM_GETOBJECT for its client area with an object of ours that gives its
// name, role, value and description, and hands everything else (the list's
// items, the location, navigation) to the system's standard object for the
// control. Windows' own proxies and wine's alike then read the same thing.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace kelvane::win32 {

struct AccessibleText {
    const wchar_t* name;
    long role; // ROLE_SYSTEM_...
    // Read each time a client asks, on the control's thread; empty: none.
    std::function<std::wstring()> value;
    std::function<std::wstring()> description;
    // Its default action, "Press"; empty: the standard object's.
    std::function<void()> press;
};

// Gives `control` that name, role, value and description until it is
// destroyed. On the control's thread.
bool MakeAccessible(HWND control, AccessibleText text);

} // namespace kelvane::win32
