#pragma once
// The focus mark every skinned control draws while it holds the keyboard focus: a solid frame two pixels
// wide in a colour of the skin, picked for its contrast with what it is drawn on, so that a player using
// the keyboard always sees where the keys go.

#include <QColor>
#include <QRect>
#include <initializer_list>

class QPainter;

namespace ui {

inline constexpr int kFocusMarkWidth = 2;

// The frame along the inside of `outer`.
void DrawFocusMark(QPainter& painter, const QRect& outer, const QColor& colour);
// The frame along the inside of `outer` in `colour`, with a one-pixel line in `inner` just inside it: a
// mark that shows on any picture, light or dark.
void DrawFocusMark(QPainter& painter, const QRect& outer, const QColor& colour, const QColor& inner);

// The contrast ratio of two colours as the accessibility guidelines define it: 1 (same) to 21.
double ContrastRatio(const QColor& a, const QColor& b);
// The candidate that stands out most against `background`.
QColor MostContrasting(const QColor& background, std::initializer_list<QColor> candidates);

} // namespace ui
