// The message boxes of the helper programs and the display check of programs with windows.

#include "ui/Desktop.h"

#include "tests/ui/QtTestApp.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>
#include <string>

namespace {

// Closes the modal box that comes up within the call and says what it showed.
struct SeenBox {
    bool shown = false;
    QString title;
    QString text;
};

template <class F> SeenBox CloseTheBoxOf(F&& call) {
    SeenBox seen;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen.shown = true;
            seen.title = box->windowTitle();
            seen.text = box->text();
            box->grab().save(QString(VESTIBAR_TEST_BIN_DIR) + "/helper-message-box.png");
            box->button(QMessageBox::Ok)->click();
        }
    });
    watcher.start(10);
    call();
    return seen;
}

TEST(HelperMessages, APlainBoxShowsTheTextAndReturnsWhenClosed) {
    ui_test::App();
    const SeenBox seen =
        CloseTheBoxOf([] { ui::ShowMessageBox("taroque", "Set file right failed!\nPath is not exist!"); });
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, "taroque");
    EXPECT_EQ(seen.text, "Set file right failed!\nPath is not exist!");
}

TEST(HelperMessages, WhereNobodyCanSeeABoxTheNoticeOnlyGoesToStandardError) {
    ui_test::App(); // offscreen, as in every test
    testing::internal::CaptureStderr();
    const SeenBox seen = CloseTheBoxOf([] { ui::ShowNotice("pluvane", "Parameter is invalid!"); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(seen.shown);
    EXPECT_EQ(err, "Parameter is invalid!\n");
}

} // namespace
