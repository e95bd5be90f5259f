/*
 * Converts dialog units to pixels: a horizontal unit is a quarter of the font's average character
 * width, a vertical one an eighth of its height.
 */
#include "ui/DialogTemplate.h"

#include <QFontMetrics>
#include <QRect>
#include <QSize>

namespace kelvane::ui {
namespace {

// value * numerator / denominator, rounded half away from zero.
int MulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    // Division truncates toward zero, so half is added away from it: 5 * 7 / 4 gives (35 + 2) / 4
    // = 9.
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

} // namespace

DialogUnits::DialogUnits(const QFontMetrics& metrics)
    : m_baseX(metrics.averageCharWidth()), m_baseY(metrics.height()) {}

QRect DialogUnits::ToPixels(const DialogRect& rect) const {
    return {MulDiv(rect.x, m_baseX, 4), MulDiv(rect.y, m_baseY, 8), MulDiv(rect.cx, m_baseX, 4),
            MulDiv(rect.cy, m_baseY, 8)};
}

QSize DialogUnits::ToPixels(int cx, int cy) const {
    return {MulDiv(cx, m_baseX, 4), MulDiv(cy, m_baseY, 8)};
}

} // namespace kelvane::ui
