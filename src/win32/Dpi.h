// The dialog at the DPI of its monitor. Under per-monitor awareness (the
// manifest's, Windows 10 1703 and later) each monitor has its own DPI, and
// the dialog manager rescales the template when the dialog moves; what the
// dialog draws or loads itself in pixels follows the window's DPI from here.
// Earlier Windows lack the per-window calls and draw at the system's DPI.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace kelvane::win32 {

// The DPI the window is drawn at.
UINT WindowDpi(HWND window);

// A GetSystemMetrics size at that DPI.
int SystemMetricForDpi(int index, UINT dpi);

struct IconDestroyer {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;

// The program's icon resource `id` at the size of a large icon at that DPI,
// picked from the sizes the resource holds; null when it cannot be loaded.
UniqueIcon LoadIconForDpi(HINSTANCE instance, int id, UINT dpi);

} // namespace kelvane::win32
