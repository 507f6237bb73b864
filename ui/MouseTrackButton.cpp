/*
 * Mouse moves set the hover flag and a leave clears it, with a repaint only when the flag changes.
 */
#include "ui/MouseTrackButton.h"

#include <QMouseEvent>

namespace ui {

CMouseTrackButton::CMouseTrackButton(QWidget* parent) : QPushButton(parent) {
    // Without tracking, Qt sends moves only while a mouse button is held.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

void CMouseTrackButton::mouseMoveEvent(QMouseEvent* event) {
    if (!hovering_) {
        hovering_ = true;
        update();
    }
    QPushButton::mouseMoveEvent(event);
}

void CMouseTrackButton::leaveEvent(QEvent* event) {
    if (hovering_) {
        hovering_ = false;
        update();
    }
    QPushButton::leaveEvent(event);
}

} // namespace ui
