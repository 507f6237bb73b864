#include "dialog/WebDialog.h"

#include "app/TraceLog.h"

#include <QEvent>
#include <QPainter>

namespace dialog {

CWebDialog::CWebDialog(const Options& options, QWidget* parent)
    : CSkinnedDialog(parent),
      ownLogger_(options.logger == nullptr ? std::make_unique<app::CTraceLogger>() : nullptr),
      log_(options.logger != nullptr ? *options.logger : *ownLogger_), sink_(this, log_),
      timer_(options.timerClock) {
    timer_.SetSink(this);
}

CWebDialog::~CWebDialog() {
    timer_.SetSink(nullptr);
}

void CWebDialog::showEvent(QShowEvent* event) {
    CSkinnedDialog::showEvent(event);
    if (!initialised_) {
        // Set before the call, so a show event arriving during Initialise cannot start it again.
        initialised_ = true;
        Initialise();
    }
}

void CWebDialog::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    CSkinnedDialog::paintEvent(event);
}

bool CWebDialog::event(QEvent* event) {
    if (event->type() == QEvent::WinIdChange && isVisible() && windowModality() != Qt::NonModal) {
        // The page's view needs a window of another kind, so the one just shown was replaced, and the
        // keyboard it was given went with it: asked again, the keyboard comes to the dialog also where no
        // window manager hands it on.
        activateWindow();
    }
    return CSkinnedDialog::event(event);
}

void CWebDialog::OnExpire(std::uint32_t, std::uint32_t id) {
    Post(kReplyTimeoutMessage, id);
}

} // namespace dialog
