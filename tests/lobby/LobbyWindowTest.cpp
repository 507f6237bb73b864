#include "lobby/LobbyWindow.h"

#include "tests/lobby/LobbyFixture.h"
#include "tests/platform/QtEventLoop.h"
#include "tests/ui/WindowManagerClose.h"
#include "ui/StripButton.h"
#include "update/Signature.h"
#include "xml/XmlDoc.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QTimer>
#include <gmock/gmock.h>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using lobby::CLobbyWindow;
namespace fs = std::filesystem;
using lobbytest::LobbyFixture;
using platform::testing::PumpUntil;
using testing::ElementsAre;
using testing::IsEmpty;

// Counts how often the window was shown.
// The progress display's window; the test stops when there is none.
QWidget& ProgressBox(CLobbyWindow& window) {
    QWidget* box = window.ProgressDisplay().Window();
    if (box == nullptr) {
        // An exception, because a gtest ASSERT cannot be used in a function that returns a value.
        throw std::runtime_error("no progress display");
    }
    return *box;
}

// Watches the events of the window it is installed on. Returning false passes each event on, so
// the window behaves as it would without the filter.
class ShowCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        shows += event->type() == QEvent::Show ? 1 : 0;
        return false;
    }
    int shows = 0;
};

class LobbyWindowTest : public LobbyFixture {
protected:
    void SetUp() override {
        LobbyFixture::SetUp();
        MakeWindow();
    }
    // A fresh window, shown.
    void MakeWindow() {
        window.reset();
        // The old window is gone by now, so its update can end; waiting here keeps it from running
        // into the next window's work.
        updater->WaitForUpdates();
        ended.reset();
        window = std::make_unique<CLobbyWindow>(objects, updater.get(), Hooks(), nullptr);
        QObject::connect(window.get(), &QDialog::finished, [this](int code) { ended = code; });
        window->installEventFilter(&counter);
        window->show();
    }
    void TearDown() override {
        // The window goes first: an update still reporting to it is released, and may then end.
        window.reset();
        LobbyFixture::TearDown();
    }

    bool Idle() const { return window->isVisible() && window->isEnabled(); }
    // Waits until the sub-lobby of `folder` ran `runs` times and the window is idle again or has ended.
    bool Settled(const std::string& folder, std::size_t runs) {
        // The run count is needed because the window may still be idle right after a click, the
        // idle check because the log may be filled before the sub-lobby has ended. The count is
        // exact, so one run too many makes the wait fail too.
        return PumpUntil([&] { return Runs(folder).size() == runs && (ended.has_value() || Idle()); });
    }

    ShowCounter counter;
    std::unique_ptr<CLobbyWindow> window;
    std::optional<int> ended;
};

TEST_F(LobbyWindowTest, EachExitTypeOfTheLcLobby) {
    struct Case {
        const char* steer;
        std::optional<int> ended; // nothing: back in the window
        std::vector<std::string> messages;
    };
    // 0 and unreadable text show L309; 6, -1 and an overflowing number show L308; 3 returns
    // without a message. A missing signal gives L310 although exittype says 1. Only 1 and 4 end
    // the window, with the codes 1 and 359.
    const Case cases[] = {
        {"exittype=0;", {}, {"text L309"}},
        {"exittype=3;", {}, {}},
        {"exittype=6;", {}, {"text L308"}},
        {"exittype=-1;", {}, {"text L308"}},
        {"exittype=99999999999999999999;", {}, {"text L308"}},
        {"exittype=abc;", {}, {"text L309"}},
        {"exittype=1;signal=0;", {}, {"text L310"}},
        {"exittype=1;crash=1;", {}, {"text L310"}},
        {"exittype=1;", 1, {}},
        {"exittype=4;", 359, {}},
    };
    // The log is kept across the cases, so the expected count grows by one with each.
    std::size_t runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steer);
        messages.clear();
        Steer("lclobby", {c.steer});
        window->LcButton().click();
        ASSERT_TRUE(Settled("lclobby", ++runs));
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(window->CurrentKind(), 1);
        if (ended) {
            EXPECT_FALSE(window->isVisible());
            MakeWindow();
        }
    }
    EXPECT_TRUE(Runs("p2plobby").empty());
}

TEST_F(LobbyWindowTest, SwitchingExitTypesUpdateAndStartTheOtherKindWhileTheWindowStaysHidden) {
    // The path is P2P (2), LC (5), P2P (1): 2 and 5 ask for the other kind here, 1 ends the
    // window. Each start asks for its version list once, hence two requests for P2P and one for
    // LC.
    Steer("p2plobby", {"exittype=2;", "exittype=1;"});
    Steer("lclobby", {"exittype=5;"});
    window->P2PButton().click();
    ASSERT_TRUE(Settled("p2plobby", 2));
    EXPECT_EQ(ended, 1);
    EXPECT_THAT(messages, IsEmpty());
    const auto lc = Runs("lclobby");
    ASSERT_EQ(lc.size(), 1U);
    EXPECT_EQ(lc[0].at("argc"), "4");
    EXPECT_EQ(Runs("p2plobby")[1].at("argc"), "3");
    // Shown once at the start, never again while the sub-lobbies took turns.
    EXPECT_EQ(counter.shows, 1);
    // Each kind was brought up to date before it started.
    EXPECT_EQ(server->RequestCount("up/p2plobby/version.ini"), 2U);
    EXPECT_EQ(server->RequestCount("up/lclobby/version.ini"), 1U);
}

TEST_F(LobbyWindowTest, ADownloadShowsTheProgressDisplayWithTheFileAndTheWholePercentage) {
    // notice.txt is the one entry the installed list lacks, while standin keeps its number, so it
    // is the one file to fetch. The display keeps its last values after it is hidden.
    Publish("lclobby/version.ini", "[version]\nini = 1\n[hall]\nstandin = 1\nnotice.txt = 1\n");
    Publish("lclobby/notice.txt", std::string(1000, 'n'));
    Steer("lclobby", {"exittype=3;"});
    window->LcButton().click();
    ASSERT_TRUE(Settled("lclobby", 1));
    EXPECT_THAT(messages, IsEmpty());
    EXPECT_EQ(window->ProgressDisplay().FirstText(), QStringLiteral("lclobby/notice.txt"));
    EXPECT_EQ(window->ProgressDisplay().SecondText(), QStringLiteral("100%"));
    EXPECT_EQ(window->ProgressDisplay().Position(), 100);
    EXPECT_FALSE(ProgressBox(*window).isVisible());
    EXPECT_TRUE(fs::exists(inst.Root() / "lclobby/notice.txt"));
}

// While a sub-lobby update runs (its version check, then a file download) neither the window manager's
// close nor Escape ends the window; the update finishes, the sub-lobby starts, and back in the idle window
// the close does end it.
TEST_F(LobbyWindowTest, ClosingIsRefusedWhileTheUpdateRuns) {
    Publish("lclobby/version.ini", "[version]\nini = 1\n[hall]\nstandin = 1\nnotice.txt = 1\n");
    Publish("lclobby/notice.txt", std::string(1000, 'n'));
    std::size_t runs = 0;
    for (const char* delayed : {"up/lclobby/version.ini", "up/lclobby/notice.txt"}) {
        SCOPED_TRACE(delayed);
        fs::remove(inst.Root() / "lclobby/notice.txt");
        inst.Write("lclobby/system.ini",
                   "[version]\nini = 1\n[hall]\nstandin = 1\n[lobbyexe]\nexe = standin\n");
        server->SetDelay(delayed, 600);
        Steer("lclobby", {"exittype=3;"});
        const std::size_t asked = server->RequestCount(delayed);
        window->LcButton().click();
        ASSERT_TRUE(PumpUntil([&] { return server->RequestCount(delayed) == asked + 1; }));
        ui_test::TryToClose(*window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(ended.has_value());
        ASSERT_TRUE(Settled("lclobby", ++runs));
        EXPECT_FALSE(ended.has_value());
        EXPECT_TRUE(fs::exists(inst.Root() / "lclobby/notice.txt"));
        server->SetDelay(delayed, 0);
    }
    ui_test::CloseFromWindowManager(*window);
    EXPECT_TRUE(ended.has_value());
    EXPECT_FALSE(window->isVisible());
}

// Disabled and hidden while a sub-lobby is brought up to date and runs, the window comes back holding the
// keyboard with the focus on the button of the kind that was chosen, where a keyboard player left it.
TEST_F(LobbyWindowTest, TheWindowThatComesBackHasTheFocusOnTheButtonOfTheChosenKind) {
    struct Case {
        const char* folder;
        const char* steer;
        bool message; // an error was shown on the way back
    };
    const Case cases[] = {
        {"p2plobby", "exittype=3;", false},
        {"lclobby", "exittype=3;", false},
        {"p2plobby", "exittype=0;", true},
        {"lclobby", "exittype=0;", true},
    };
    std::map<std::string, std::size_t> runs;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.steer);
        messages.clear();
        const bool p2p = std::string(c.folder) == "p2plobby";
        ui::CStripButton& chosen = p2p ? window->P2PButton() : window->LcButton();
        // A keyboard player moved to the button and pressed it.
        chosen.setFocus(Qt::TabFocusReason);
        Steer(c.folder, {c.steer});
        chosen.click();
        ASSERT_TRUE(Settled(c.folder, ++runs[c.folder]));
        EXPECT_EQ(messages.empty(), !c.message);
        ASSERT_TRUE(PumpUntil([&] { return chosen.hasFocus(); }))
            << "focus on " << (QApplication::focusWidget() != nullptr ? "a widget" : "nothing");
        EXPECT_TRUE(window->isActiveWindow());
    }
}

TEST_F(LobbyWindowTest, AnUpdateThatCannotStartIsShownAndTheWindowStaysUsable) {
    // Kind 1 has no folder now, so the update fails within the click and no events need pumping.
    // 271 has no text of its own, hence the UNKNOWN text with the number behind it.
    inst.Write("system.ini", "[update]\ndir = up\n[sublobbydir]\n2 = p2plobby\n");
    window->LcButton().click();
    EXPECT_THAT(messages, ElementsAre("text UNKNOWN (271)"));
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Runs("lclobby").empty());
}

TEST_F(LobbyWindowTest, AFailedUpdateAfterASwitchBringsTheWindowBack) {
    server->SetStatus("up/lclobby/version.ini", 404);
    Steer("p2plobby", {"exittype=2;"});
    window->P2PButton().click();
    // Waits for the message as well as the idle window, so the checks do not depend on which comes
    // first.
    ASSERT_TRUE(PumpUntil([&] { return Runs("p2plobby").size() == 1 && !messages.empty() && Idle(); }));
    EXPECT_THAT(messages, ElementsAre("text U105"));
    EXPECT_FALSE(ended.has_value());
    EXPECT_TRUE(Runs("lclobby").empty());
}

// An update that cannot be trusted is told in the lobby window's message box, in the words built in where
// the installation's texts lack them, and no sub-lobby is started.
class UntrustedUpdateTest : public LobbyWindowTest {
protected:
    void SetUp() override {
        trustedKeys = {update::GenerateKeyPair().value().publicKey};
        LobbyWindowTest::SetUp();
    }
};

TEST_F(UntrustedUpdateTest, AnUnsignedSubLobbyVersionFileIsToldAndNothingStarts) {
    window->LcButton().click();
    ASSERT_TRUE(PumpUntil([&] { return !messages.empty() && Idle(); }));
    EXPECT_THAT(messages,
                ElementsAre("Error [U114]! The update could not be trusted: its signature is missing or "
                            "not valid. Nothing was changed."));
    EXPECT_TRUE(Runs("lclobby").empty());
    EXPECT_FALSE(ended.has_value());
}

// Hiding a QDialog normally ends its exec loop, so DoModal must keep going while the window is
// hidden for the first sub-lobby. Exit type 3 brings it back, and 4 after the second press ends
// it.
TEST_F(LobbyWindowTest, TheModalWindowLastsWhileItIsHiddenForASubLobby) {
    window->hide();
    Steer("lclobby", {"exittype=3;", "exittype=4;"});
    QTimer presser;
    int presses = 0;
    // DoModal blocks, so a timer does the clicking. The count goes up before the click, as the
    // timer may fire again while the click is handled.
    QObject::connect(&presser, &QTimer::timeout, [&] {
        if (Idle() && presses < 2) {
            ++presses;
            window->LcButton().click();
        }
    });
    presser.start(5);
    EXPECT_EQ(window->DoModal(), CLobbyWindow::kEndLogOut);
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(Runs("lclobby").size(), 2U);
}

TEST_F(LobbyWindowTest, LaunchWorksOnTheWindowThatIsNeverShown) {
    window->hide();
    Steer("p2plobby", {"exittype=5;"});
    const lobby::SubLobbyCommand built = lobby::BuildCommand(2);
    std::int32_t exitType = -1;
    ASSERT_TRUE(window->Launch(2, built.command, built.workingFolder, exitType));
    EXPECT_EQ(exitType, 5);
    EXPECT_EQ(window->CurrentKind(), 2);
    EXPECT_FALSE(window->isVisible());
}

// The window with the demo installation's looks, saved for a person to look at.
TEST(LobbyWindowLook, SizeButtonsTitleAndPicturesFromTheLooks) {
    ui_test::App();
    const std::string demo = VESTIBAR_TEST_BIN_DIR "/../demo-install";
    if (!fs::exists(demo + "/res/xml/lobby_text_en-us.xml")) {
        GTEST_SKIP() << "no demo installation built";
    }
    const app::ScopedModuleFolder scope(demo);
    QDir().mkpath(ui_test::GalleryFolder());
    for (const auto& [id, code] :
         {std::pair{1, std::u16string(u"en-us")}, std::pair{2, std::u16string(u"chs")}}) {
        dialog::CClientObjects objects;
        ASSERT_TRUE(objects.loginAttribution.LoadFile(app::ModulePath(u"res\\xml\\login_attribution.xml")));
        ASSERT_TRUE(objects.lobbyText.LoadFile(app::ModulePath(ui::LobbyTextFile(code))));
        ui::SetCurrentLanguage(id, code);
        // No updater and empty hooks are enough, since no button is pressed.
        CLobbyWindow window(objects, nullptr, {}, nullptr);
        window.show();
        EXPECT_EQ(window.size(), QSize(796, 577));
        EXPECT_EQ(window.LcButton().geometry(), QRect(62, 360, 316, 111));
        EXPECT_EQ(window.P2PButton().geometry(), QRect(438, 360, 316, 111));
        EXPECT_FALSE(window.LcButton().PictureSize().isEmpty());
        EXPECT_FALSE(window.P2PButton().PictureSize().isEmpty());
        EXPECT_FALSE(window.windowTitle().isEmpty());
        EXPECT_FALSE(ProgressBox(window).isVisible());
        const QString name = QStringLiteral("/lobby-%1.png").arg(QString::fromStdU16String(code));
        EXPECT_TRUE(window.grab().save(ui_test::GalleryFolder() + name));
        if (id == 1) {
            EXPECT_EQ(window.windowTitle(), QStringLiteral("Vestibar Demo - Lobby"));
            ProgressBox(window).show();
            window.ProgressDisplay().SetFirstText(u"lclobby\\lclobby");
            window.ProgressDisplay().SetPosition(42);
            window.ProgressDisplay().SetSecondText(u"42%");
            // Centred in the window of 796 by 577: (796 - 300) / 2 = 248 and (577 - 100) / 2 =
            // 238, rounded down.
            EXPECT_EQ(ProgressBox(window).geometry(), QRect(248, 238, 300, 100));
            EXPECT_TRUE(window.grab().save(ui_test::GalleryFolder() + "/lobby-progress.png"));
        }
    }
}

} // namespace
