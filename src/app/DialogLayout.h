/* The main window's template in dialog units, which scale with the window's
   font: a horizontal unit is a quarter of the font's average character
   width, a vertical unit an eighth of its character height. One table for
   the Qt window, the native dialog's resource script (which reads only
   #define lines) and the tests. A rectangle is x, y, cx, cy. */
#pragma once

#define KELVANE_IDD_UPDATER_DIALOG 102

#define KELVANE_IDC_LOG 1002
#define KELVANE_IDC_UPDATE 1003
#define KELVANE_IDC_PROGRESS 1004
#define KELVANE_IDC_ELAPSED 1005
#define KELVANE_IDC_CONNECT 1006

#define KELVANE_DIALOG_CX 372
#define KELVANE_DIALOG_CY 191

/* In z order. */
#define KELVANE_LOG_RECT 7, 7, 358, 160
#define KELVANE_UPDATE_RECT 60, 170, 50, 14
#define KELVANE_PROGRESS_RECT 113, 170, 199, 14
#define KELVANE_ELAPSED_RECT 315, 170, 50, 14
#define KELVANE_CONNECT_RECT 7, 170, 50, 14

#ifndef RC_INVOKED
#include <array>

namespace kelvane {

struct DialogRect {
    int x, y, cx, cy;
};

struct ControlTemplate {
    int id;
    DialogRect rect;
};

inline constexpr int kDialogWidth = KELVANE_DIALOG_CX;
inline constexpr int kDialogHeight = KELVANE_DIALOG_CY;

// In the template's order, which is its z order.
inline constexpr std::array<ControlTemplate, 5> kControls{{
    {KELVANE_IDC_LOG, {KELVANE_LOG_RECT}},
    {KELVANE_IDC_UPDATE, {KELVANE_UPDATE_RECT}},
    {KELVANE_IDC_PROGRESS, {KELVANE_PROGRESS_RECT}},
    {KELVANE_IDC_ELAPSED, {KELVANE_ELAPSED_RECT}},
    {KELVANE_IDC_CONNECT, {KELVANE_CONNECT_RECT}},
}};

// The order the keyboard's Tab takes: a person starts with "Connect", then
// "Update", then the log; the bar and the time take no focus.
inline constexpr std::array<int, 3> kTabOrder{KELVANE_IDC_CONNECT, KELVANE_IDC_UPDATE,
                                              KELVANE_IDC_LOG};

} // namespace kelvane
#endif
