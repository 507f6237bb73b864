#pragma once
// One QApplication for the whole test program, created on first use (the tests run offscreen).

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace ui_test {

// Ends the application when the test program has run its tests, before the exit handlers take Qt's own
// globals away.
class AppEnvironment : public ::testing::Environment {
public:
    void Create() {
        static int argc = 1;
        static char name[] = "tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

inline QApplication& App() {
    if (QCoreApplication::instance() == nullptr) {
        // The test framework owns its environments and deletes them itself.
        static AppEnvironment* environment =
            static_cast<AppEnvironment*>(::testing::AddGlobalTestEnvironment(new AppEnvironment));
        environment->Create();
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
