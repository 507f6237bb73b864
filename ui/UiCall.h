#pragma once
// The one way a worker thread reaches a widget: the call is queued to the widget's own thread and
// dropped when the widget is gone by then.

#include <QMetaObject>
#include <QObject>
#include <utility>

namespace ui {

template <typename Call> void PostToUi(QObject* receiver, Call&& call) {
    QMetaObject::invokeMethod(receiver, std::forward<Call>(call), Qt::QueuedConnection);
}

} // namespace ui
