#include "ui/WindowPlacement.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace ui {

namespace {

QPointer<QScreen>& LastScreen() {
    static QPointer<QScreen> screen;
    return screen;
}

QMargins& LastFrame() {
    static QMargins margins;
    return margins;
}

int CentredStart(int start, int available, int size) {
    return size > available ? start : start + (available - size) / 2;
}

QMargins OwnFrame(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    return window.isVisible() && handle != nullptr ? handle->frameMargins() : QMargins();
}

// Places the window anew with its final size once it is shown; then it removes itself.
class CentreOnShow final : public QObject {
public:
    CentreOnShow(QWidget& window, const QWidget* opener) : QObject(&window), opener_(opener) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || watched != parent()) {
            return false;
        }
        // The window's own show handling (where a message box takes its size) goes first.
        watched->removeEventFilter(this);
        QCoreApplication::sendEvent(watched, event);
        watched->installEventFilter(this);
        CentreWindow(*static_cast<QWidget*>(watched), opener_.data());
        return true;
    }

private:
    QPointer<const QWidget> opener_;
};

} // namespace

QPoint CentredFramePosition(QSize frame, const QRect& area) {
    return {CentredStart(area.x(), area.width(), frame.width()),
            CentredStart(area.y(), area.height(), frame.height())};
}

QScreen* ScreenFor(const QWidget* opener) {
    if (opener != nullptr && opener->window()->screen() != nullptr) {
        return opener->window()->screen();
    }
    if (LastScreen() != nullptr) {
        return LastScreen();
    }
    if (QScreen* underPointer = QGuiApplication::screenAt(QCursor::pos())) {
        return underPointer;
    }
    return QGuiApplication::primaryScreen();
}

void RememberScreenOf(const QWidget& window) {
    if (QScreen* screen = window.screen()) {
        LastScreen() = screen;
    }
}

QMargins FrameMarginsOf(const QWidget& window) {
    QMargins margins = OwnFrame(window);
    if (margins.isNull()) {
        for (const QWidget* other : QApplication::topLevelWidgets()) {
            const QMargins frame = other != &window ? OwnFrame(*other) : QMargins();
            if (!frame.isNull()) {
                margins = frame;
                break;
            }
        }
    }
    if (margins.isNull()) {
        margins = LastFrame();
    }
    LastFrame() = margins;
    return margins;
}

QMargins CentreWindow(QWidget& window, const QWidget* opener) {
    QScreen* screen = ScreenFor(opener);
    const QMargins margins = FrameMarginsOf(window);
    if (screen == nullptr) {
        return margins;
    }
    if (window.screen() != screen) {
        window.setScreen(screen);
    }
    const QSize frame = window.size().grownBy(margins);
    // A window's position is that of its frame.
    window.move(CentredFramePosition(frame, screen->availableGeometry()));
    LastScreen() = screen;
    return margins;
}

void CentreWhenShown(QWidget& window, const QWidget* opener) {
    window.installEventFilter(new CentreOnShow(window, opener));
}

} // namespace ui
