#pragma once
// One QApplication for the whole test program, created on first use (the tests run offscreen).

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>
#include <memory>

namespace ui_test {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> app;
    if (QCoreApplication::instance() == nullptr) {
        app = std::make_unique<QApplication>(argc, argv);
    }
    return *qApp;
}

// Shows `window` and makes it the active window, so that its widgets can take the focus offscreen.
inline void Activate(QWidget& window) {
    window.show();
    QApplication::setActiveWindow(&window);
}

// The folder the gallery pictures go to: <build>/gallery.
inline QString GalleryFolder() {
    return QStringLiteral(VESTIBAR_TEST_BIN_DIR "/../gallery");
}

} // namespace ui_test
