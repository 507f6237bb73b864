// Where the client's windows come up on a desktop of several screens: the login dialog on the screen under
// the pointer, every later window on the screen of the window that opened it (or where the client's
// windows were), each centred by its frame in the available area, and kept reachable on a screen too small
// for it. The desktop is the offscreen platform with three screens and window frames.

#include "lobby/LobbyWindow.h"
#include "tests/login/LoginRig.h"
#include "ui/RetryDialog.h"
#include "ui/WindowPlacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

using login_test::LoginRig;

// Set up before the test program makes its application object.
const bool kDesktop = [] {
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() / ("screens-test-" + std::to_string(::getpid()) + ".json");
    std::ofstream(config) << R"({"windowFrameMargins": true, "screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1024, "height": 768},
        {"name": "right", "x": 1024, "y": 0, "width": 1280, "height": 1024},
        {"name": "small", "x": 2304, "y": 0, "width": 640, "height": 480}]})";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
    std::atexit([] {
        std::filesystem::remove(std::filesystem::temp_directory_path() /
                                ("screens-test-" + std::to_string(::getpid()) + ".json"));
    });
    return true;
}();

QScreen* Screen(const char* name) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == QLatin1String(name)) {
            return screen;
        }
    }
    return nullptr;
}

// The frame's distance from being centred in the screen's available area, per direction.
QPoint OffCentre(const QWidget& window, const QScreen& screen) {
    const QRect frame = window.frameGeometry();
    const QRect area = screen.availableGeometry();
    return (frame.topLeft() * 2 + QPoint(frame.width(), frame.height())) -
           (area.topLeft() * 2 + QPoint(area.width(), area.height()));
}

bool Centred(const QWidget& window, const QScreen& screen) {
    const QPoint off = OffCentre(window, screen);
    // Halving an odd difference leaves one pixel either way.
    return std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1 && window.screen() == &screen;
}

class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui_test::App();
        left = Screen("left");
        right = Screen("right");
        small = Screen("small");
        if (left == nullptr || right == nullptr || small == nullptr) {
            GTEST_SKIP() << "the offscreen platform did not take the three screens";
        }
    }
    QScreen* left = nullptr;
    QScreen* right = nullptr;
    QScreen* small = nullptr;
};

TEST(FramePlacement, CentresTheFrameAndKeepsTheTopLeftOfALargerOneInTheArea) {
    struct Case {
        QSize frame;
        QRect area;
        QPoint expected;
    };
    const Case cases[] = {
        {{316, 420}, {0, 0, 1024, 768}, {354, 174}},
        {{316, 420}, {1024, 30, 1280, 994}, {1506, 317}}, // a panel along the top
        {{800, 605}, {0, 0, 640, 480}, {0, 0}},           // larger both ways
        {{800, 300}, {100, 20, 640, 480}, {100, 110}},    // only wider
        {{300, 605}, {100, 20, 640, 480}, {270, 20}},     // only taller
        {{640, 480}, {100, 20, 640, 480}, {100, 20}},     // exactly the area
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::CentredFramePosition(c.frame, c.area), c.expected)
            << c.frame.width() << "x" << c.frame.height();
    }
}

TEST_F(ScreensTest, EveryWindowComesUpCentredByItsFrameOnTheScreenOfTheLoginDialog) {
    QCursor::setPos(right->geometry().center());
    LoginRig rig;
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    ASSERT_GT(dialog.frameGeometry().height(), dialog.height()) << "the platform draws no frames";
    EXPECT_TRUE(Centred(dialog, *right))
        << OffCentre(dialog, *right).x() << "," << OffCentre(dialog, *right).y();

    // The retry dialog, opened by the login dialog.
    bool retryCentred = false;
    {
        ui::CRetryDialog retry(&dialog);
        retry.SetMessage(u"The connection to the server was lost.");
        retry.SetFirstButtonText(u"Try again");
        retry.SetSecondButtonText(u"Close");
        QTimer::singleShot(0, &retry, [&] {
            retryCentred = Centred(retry, *right);
            retry.done(ui::CRetryDialog::kSecondButton);
        });
        retry.ShowModal();
    }
    EXPECT_TRUE(retryCentred);

    // A message box the login dialog shows.
    bool boxCentred = false;
    {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral(" "), QStringLiteral("Enter your user name."),
                        QMessageBox::Ok, &dialog);
        ui::CentreWhenShown(box, &dialog);
        QTimer::singleShot(0, &box, [&] {
            boxCentred = Centred(box, *right);
            box.accept();
        });
        box.exec();
    }
    EXPECT_TRUE(boxCentred);

    // The lobby window comes after the login dialog has gone, with no window to open it.
    ASSERT_TRUE(rig.LogOnWhenReady());
    rig.dialog.reset();
    lobby::CLobbyWindow lobbyWindow(rig.objects, rig.updater.get(), lobby::LaunchHooks{}, nullptr);
    lobbyWindow.show();
    EXPECT_TRUE(Centred(lobbyWindow, *right))
        << OffCentre(lobbyWindow, *right).x() << "," << OffCentre(lobbyWindow, *right).y();
}

TEST_F(ScreensTest, ALoginDialogMovedToAnotherScreenTakesTheNextWindowsThere) {
    QCursor::setPos(right->geometry().center());
    LoginRig rig;
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    ASSERT_EQ(dialog.screen(), right);
    dialog.move(left->geometry().topLeft() + QPoint(40, 40));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return dialog.screen() == left; }));
    rig.dialog.reset();
    lobby::CLobbyWindow lobbyWindow(rig.objects, rig.updater.get(), lobby::LaunchHooks{}, nullptr);
    lobbyWindow.show();
    EXPECT_TRUE(Centred(lobbyWindow, *left));
}

// On a 640 x 480 screen the 796 x 577 lobby window keeps its title bar and its top-left corner on the
// screen; the login dialog still fits and is centred.
TEST_F(ScreensTest, AWindowLargerThanTheScreenKeepsItsTitleBarOnIt) {
    QCursor::setPos(small->geometry().center());
    LoginRig rig;
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    EXPECT_TRUE(Centred(dialog, *small));
    rig.dialog.reset();
    lobby::CLobbyWindow lobbyWindow(rig.objects, rig.updater.get(), lobby::LaunchHooks{}, nullptr);
    lobbyWindow.show();
    EXPECT_EQ(lobbyWindow.screen(), small);
    EXPECT_EQ(lobbyWindow.frameGeometry().topLeft(), small->availableGeometry().topLeft());
}

} // namespace
