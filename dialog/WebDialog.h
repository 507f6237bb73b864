#pragma once
// The base of the dialogs that show an operator web page: their own initialisation on the first show, the
// background painted around the page, their trace logger, and the reply sink and reply timer of the web
// requests they send.

#include "app/Logger.h"
#include "dialog/SkinnedDialog.h"
#include "net/TimeoutTable.h"
#include "web/XmlHttpEvent.h"

#include <QColor>
#include <cstdint>
#include <memory>

namespace dialog {

class CWebDialog : public CSkinnedDialog, private net::CTimeoutSink {
public:
    struct Options {
        // Where the trace lines go; the dialog's own trace logger (on when the log switch file says so)
        // when null.
        app::CLogger* logger = nullptr;
        // The reply timer's clock; tests tick it by hand.
        net::CTimeoutTable::Clock timerClock = net::CTimeoutTable::Clock::Thread;
    };

    // What the reply timer posts to the dialog when a pair runs out: the pair's id as the first parameter.
    static constexpr std::uint32_t kReplyTimeoutMessage = 0x721;
    // The one key the dialogs arm the reply timer with.
    static constexpr std::uint32_t kReplyTimerKey = 1;

    CWebDialog(const Options& options, QWidget* parent);
    ~CWebDialog() override;

    net::CTimeoutTable& ReplyTimer() { return timer_; }

protected:
    // The dialog's own initialisation, run once when it is first shown.
    virtual void Initialise() = 0;
    void SetBackground(const QColor& colour) { background_ = colour; }
    app::CLogger& Log() { return log_; }
    web::CXMLHTTPEvent& Sink() { return sink_; }

    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // On the tick thread: only hands the time-out to the dialog's thread.
    void OnExpire(std::uint32_t key, std::uint32_t id) override;

    std::unique_ptr<app::CLogger> ownLogger_;
    app::CLogger& log_;
    bool initialised_ = false;
    QColor background_;
    web::CXMLHTTPEvent sink_;
    net::CTimeoutTable timer_; // last: destroyed first, so its tick thread ends before the rest goes
};

} // namespace dialog
