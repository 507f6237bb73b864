/*
 * Runs a derived dialog's set-up on its first show, paints its background and passes reply
 * time-outs from the tick thread to the dialog as posted messages.
 */
#include "dialog/WebDialog.h"

#include "app/TraceLog.h"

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

void CWebDialog::OnExpire(std::uint32_t, std::uint32_t id) {
    Post(kReplyTimeoutMessage, id);
}

} // namespace dialog
