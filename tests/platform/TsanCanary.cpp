// A race in our own code that the thread sanitizer must report under the project's suppressions: a
// global written on a plain thread and read in a timer's slot, so that Qt's frames lie below the
// reading side. Suppressions that matched any Qt frame hid every race of this kind.

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <thread>

namespace {

int g_unguarded = 0;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::thread writer([] { g_unguarded = 42; });
    QTimer::singleShot(50, &app, [&app] {
        std::printf("read %d\n", g_unguarded);
        app.quit();
    });
    const int result = QCoreApplication::exec();
    writer.join();
    return result;
}
