// The run sequence of `start` with the real lobby window and launch: both sub-lobby paths, the end code
// that logs on again, and the exit types that show the finance page and start the sub-lobby again.

#include "start/LobbyParts.h"
#include "startup/AppController.h"
#include "tests/lobby/LobbyFixture.h"
#include "tests/platform/QtEventLoop.h"
#include "tests/startup/RunFakes.h"
#include "ui/StripButton.h"

#include <QApplication>
#include <QTimer>
#include <gmock/gmock.h>

namespace {

namespace fs = std::filesystem;
using lobbytest::LobbyFixture;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::FakeParts;
using testing_support::RunScript;

// Runs the controller against globals of its own, not the fixture's client objects. Lobby messages
// go to the fake message box and so to script.messages, not to the fixture's list.
class RunSequenceTest : public LobbyFixture {
protected:
    void SetUp() override {
        LobbyFixture::SetUp();
        // The run creates the client's shared objects itself.
        objects.sharedMem.Close();
        objects.sharedEvent.Close();
        objects.lcSharedMem.Close();
        inst.WriteScrambled("res/xml/login_attribution.xml", "<root><en-us/></root>");
        lobbyParts.objects = &globals;
        lobbyParts.updater = updater.get();
        lobbyParts.messageBox = &parts.messageBox;
        // The finance page stays the fake that notes each showing.
        const auto financePage = parts.factory.createFinancePage;
        // This call sets the finance page too, so the fake is saved before it and put back after
        // it.
        start::PlugInLobby(parts.factory, lobbyParts);
        parts.factory.createFinancePage = financePage;
    }
    void RunOnce() {
        startup::CAppController controller(globals, parts.factory);
        controller.Run();
        ended = controller.Ended();
    }
    // The finance pages shown.
    long FinancePages() const {
        return std::count(script.journal.begin(), script.journal.end(), "finance shown");
    }

    // Declared before parts, which is built on it. A test resets it by assignment, so parts goes
    // on working with the same object.
    RunScript script;
    FakeParts parts{script};
    startup::AppGlobals globals;
    start::LobbyParts lobbyParts;
    startup::RunEnd ended = startup::RunEnd::NotRun;
};

TEST_F(RunSequenceTest, OneKindEachExitType) {
    WriteSetXml("", true, false);
    struct Case {
        std::vector<std::string> steer;
        long financePages;
        std::size_t runs;
        std::vector<std::u16string> messages;
    };
    // 2 and 5 each lead to the finance page and another start, so 2, 5, 1 gives two pages and
    // three runs. 0 and 6 end the run without a message here, although the lobby window reports
    // them. Without a signal exit type 2 is not acted on: no page, just L310.
    const Case cases[] = {
        {{"exittype=0;"}, 0, 1, {}},
        {{"exittype=1;"}, 0, 1, {}},
        {{"exittype=3;"}, 0, 1, {}},
        {{"exittype=4;"}, 0, 1, {}},
        {{"exittype=6;"}, 0, 1, {}},
        {{"exittype=2;", "exittype=5;", "exittype=1;"}, 2, 3, {}},
        {{"exittype=2;signal=0;"}, 0, 1, {u"text L310"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steer.front());
        script = RunScript{};
        script.logons = {true};
        fs::remove(inst.Root() / "lclobby/standin.log");
        Steer("lclobby", c.steer);
        RunOnce();
        EXPECT_EQ(ended, startup::RunEnd::SubLobbyEnded);
        EXPECT_EQ(FinancePages(), c.financePages);
        EXPECT_EQ(Runs("lclobby").size(), c.runs);
        EXPECT_EQ(script.messages, c.messages);
        EXPECT_EQ(script.logins, 1);
    }
    EXPECT_THAT(Runs("p2plobby"), IsEmpty());
}

TEST_F(RunSequenceTest, OnlyTheP2PLobbyStartsAtOnceAndComesBackAfterTheFinancePage) {
    // With one kind offered there is no window to press. Exit type 5 shows the page and starts the
    // same kind again; exit type 1 then ends the run.
    WriteSetXml("", false, true);
    script.logons = {true};
    Steer("p2plobby", {"exittype=5;", "exittype=1;"});
    RunOnce();
    EXPECT_EQ(ended, startup::RunEnd::SubLobbyEnded);
    EXPECT_EQ(FinancePages(), 1);
    const auto runs = Runs("p2plobby");
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_EQ(runs[0].at("argc"), "3");
    EXPECT_THAT(script.messages, IsEmpty());
}

TEST_F(RunSequenceTest, AMissingProgramOnTheOneKindPathIsReportedAndTheRunEnds) {
    WriteSetXml("", true, false);
    inst.Write("lclobby/system.ini", "[lobbyexe]\nexe = absent\n");
    script.logons = {true};
    RunOnce();
    // A failed start ends the run with the same value as a sub-lobby that ran; the message tells
    // them apart.
    EXPECT_EQ(ended, startup::RunEnd::SubLobbyEnded);
    EXPECT_THAT(script.messages, ElementsAre(u"text L307"));
}

TEST_F(RunSequenceTest, BothKindsShowTheWindowAndLoggingOutInTheSubLobbyLogsOnAgain) {
    // The first logon succeeds and the second is closed. Exit type 4 leads back to the login, so
    // the run ends there with LoginClosed.
    script.logons = {true, false};
    Steer("lclobby", {"exittype=4;"});
    // Presses the LC button once the lobby window shows.
    bool pressed = false;
    QTimer presser;
    // The run blocks until its end and makes the window itself, so a timer looks for it among the
    // top-level widgets.
    QObject::connect(&presser, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* window = dynamic_cast<lobby::CLobbyWindow*>(top);
            if (!pressed && window != nullptr && window->isVisible() && window->isEnabled()) {
                // Set before the click, so a timer tick during the click cannot press again.
                pressed = true;
                window->LcButton().click();
            }
        }
    });
    presser.start(5);
    RunOnce();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(ended, startup::RunEnd::LoginClosed);
    EXPECT_THAT(script.journal, ElementsAre("login1 shown", "login1 gone", "login2 shown", "login2 gone"));
    EXPECT_EQ(Runs("lclobby").size(), 1U);
}

} // namespace
