// Dialog units to pixels for the Qt window: the template's table
// (app/DialogLayout.h) in the window's own font.
#pragma once

#include "app/DialogLayout.h"

class QFontMetrics;
class QRect;
class QSize;

namespace kelvane::ui {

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
