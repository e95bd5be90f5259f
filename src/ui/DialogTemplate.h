// The main window's layout in dialog units, which scale with the window's
// font: a horizontal unit is a quarter of the font's average character width,
// a vertical unit an eighth of its character height.
#pragma once

#include "core/WindowServices.h"

#include <array>

class QFontMetrics;
class QRect;
class QSize;

namespace kelvane::ui {

struct DialogRect {
    int x, y, cx, cy;
};

struct ControlTemplate {
    int id;
    DialogRect rect;
};

inline constexpr int kDialogWidth = 372;
inline constexpr int kDialogHeight = 191;

// In tab and z order.
inline constexpr std::array<ControlTemplate, 5> kControls{{
    {IDC_LOG, {7, 7, 358, 160}},
    {IDC_UPDATE, {60, 170, 50, 14}},
    {IDC_PROGRESS, {113, 170, 199, 14}},
    {IDC_ELAPSED, {315, 170, 50, 14}},
    {IDC_CONNECT, {7, 170, 50, 14}},
}};

// Each coordinate and extent is converted on its own and rounded to the
// nearest pixel, as the dialog manager does.
class DialogUnits {
public:
    explicit DialogUnits(const QFontMetrics& metrics);
    QRect ToPixels(const DialogRect& rect) const;
    QSize ToPixels(int cx, int cy) const;

private:
    int m_baseX; // average character width
    int m_baseY; // character height
};

} // namespace kelvane::ui
