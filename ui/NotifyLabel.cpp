#include "ui/NotifyLabel.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace ui {

CNotifyLabel::CNotifyLabel(QWidget* parent) : CSkinLabel(parent) {
    setCursor(Qt::PointingHandCursor);
}

void CNotifyLabel::SetReceiver(Notify receiver) {
    receiver_ = std::move(receiver);
    SetActsOnKeys(receiver_ != nullptr);
}

void CNotifyLabel::Activate() {
    if (receiver_) {
        receiver_(message_);
    }
}

void CNotifyLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        Activate();
    }
    CSkinLabel::mousePressEvent(event);
}

void CNotifyLabel::keyPressEvent(QKeyEvent* event) {
    if (!ActivateOnKey(*this, *event)) {
        CSkinLabel::keyPressEvent(event);
    }
}

} // namespace ui
