/*
 * Drives the skinned dialog from the test thread, which is also the dialog's own thread, and
 * checks its animations, keys, window state, placement and calls made from other threads. Two
 * subclasses turn behaviour into data: one answers a single message and counts it, the other notes
 * update notifications and the messages that carried them. Where a worker needs an answer, it sets
 * a flag when finished, and the test thread runs the event loop until then before it joins and
 * reads the results. Joining first would block the thread that has to answer.
 */
#include "dialog/SkinnedDialog.h"

#include "dialog/UpdateObserver.h"
#include "tests/platform/QtEventLoop.h"
#include "tests/ui/QtTestApp.h"

#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using dialog::CSkinnedDialog;
using platform::testing::PumpUntil;

class SkinnedDialogTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is constructed, so it is fetched
    // ahead of the test body.
    void SetUp() override { ui_test::App(); }
};

TEST_F(SkinnedDialogTest, CarriesTheWindowPropertyAndTwoHiddenAnimations) {
    CSkinnedDialog dialog;
    // A missing property would convert to 0, so this checks its presence as well as its value.
    EXPECT_EQ(dialog.property(CSkinnedDialog::kWindowProperty).toInt(), 1);
    EXPECT_EQ(dialog.LoadingAnimation().parentWidget(), &dialog);
    EXPECT_EQ(dialog.DownloadAnimation().parentWidget(), &dialog);
    dialog.show();
    // The program icon follows the first paint.
    EXPECT_TRUE(PumpUntil([&] { return !dialog.windowIcon().isNull(); }));
    // Children of a hidden window never count as visible, so these two checks mean something only
    // after show().
    EXPECT_FALSE(dialog.LoadingAnimation().isVisible());
    EXPECT_FALSE(dialog.DownloadAnimation().isVisible());

    // The busy animation stays away while the download animation shows.
    dialog.ShowDownload(QRect());
    dialog.ShowLoading(QRect(0, 0, 100, 100));
    EXPECT_TRUE(dialog.DownloadAnimation().isVisible());
    EXPECT_FALSE(dialog.LoadingAnimation().isVisible());
    // A second call while the animation already shows moves it: its top-left corner goes to (62,
    // 148).
    dialog.ShowDownload(QRect(62, 148, 194, 12));
    EXPECT_EQ(dialog.DownloadAnimation().pos(), QPoint(62, 148));
    dialog.HideDownload();
    dialog.ShowLoading(QRect(0, 40, 100, 100));
    EXPECT_TRUE(dialog.LoadingAnimation().isVisible());
    // Only the centres are compared, so the animation may have a size of its own. For this
    // rectangle QRect::center() gives (49, 89).
    EXPECT_EQ(dialog.LoadingAnimation().geometry().center(), QRect(0, 40, 100, 100).center());
    dialog.HideLoading();
    EXPECT_FALSE(dialog.LoadingAnimation().isVisible());
}

TEST_F(SkinnedDialogTest, EnterAndEscapeNeitherConfirmNorCancel) {
    CSkinnedDialog dialog;
    ui_test::Activate(dialog);
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        // QDialog itself rejects on Escape and presses the default button on Return or Enter. A
        // dialog that let this through could be hidden by the key.
        QTest::keyClick(&dialog, key);
        EXPECT_TRUE(dialog.isVisible()) << key;
    }
    dialog.SetResultFlag(true);
    // End() hides the window and stores 359 as the result; the flag set before it is kept apart
    // from that number and survives.
    dialog.End(359);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 359);
    EXPECT_TRUE(dialog.ResultFlag());
}

TEST_F(SkinnedDialogTest, MaximisingRestoresAtOnce) {
    CSkinnedDialog dialog;
    dialog.show();
    // The test runs no events between the request and the check, so the window must be restored
    // before setWindowState() returns.
    dialog.setWindowState(Qt::WindowMaximized);
    EXPECT_FALSE(dialog.isMaximized());
}

TEST_F(SkinnedDialogTest, DisabledWindowKeepsItsPlaceAndSizeExceptForTheProgram) {
    CSkinnedDialog dialog;
    dialog.resize(314, 394);
    dialog.show();
    dialog.PlaceWindow(QPoint(100, 100));
    dialog.setEnabled(false);
    // Plain resize() and move() have no effect while the window is disabled: it stays at 314 by
    // 394 and (100, 100).
    dialog.resize(500, 500);
    dialog.move(300, 300);
    EXPECT_EQ(dialog.size(), QSize(314, 394));
    EXPECT_EQ(dialog.pos(), QPoint(100, 100));

    // SetClientSize() and PlaceWindow() are the program's own way in and work on the disabled
    // window too.
    dialog.SetClientSize(QSize(314, 249));
    dialog.PlaceWindow(QPoint(120, 130));
    EXPECT_EQ(dialog.size(), QSize(314, 249));
    EXPECT_EQ(dialog.pos(), QPoint(120, 130));

    // Once the window is enabled, the plain calls take effect again.
    dialog.setEnabled(true);
    dialog.resize(400, 300);
    dialog.move(10, 20);
    EXPECT_EQ(dialog.size(), QSize(400, 300));
    EXPECT_EQ(dialog.pos(), QPoint(10, 20));
}

// Answers message 0x50E with its first parameter plus one and notes the thread it ran on.
class EchoDialog : public CSkinnedDialog {
public:
    std::atomic<int> handled{0};
    // A plain pointer is enough, since OnMessage writes it on the dialog's thread and the test
    // reads it on that same thread.
    QThread* ranOn = nullptr;

protected:
    std::optional<dialog::LParam> OnMessage(std::uint32_t message, dialog::WParam w, dialog::LParam) override {
        if (message != 0x50E) {
            // An empty result marks the message as not handled, and Send hands that on to its
            // caller, as the test does with 0x123.
            return std::nullopt;
        }
        ranOn = QThread::currentThread();
        ++handled;
        return static_cast<dialog::LParam>(w) + 1;
    }
};

TEST_F(SkinnedDialogTest, SendAndPostReachTheDialogThreadOnlyWhileTheWindowExists) {
    EchoDialog dialog;
    EXPECT_FALSE(dialog.Send(0x50E, 1).has_value()) << "not shown yet";
    EXPECT_FALSE(dialog.Post(0x50E, 1));
    dialog.show();

    std::atomic<bool> done{false};
    // The worker writes sent and posted without a lock; the test reads them only after join(),
    // which orders the accesses.
    std::optional<dialog::LParam> sent;
    bool posted = false;
    std::thread worker([&] {
        // Send waits for the handler's answer, 41 + 1 = 42, whereas Post below only queues its
        // message.
        sent = dialog.Send(0x50E, 41);
        posted = dialog.Post(0x50E, 7);
        done = true;
    });
    PumpUntil([&] { return done.load(); }); // runs the dialog thread's event loop meanwhile
    worker.join();
    // The worker may be done before its posted message has run. This pass delivers it, which
    // brings handled to 2.
    QCoreApplication::processEvents();
    EXPECT_EQ(sent, 42);
    EXPECT_TRUE(posted);
    EXPECT_EQ(dialog.handled.load(), 2);
    EXPECT_EQ(dialog.ranOn, QThread::currentThread());
    EXPECT_FALSE(dialog.Send(0x123).has_value()) << "nobody handles it";

    // A post still queued when the window goes away never runs.
    EXPECT_TRUE(dialog.Post(0x50E, 1));
    // The window goes away between queueing and delivery, so the count stays at 2 instead of
    // reaching 3.
    dialog.End(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.handled.load(), 2);
    EXPECT_FALSE(dialog.Send(0x50E, 1).has_value());
    EXPECT_FALSE(dialog.Post(0x50E, 1));
}

TEST_F(SkinnedDialogTest, SenderWaitingWhenTheDialogIsDestroyedIsReleasedAndRefused) {
    auto dialog = std::make_unique<EchoDialog>();
    dialog->show();
    dialog::CWindowLink& link = dialog->Link();
    // Stays -1 until Send returns; then 1 means answered and 0 refused.
    std::atomic<int> sent{-1};
    std::thread worker([&] { sent = dialog->Send(0x50E, 1).has_value() ? 1 : 0; });
    // Waits until the worker is really inside Send, since destroying the dialog earlier would let
    // the worker call into a deleted object. Yielding runs no Qt events, so the message stays
    // unanswered.
    while (link.WaitingSenders() == 0) {
        std::this_thread::yield();
    }
    // The destructor has to release the waiting sender, or the join below would never return.
    dialog.reset(); // without running the dialog thread's event loop
    worker.join();
    EXPECT_EQ(sent.load(), 0);
}

// The lobby window's side of the updater: records every handler call and the message it came with.
class ObservingDialog : public CSkinnedDialog, public dialog::CUpdateObserverWnd {
public:
    ObservingDialog() : dialog::CUpdateObserverWnd(static_cast<CSkinnedDialog&>(*this), nullptr) {
        AddMessageFilter(recorder_);
    }
    // Unhooked in the destructor body, because recorder_ is destroyed right after it and the
    // filter must not outlive it.
    ~ObservingDialog() override { RemoveMessageFilter(recorder_); }

    std::vector<std::string> calls;
    std::vector<std::uint32_t> messages;
    std::vector<QThread*> threads;

protected:
    void OnUpdateStarted() override { Note("Started"); }
    void OnUpdateCheckDone() override { Note("CheckDone"); }
    void OnUpdateFileStarted(const std::u16string& file) override {
        Note("FileStarted " + QString::fromStdU16String(file).toStdString());
    }
    void OnUpdateProgress(std::uint32_t total, std::uint32_t received) override {
        Note("Progress " + std::to_string(total) + " " + std::to_string(received));
    }
    void OnUpdateError(const std::u16string& file, std::int32_t code) override {
        Note("Error " + QString::fromStdU16String(file).toStdString() + " " + std::to_string(code));
    }
    void OnUpdateFileFinished() override { Note("FileFinished"); }
    void OnUpdateFinished(bool restart, std::int32_t code) override {
        Note(std::string("Finished ") + (restart ? "restart " : "stay ") + std::to_string(code));
    }

private:
    void Note(std::string call) {
        calls.push_back(std::move(call));
        threads.push_back(QThread::currentThread());
    }
    struct Recorder : dialog::CMessageFilter {
        explicit Recorder(std::vector<std::uint32_t>& seen) : seen_(seen) {}
        std::optional<dialog::LParam> OnWindowMessage(std::uint32_t message, dialog::WParam,
                                                     dialog::LParam) override {
            seen_.push_back(message);
            // An empty result lets the message travel on to the update handlers; an answer here
            // could keep them from running.
            return std::nullopt;
        }
        std::vector<std::uint32_t>& seen_;
    };
    // Holds a reference to messages, which is declared earlier and therefore constructed before it
    // and destroyed after it.
    Recorder recorder_{messages};
};

// Error comes before FileFinished, so the expected message numbers do not simply rise: 1206
// arrives ahead of 1205.
void NotifyAll(update::CUpdateObserver& observer) {
    observer.Started();
    observer.CheckDone();
    std::u16string file = u"res\\img\\logo.png"; // lives on the worker's stack, as the updater's does
    observer.FileStarted(file);
    observer.Progress(1000, 999);
    observer.Error(u"lclobby\\lobby", 9900005);
    observer.FileFinished();
    observer.Finished(true, 0);
}

TEST_F(SkinnedDialogTest, UpdateNotificationsArriveInOrderOnTheDialogThread) {
    ObservingDialog dialog;
    dialog.show();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        NotifyAll(dialog);
        done = true;
    });
    PumpUntil([&] { return done.load(); }); // runs the dialog thread's event loop meanwhile
    worker.join();

    EXPECT_EQ(dialog.calls, (std::vector<std::string>{
                                "Started", "CheckDone", "FileStarted res\\img\\logo.png", "Progress 1000 999",
                                "Error lclobby\\lobby 9900005", "FileFinished", "Finished restart 0"}));
    EXPECT_EQ(dialog.messages,
              (std::vector<std::uint32_t>{0x400 + 1201, 0x400 + 1202, 0x400 + 1203, 0x400 + 1204,
                                          0x400 + 1206, 0x400 + 1205, 0x400 + 1207}));
    for (QThread* thread : dialog.threads) {
        EXPECT_EQ(thread, QThread::currentThread());
    }
}

TEST_F(SkinnedDialogTest, UpdateNotificationsAreDroppedWhileTheWindowDoesNotExist) {
    ObservingDialog dialog;
    std::thread worker([&] { NotifyAll(dialog); });
    worker.join(); // returns although nothing pumps the dialog's thread
    dialog.show();
    dialog.End(0);
    std::thread after([&] { NotifyAll(dialog); });
    after.join();
    // Gives a notification that was wrongly queued instead of dropped the chance to run and show
    // up in calls.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.calls.empty());
}

} // namespace
