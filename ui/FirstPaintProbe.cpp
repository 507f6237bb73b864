#include "ui/FirstPaintProbe.h"

#include "platform/ProcessFacts.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <string>
#include <typeinfo>

namespace ui {
namespace {

// The dialog's own class (not every dialog class declares itself to Qt's meta-object system).
std::string TypeName(const QDialog& dialog) {
    const char* mangled = typeid(dialog).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                 std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(mangled);
}

class CFirstPaintProbe final : public QObject {
public:
    CFirstPaintProbe(QObject* parent, int closeAfterMs) : QObject(parent), closeAfterMs_(closeAfterMs) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!done_ && event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* dialog = qobject_cast<QDialog*>(static_cast<QWidget*>(watched)->window());
            if (dialog != nullptr && dialog->isVisible()) {
                done_ = true;
                // After this paint has been handled and flushed, not before.
                QTimer::singleShot(0, this, [target = QPointer<QDialog>(dialog), delay = closeAfterMs_] {
                    const auto peak = platform::PeakResidentKiB();
                    QDialog* open = target.data();
                    // Which dialog painted, and its size: a start-up that ends in a message box must
                    // not pass for a login dialog shown, and the yardstick shows a dialog of this size.
                    const std::string name = open != nullptr ? TypeName(*open) : std::string("none");
                    const QSize size = open != nullptr ? open->size() : QSize();
                    std::printf("first-paint vmhwm_kib=%llu webengine=%d dialog=%s size=%dx%d\n",
                                static_cast<unsigned long long>(peak.value_or(0)),
                                platform::IsLibraryMapped("libQt6WebEngine") ? 1 : 0, name.c_str(),
                                size.width(), size.height());
                    std::fflush(stdout);
                    if (open != nullptr) {
                        QTimer::singleShot(delay, open, [open] { open->done(QDialog::Rejected); });
                    }
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool done_ = false;
    int closeAfterMs_ = 0;
};

} // namespace

void InstallFirstPaintProbe(QApplication& application) {
    const int mode = qEnvironmentVariableIntValue("VESTIBAR_FIRST_PAINT_PROBE");
    if (mode != 1 && mode != 2) {
        return;
    }
    // With 2 the dialog stays a second, so that a watcher outside the program sees its pixels.
    application.installEventFilter(new CFirstPaintProbe(&application, mode == 2 ? 1000 : 0));
}

} // namespace ui
