/*
 * Paints the focus frame as filled strips and chooses colours by contrast. The two-colour mark
 * draws the plain one first, then adds its thin line inside. Channels become luminances,
 * luminances a ratio, and that ratio decides between candidates.
 */
#include "ui/FocusMark.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// Undoes the gamma curve, since the luminance weights hold only for linear light: 128 becomes
// about 0.216, not 0.5.
double Channel(int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
    return 0.2126 * Channel(colour.red()) + 0.7152 * Channel(colour.green()) +
           0.0722 * Channel(colour.blue());
}

void Frame(QPainter& painter, const QRect& outer, int width, const QColor& colour) {
    const QRect r = outer;
    painter.fillRect(QRect(r.left(), r.top(), r.width(), width), colour);
    painter.fillRect(QRect(r.left(), r.bottom() - width + 1, r.width(), width), colour);
    // The side strips leave out the corners, so a translucent colour is not laid on twice there.
    painter.fillRect(QRect(r.left(), r.top() + width, width, r.height() - 2 * width), colour);
    painter.fillRect(QRect(r.right() - width + 1, r.top() + width, width, r.height() - 2 * width), colour);
}

} // namespace

void DrawFocusMark(QPainter& painter, const QRect& outer, const QColor& colour) {
    if (outer.width() <= 2 * kFocusMarkWidth || outer.height() <= 2 * kFocusMarkWidth) {
        return;
    }
    Frame(painter, outer, kFocusMarkWidth, colour);
}

void DrawFocusMark(QPainter& painter, const QRect& outer, const QColor& colour, const QColor& inner) {
    DrawFocusMark(painter, outer, colour);
    const QRect within = outer.adjusted(kFocusMarkWidth, kFocusMarkWidth, -kFocusMarkWidth, -kFocusMarkWidth);
    if (within.width() > 2 && within.height() > 2) {
        Frame(painter, within, 1, inner);
    }
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The 0.05 keeps the divisor above zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor MostContrasting(const QColor& background, std::initializer_list<QColor> candidates) {
    QColor best = background.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
    double bestRatio = 0;
    for (const QColor& candidate : candidates) {
        // A ratio is at least 1, so the first candidate replaces the fallback, which serves only
        // an empty list. On a tie the earlier candidate stays.
        if (const double ratio = ContrastRatio(background, candidate); ratio > bestRatio) {
            bestRatio = ratio;
            best = candidate;
        }
    }
    return best;
}

} // namespace ui
