#pragma once
// Where the client's windows go on the desktop: centred by their frame (title bar and borders included) on
// the screen of the window that opened them, and kept reachable on a screen too small for them.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace ui {

// The frame's top-left corner that centres a frame of `frame` in `area`. Along a direction where the frame
// is larger than the area, its top or left edge goes to the area's: the title bar and the controls from the
// top-left on stay on the screen, and the window manager can move the window to show the rest.
QPoint CentredFramePosition(QSize frame, const QRect& area);

// The screen a window belongs on: that of `opener`'s window when there is one, else the one the client's
// windows were last on, else the one under the pointer, else the primary screen.
QScreen* ScreenFor(const QWidget* opener);
// Records the screen `window` is on as the one the client's windows were last on.
void RememberScreenOf(const QWidget& window);

// The frame around `window`'s client area: its own once the window manager has framed it, else that of
// another framed window of the program (the window manager frames them alike), else none.
QMargins FrameMarginsOf(const QWidget& window);

// Moves `window` so that its frame is centred in the available area (panels excluded) of
// ScreenFor(opener). The margins used are returned, so that the caller can centre it again when the real
// frame turns out different once the window is shown.
QMargins CentreWindow(QWidget& window, const QWidget* opener);

// Centres `window` (a dialog that sizes itself while it is shown, such as a message box) on the screen of
// `opener` each time it is shown, with its final size.
void CentreWhenShown(QWidget& window, const QWidget* opener);

} // namespace ui
