#include "ui/FirstPaintProbe.h"

#include "platform/ProcessFacts.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <cstdio>

namespace ui {
namespace {

class CFirstPaintProbe final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!done_ && event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* dialog = qobject_cast<QDialog*>(static_cast<QWidget*>(watched)->window());
            if (dialog != nullptr && dialog->isVisible()) {
                done_ = true;
                // After this paint has been handled and flushed, not before.
                QTimer::singleShot(0, this, [target = QPointer<QDialog>(dialog)] {
                    const auto peak = platform::PeakResidentKiB();
                    std::printf("first-paint vmhwm_kib=%llu webengine=%d\n",
                                static_cast<unsigned long long>(peak.value_or(0)),
                                platform::IsLibraryMapped("libQt6WebEngine") ? 1 : 0);
                    std::fflush(stdout);
                    if (QDialog* open = target.data(); open != nullptr) {
                        open->done(QDialog::Rejected);
                    }
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool done_ = false;
};

} // namespace

void InstallFirstPaintProbe(QApplication& application) {
    if (qEnvironmentVariableIntValue("VESTIBAR_FIRST_PAINT_PROBE") != 1) {
        return;
    }
    application.installEventFilter(new CFirstPaintProbe(&application));
}

} // namespace ui
