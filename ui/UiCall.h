#pragma once
// The one way a worker thread reaches a widget: the call is queued to the widget's own thread and
// dropped when the widget is gone by then.

#include "platform/QueuedCall.h"

#include <QObject>
#include <utility>

namespace ui {

template <typename Call> void PostToUi(QObject* receiver, Call&& call) {
    platform::PostQueued(receiver, std::forward<Call>(call));
}

} // namespace ui
