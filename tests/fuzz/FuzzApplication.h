#pragma once
// The one application object that widgets need, on the offscreen platform, for the picture targets.

#include <QApplication>
#include <QByteArray>
#include <cstdlib>
#include <memory>

namespace fuzzing {

// The one application object widgets need, on the offscreen platform.
inline void EnsureApplication() {
    static std::unique_ptr<QApplication> application;
    if (!application) {
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
        // Qt's own statics go before a function-local object destroyed at exit, so the application is
        // let go of at exit instead of destroyed.
        std::atexit([] { (void)application.release(); });
    }
}

} // namespace fuzzing
