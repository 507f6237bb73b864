/*
 * Runs CAppController against a throw-away installation folder and fake dialogs, then checks which
 * windows appeared, which programs were launched and how the run ended. A test writes the settings
 * with Install, queues the answers of the fakes in the RunScript, runs the controller and compares
 * the journal. Answers are taken from the front of their queues, and an empty queue has a meaning
 * of its own: no logon answer is a closed login, no exit type is a failed launch, and no end code
 * ends the lobby window with 1.
 */
#include "startup/AppController.h"

#include "app/Settings.h"
#include "platform/Process.h"
#include "platform/ProfileIni.h"
#include "platform/Text.h"
#include "tests/startup/Installation.h"
#include "tests/startup/RunFakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing_support::FakeParts;
using testing_support::Installation;
using testing_support::RunScript;

// The text after `;` must not become part of the host: the shared block test expects
// AgentIP1=127.0.0.1. The ids under [sublobbydir] match the launch kinds, 1 for lclobby and 2 for
// p2plobby.
constexpr const char* kSystemIni = "[agent server]\n"
                                   "host = 127.0.0.1 ; first server\n"
                                   "host2 = 127.0.0.2\n"
                                   "port = 47001\n"
                                   "[defaultlang]\n"
                                   "lang = 1\n"
                                   "[language]\n"
                                   "1 = en-us\n"
                                   "2 = chs\n"
                                   "[sublobbydir]\n"
                                   "1 = lclobby\n"
                                   "2 = p2plobby\n";

// `extra` is pasted in front of the closing root tag, so it has to consist of complete elements.
std::string SetXml(bool lc, bool p2p, const std::string& extra = "") {
    return std::string("<root>") + "<lclobby value=\"" + (lc ? "1" : "0") + "\"/>" + "<p2plobby value=\"" +
           (p2p ? "1" : "0") + "\"/>" + extra + "</root>";
}

std::u16string U(const std::string& text) {
    return platform::Utf8ToWide(text);
}

// The names of the shared objects end in the id of this process, so the expected names are built
// at run time.
std::string Pid() {
    return std::to_string(platform::CurrentProcessId());
}

class RunTest : public testing::Test {
protected:
    // Writes whole files over what is there, so it can be called again inside a loop. A test that
    // needs a different file has to write it after this call.
    void Install(bool lc, bool p2p, const std::string& extraSwitches = "") {
        inst.Write("system.ini", kSystemIni);
        inst.Write("lclobby/system.ini", "[lobbyexe]\nexe = lc.bin ; the LC lobby\n");
        inst.Write("p2plobby/system.ini", "[lobbyexe]\nexe = p2p.bin\n");
        inst.WriteScrambled("res/xml/set.xml", SetXml(lc, p2p, extraSwitches));
        inst.WriteScrambled("res/xml/login_text.xml",
                            "<root><en-us><title content=\"Log in\"/></en-us></root>");
        inst.WriteScrambled("res/xml/login_attribution.xml",
                            "<root><en-us><login frmbkclr1=\"0x102030\"/></en-us></root>");
    }
    // The controller is gone when this returns, so its end is copied into `ended`. The globals
    // belong to the fixture and stay for later checks, such as opening the shared blocks by name.
    void RunOnce() {
        startup::CAppController controller(globals, parts.factory);
        controller.Run();
        ended = controller.Ended();
    }

    Installation inst;
    // `parts` keeps a reference to this object, so it is declared first. For another run, assign a
    // new RunScript to it; the reference then stays good.
    RunScript script;
    FakeParts parts{script};
    startup::AppGlobals globals;
    startup::RunEnd ended = startup::RunEnd::NotRun;
};

TEST_F(RunTest, BothKindsShowTheLobbyWindowAndCode359LogsOnAgain) {
    Install(true, true);
    script.logons = {true, true};
    // 359 ends the first lobby and brings up a second login; 1 ends the second lobby and the run
    // with it. In both passes the lobby goes before its login does.
    script.lobbyEndCodes = {359, 1};
    RunOnce();
    EXPECT_THAT(script.journal,
                ElementsAre("login1 shown", "lobby1 shown, ends 359", "lobby1 gone", "login1 gone",
                            "login2 shown", "lobby2 shown, ends 1", "lobby2 gone", "login2 gone"));
    EXPECT_TRUE(script.launches.empty());
    EXPECT_EQ(ended, startup::RunEnd::LobbyClosed);
}

TEST_F(RunTest, LoginClosedWithoutLogonEndsBeforeAnyLobbyWindow) {
    Install(true, true);
    script.logons = {false};
    RunOnce();
    EXPECT_THAT(script.journal, ElementsAre("login1 shown", "login1 gone"));
    EXPECT_EQ(script.lobbies, 0);
    EXPECT_EQ(ended, startup::RunEnd::LoginClosed);
}

TEST_F(RunTest, EachLoginGetsTheDefaultLanguageReadAfresh) {
    Install(true, true);
    script.logons = {true, true};
    script.lobbyEndCodes = {359, 1};
    // The login dialog remembers the player's language choice in system.ini.
    int pass = 0;
    script.onLogin = [&pass] {
        app::CIniFile ini;
        ini.SetFile(app::SystemIni::Path());
        // The first login was handed 1 before this writes 2, so the second login gets 2. The 7
        // written in the second pass reaches no login, because end code 1 stops the run there.
        ini.WriteInt(u"defaultlang", u"lang", ++pass == 1 ? 2 : 7);
    };
    RunOnce();
    EXPECT_THAT(script.defaultLanguages, ElementsAre(1, 2));
}

TEST_F(RunTest, SettingsTextThatIsNotUtf8ReadsInTheInstallationsCodePage) {
    Install(true, false);
    // The file is written whole, so the usual settings are repeated in front of the added section.
    inst.Write("system.ini", std::string(kSystemIni) + "[locale]\ncodepage = 936\n");
    // A sub-lobby program named on a Chinese Windows: "zhong wen" in code page 936.
    inst.Write("lclobby/system.ini", "[lobbyexe]\nexe = \xD6\xD0\xCE\xC4.bin\n");
    script.logons = {true};
    script.exitTypes = {1};
    RunOnce();
    // Cleared so that code page 936 does not carry over into later tests of this process. It comes
    // before the ASSERT, which would leave the function on a failure.
    platform::SetLegacyCodePage({});
    ASSERT_EQ(script.launches.size(), 1U);
    // The bytes D6 D0 CE C4 are not valid UTF-8, as D0 cannot follow D6 there. Read in code page
    // 936 they are the two characters U+4E2D and U+6587.
    EXPECT_EQ(script.launches[0].command, U("\"" + inst.Folder() + "lclobby\\") + u"\u4E2D\u6587.bin\"");
}

TEST_F(RunTest, OnlyOneKindLaunchesItWithoutShowingTheLobbyWindow) {
    struct Case {
        bool lc;
        bool p2p;
        std::int32_t kind;
        std::string program; // below the installation folder
        std::string folder;
    };
    const std::vector<Case> cases = {
        {true, false, 1, "lclobby\\lc.bin", "lclobby"},
        {false, true, 2, "p2plobby\\p2p.bin", "p2plobby"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Also sets the login and lobby counters back to 0, which is why both cases expect login1
        // and lobby1.
        script = RunScript{};
        Install(c.lc, c.p2p);
        script.logons = {true};
        script.exitTypes = {1};
        startup::AppGlobals fresh;
        {
            startup::CAppController controller(fresh, parts.factory);
            controller.Run();
            EXPECT_EQ(controller.Ended(), startup::RunEnd::SubLobbyEnded);
        }
        ASSERT_EQ(script.launches.size(), 1U);
        EXPECT_EQ(script.launches[0].kind, c.kind);
        // The command is the full program path in quotes, while the folder handed over with it has
        // neither quotes nor a trailing separator.
        EXPECT_EQ(script.launches[0].command, U("\"" + inst.Folder() + c.program + "\""));
        EXPECT_EQ(script.launches[0].folder, U(inst.Folder() + c.folder));
        EXPECT_THAT(script.journal,
                    ElementsAre("login1 shown", "lobby1 launch " + std::to_string(c.kind) + " exits 1",
                                "lobby1 gone", "login1 gone"));
    }
}

TEST_F(RunTest, ExitTypesTwoAndFiveShowTheFinancePageAndLaunchAgain) {
    for (const std::int32_t again : {2, 5}) {
        // These values end the run after the second launch. With 2 then 4 the journal shows a
        // launch, the finance page, another launch by the same lobby1, and the end.
        for (const std::int32_t last : {0, 1, 3, 4, 6, -1}) {
            SCOPED_TRACE(std::to_string(again) + " then " + std::to_string(last));
            script = RunScript{};
            Install(false, true);
            script.logons = {true};
            script.exitTypes = {again, last};
            startup::AppGlobals fresh;
            // The controller is still alive when the journal is compared, so both `gone` entries
            // have to come from within Run and not from its destructor.
            startup::CAppController controller(fresh, parts.factory);
            controller.Run();
            EXPECT_THAT(script.journal,
                        ElementsAre("login1 shown", "lobby1 launch 2 exits " + std::to_string(again),
                                    "finance shown", "lobby1 launch 2 exits " + std::to_string(last),
                                    "lobby1 gone", "login1 gone"));
        }
    }
}

TEST_F(RunTest, AFailedLaunchEndsTheRun) {
    Install(true, false);
    // No exit type is queued, so the fake's Launch returns false. The journal must then show
    // neither a finance page nor a second try.
    script.logons = {true};
    RunOnce();
    EXPECT_THAT(script.journal,
                ElementsAre("login1 shown", "lobby1 launch 1 fails", "lobby1 gone", "login1 gone"));
}

TEST_F(RunTest, TheRelaunchAfterTheFinancePageReadsTheSettingsAgain) {
    Install(false, true);
    // Has no effect on the first launch, because kind 2 still points at p2plobby until the finance
    // page changes it.
    inst.Write("moved/system.ini", "[lobbyexe]\nexe = new.bin\n");
    script.logons = {true};
    script.exitTypes = {5, 1};
    // Runs between the two launches. Exit type 5 leads to the page, which redirects kind 2 to the
    // other folder; a path kept from the first launch would fail the checks on launches[1].
    script.onFinancePage = [] {
        app::CIniFile ini;
        ini.SetFile(app::SystemIni::Path());
        ini.WriteString(u"sublobbydir", u"2", u"moved");
    };
    RunOnce();
    ASSERT_EQ(script.launches.size(), 2U);
    EXPECT_EQ(script.launches[0].command, U("\"" + inst.Folder() + "p2plobby\\p2p.bin\""));
    EXPECT_EQ(script.launches[1].command, U("\"" + inst.Folder() + "moved\\new.bin\""));
    EXPECT_EQ(script.launches[1].folder, U(inst.Folder() + "moved"));
}

TEST_F(RunTest, NoKindEndsRightAfterTheLogon) {
    Install(false, false);
    script.logons = {true};
    RunOnce();
    // The lobby object is created and destroyed, but it is neither shown nor asked to launch
    // anything.
    EXPECT_THAT(script.journal, ElementsAre("login1 shown", "lobby1 gone", "login1 gone"));
    EXPECT_TRUE(script.launches.empty());
    EXPECT_EQ(ended, startup::RunEnd::NoSubLobby);
}

TEST_F(RunTest, TheKindsFollowTheServerFlagsReportedAtLogon) {
    // With "gamesystem" on, the flags from the logon decide, whatever the switches themselves say.
    Install(false, false, "<gamesystem value=\"1\"/>");
    script.logons = {true};
    script.lobbyEndCodes = {1};
    // The flags arrive while the login dialog is open, so the kinds must be worked out after it
    // closes. The value 3 turns both kinds on, and the lobby window appears although both switches
    // in set.xml are 0.
    script.onLogin = [this] { globals.setXml.SetGameSystemFlags([] { return std::uint32_t{3}; }); };
    RunOnce();
    EXPECT_THAT(script.journal,
                ElementsAre("login1 shown", "lobby1 shown, ends 1", "lobby1 gone", "login1 gone"));
}

TEST_F(RunTest, StartupSettingsArePublishedInTheLcBlockInOrder) {
    Install(true, false,
            "<marquee value=\"1\"/><clienthistory value=\"0\"/><changepwd value=\"1\"/><registration "
            "value=\"1\"/>"
            "<cashier value=\"0\"/><help value=\"1\"/><integration value=\"0\"/><dealerlimit value=\"0x10\"/>"
            "<gameswitcher value=\"1\"/><fullscreengameswitcher value=\"0\"/><powerby value=\"1\"/>"
            "<hiddenip value=\"10.0.0.9\"/><agreement value=\"1\"/>");
    // The login is closed without a logon, so the block has to be filled without waiting for one.
    script.logons = {false};
    RunOnce();

    EXPECT_EQ(globals.sharedMemName, "GLOBAL_SHARED_MEMORY_" + Pid());
    EXPECT_EQ(globals.sharedEventName, "GLOBAL_SHARED_EVENT_" + Pid());
    EXPECT_EQ(globals.lcSharedMemName, "GLOBAL_SHARED_LCMEMORY_" + Pid());

    // Read the block the way a sub-lobby does: opened by its name.
    app::CSharedMemMap lc;
    ASSERT_TRUE(lc.Open(globals.lcSharedMemName, 4096));
    std::string text(4096, '\0');
    ASSERT_TRUE(lc.getMemory(text.data(), text.size()));
    // The whole 4096 bytes were copied; the text ends at the first zero byte.
    text.resize(text.find('\0'));
    // Compared as one string, so the order of the entries counts too. The switch value 0x10 is
    // read as hexadecimal and comes out as 16, hasP2PLobby follows the p2plobby switch, and the
    // agent entries come from system.ini.
    EXPECT_EQ(text,
              "Marquee=1;ClientHistory=0;ChangePassword=1;Registration=1;Cashier=0;Help=1;Integration=0;"
              "DealerLimit=16;GameSwitcher=1;FullScreenGameSwitcher=0;powerby=1;HiddenIP=10.0.0.9;"
              "hasP2PLobby=0;AgentIP1=127.0.0.1;AgentIP2=127.0.0.2;AgentPort=47001;Agreement=1;");

    app::CSharedMemMap shared;
    EXPECT_TRUE(shared.Open(globals.sharedMemName, 255));
}

} // namespace
