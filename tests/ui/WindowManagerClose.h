#pragma once
// The close request a window manager sends when the player clicks a window's close button, delivered the
// way the platform delivers it, followed by the Escape key: the two ways a player tries to get rid of a
// window.

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace ui_test {

inline void CloseFromWindowManager(QWidget& window) {
    if (QWindow* handle = window.windowHandle()) {
        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(handle);
    }
    QApplication::processEvents();
}

inline void TryToClose(QWidget& window) {
    CloseFromWindowManager(window);
    if (window.isVisible()) {
        QTest::keyClick(&window, Qt::Key_Escape);
        QApplication::processEvents();
    }
}

} // namespace ui_test
