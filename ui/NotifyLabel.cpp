/*
 * A left press hands the stored message number to the receiver, before the base label sees the
 * event.
 */
#include "ui/NotifyLabel.h"

#include <QMouseEvent>

namespace ui {

CNotifyLabel::CNotifyLabel(QWidget* parent) : CSkinLabel(parent) {
    setCursor(Qt::PointingHandCursor);
}

void CNotifyLabel::mousePressEvent(QMouseEvent* event) {
    // Calling an empty std::function throws, hence the receiver test.
    if (event->button() == Qt::LeftButton && receiver_) {
        receiver_(message_);
    }
    CSkinLabel::mousePressEvent(event);
}

} // namespace ui
