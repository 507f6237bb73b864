#include "ui/RepaintEdit.h"

#include "ui/FocusMark.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

CRepaintEdit::CRepaintEdit(QWidget* parent) : QLineEdit(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CRepaintEdit::SetFocusColour(const QColor& colour) {
    focusColour_ = colour;
    update();
}

void CRepaintEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    if (hasFocus()) {
        QPainter painter(this);
        // Inside the frame, where the field is: the frame's own dark line would swallow the outer pixels.
        DrawFocusMark(painter, rect().adjusted(1, 1, -1, -1), focusColour_);
    }
}

void CRepaintEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        tracking_ = true;
    }
    QLineEdit::mousePressEvent(event);
}

void CRepaintEdit::mouseMoveEvent(QMouseEvent* event) {
    QLineEdit::mouseMoveEvent(event);
    // The button state is tested as well, so a release that did not arrive here cannot keep the
    // repaints going.
    if (tracking_ && (event->buttons() & Qt::LeftButton) != 0) {
        update();
    }
}

void CRepaintEdit::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) {
        tracking_ = false;
    }
}

void CRepaintEdit::focusInEvent(QFocusEvent* event) {
    // Where the dialog asks the edit what keys it wants: a full repaint.
    QLineEdit::focusInEvent(event);
    update();
}

} // namespace ui
