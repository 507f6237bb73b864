#include "lobby/SubLobbyLaunch.h"
#include "tests/lobby/LobbyFixture.h"

#include <cstdio>
#include <gmock/gmock.h>

namespace {

namespace fs = std::filesystem;
using lobbytest::LobbyFixture;
using testing::ElementsAre;
using testing::IsEmpty;

class LaunchTest : public LobbyFixture {
protected:
    // Builds the command of `kind` from the settings and launches it; the exit type stays -99 when none.
    bool LaunchKind(std::int32_t kind) {
        // A new launcher each time, so anything carried from one launch to the next lives in the
        // fixture's shared objects, not here.
        lobby::CSubLobbyLaunch launch(objects, Hooks(), nullptr);
        const lobby::SubLobbyCommand built = lobby::BuildCommand(kind);
        return launch.Launch(kind, built.command, built.workingFolder, exitType);
    }
    // The certificate stands for the whole logon data: it reads empty after a refused start and
    // CERT-1234 after a program that ran and ended.
    std::string Block() { return objects.sharedMem.GetString("certificate"); }

    // No steering line writes -99, so finding it after a failed launch shows that Launch left the
    // output argument alone.
    std::int32_t exitType = -99;
};

TEST_F(LaunchTest, TheSubLobbyReceivesTheNamesInOrderItsFolderAndTheLogonData) {
    struct Case {
        std::int32_t kind;
        const char* folder;
        int argc;
    };
    // A descriptor the client holds open without close-on-exec, as a library may leave one.
    std::FILE* held = std::tmpfile();
    // Without an open descriptor beyond the standard three, the check for "0,1,2" below would
    // prove nothing.
    ASSERT_NE(held, nullptr);
    for (const Case c : {Case{1, "lclobby", 4}, Case{2, "p2plobby", 3}}) {
        SCOPED_TRACE(c.folder);
        Steer(c.folder, {"exittype=3;"});
        // Both kinds end with 3, so without this reset the second round could pass on the first
        // round's value.
        exitType = -99;
        ASSERT_TRUE(LaunchKind(c.kind));
        EXPECT_EQ(exitType, 3);
        const auto runs = Runs(c.folder);
        ASSERT_EQ(runs.size(), 1U);
        const lobbytest::RunReport& run = runs[0];
        // argc counts the program name too: kind 1 gets three names and so 4, kind 2 gets two
        // names and so 3.
        EXPECT_EQ(run.at("argc"), std::to_string(c.argc));
        EXPECT_EQ(run.at("arg1"), objects.sharedMemName);
        EXPECT_EQ(run.at("arg2"), objects.sharedEventName);
        // Both sides are resolved because the scratch folder may be reached through a symbolic
        // link.
        EXPECT_EQ(fs::canonical(run.at("cwd")), fs::canonical(inst.Root() / c.folder));
        EXPECT_EQ(run.at("descriptors"), "0,1,2");
        EXPECT_EQ(run.at("block"), "certificate=CERT-1234;language=1;systemid=7;playerid=demo;");
        if (c.kind == 1) {
            EXPECT_EQ(run.at("arg3"), objects.lcSharedMemName);
            EXPECT_EQ(run.at("LC.ClientID"), "4711");
        } else {
            EXPECT_EQ(run.count("arg3"), 0U);
        }
    }
    std::fclose(held);
    EXPECT_THAT(messages, IsEmpty());
    // The block is left as the sub-lobby wrote it.
    EXPECT_EQ(objects.sharedMem.GetString("exittype"), "3");
    EXPECT_EQ(objects.sharedMem.GetString("playerid"), "demo");
}

TEST_F(LaunchTest, ProgramsThatCannotRunGiveL307AndAnEmptyBlock) {
    struct Case {
        const char* name;
        const char* exe;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"missing program", "absent", [] {}},
        {"empty name", "", [] {}},
        // An update leaves a program file that came without a valid signature without execute rights.
        {"not executable", "standin",
         [this] {
             // Replaces all permission bits, leaving none for execution. This case stands last
             // because the file is not restored afterwards.
             fs::permissions(inst.Root() / "lclobby/standin", fs::perms::owner_read | fs::perms::owner_write);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        inst.Write("lclobby/system.ini", std::string("[lobbyexe]\nexe = ") + c.exe + "\n");
        c.prepare();
        EXPECT_FALSE(LaunchKind(1));
        EXPECT_THAT(messages, ElementsAre("text L307"));
        EXPECT_EQ(Block(), "");
        // Not reset between the cases, so a write by an earlier one would still show here.
        EXPECT_EQ(exitType, -99);
    }
    EXPECT_THAT(Runs("lclobby"), IsEmpty());
}

TEST_F(LaunchTest, NamesThatLeaveTheInstallationAreNeverStarted) {
    // A stand-in beside the installation that would report if it ever ran.
    const std::string outsideName = inst.Root().filename().string() + ".outside";
    const fs::path outside = inst.Root().parent_path() / outsideName;
    // Declared before the folder is filled, so the folder outside the scratch installation is
    // removed even if a later step throws.
    struct Removed {
        fs::path path;
        ~Removed() { fs::remove_all(path); }
    } removed{outside};
    InstallStandIn("../" + outsideName, "standin");
    fs::create_symlink(outside, inst.Root() / "lclobby/jump");
    struct Case {
        std::string folder;
        std::string exe;
    };
    // The ways out in turn: a parent folder in the folder name, one in the program name, a link
    // that looks inside but leads outside, an absolute folder, and a quote that would end a quoted
    // program name early and add --option as an argument.
    const Case cases[] = {{"..\\" + outsideName, "standin"},
                          {"lclobby", "..\\..\\" + outsideName + "\\standin"},
                          {"lclobby", "jump\\standin"},
                          {outside.string(), "standin"},
                          {"lclobby", "standin\" \"--option"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " " + c.exe);
        messages.clear();
        inst.Write("system.ini",
                   std::string("[update]\ndir = up\n[sublobbydir]\n1 = ") + c.folder + "\n2 = p2plobby\n");
        inst.Write("lclobby/system.ini", "[lobbyexe]\nexe = " + c.exe + "\n");
        // The outside folder needs its own ini, or the cases naming it as the folder could fail
        // merely for want of a program name.
        inst.Write("../" + outsideName + "/system.ini", "[lobbyexe]\nexe = " + c.exe + "\n");
        EXPECT_FALSE(LaunchKind(1));
        EXPECT_THAT(messages, ElementsAre("text L307"));
        EXPECT_EQ(Block(), "");
    }
    EXPECT_FALSE(fs::exists(outside / "standin.log"));
    EXPECT_THAT(Runs("lclobby"), IsEmpty());
    // The same command passed in directly is refused as well.
    lobby::CSubLobbyLaunch launch(objects, Hooks(), nullptr);
    messages.clear();
    const std::u16string folder = platform::Utf8ToWide(outside.string());
    // Skips BuildCommand, so the refusal has to come from Launch itself.
    EXPECT_FALSE(launch.Launch(1, u"\"" + folder + u"/standin\"", folder, exitType));
    EXPECT_THAT(messages, ElementsAre("text L307"));
    EXPECT_FALSE(fs::exists(outside / "standin.log"));
}

TEST_F(LaunchTest, EndingWithoutSignallingGivesL310WhateverTheBlockHolds) {
    struct Case {
        const char* name;
        const char* steer;
    };
    for (const Case c : {Case{"wrote exittype, no signal", "exittype=1;signal=0;"},
                         Case{"crashed after writing exittype", "exittype=1;crash=1;"},
                         Case{"no exittype, no signal", "signal=0;"}}) {
        SCOPED_TRACE(c.name);
        messages.clear();
        // The log grows with each run; removing it lets the count of 1 below belong to this round
        // alone.
        fs::remove(inst.Root() / "lclobby/standin.log");
        Steer("lclobby", {c.steer});
        EXPECT_FALSE(LaunchKind(1));
        EXPECT_THAT(messages, ElementsAre("text L310"));
        EXPECT_EQ(exitType, -99);
        // The program did start, which sets L310 apart from the L307 cases, where no run is
        // logged.
        EXPECT_EQ(Runs("lclobby").size(), 1U);
        // The block is left as the sub-lobby left it.
        EXPECT_EQ(Block(), "CERT-1234");
    }
}

TEST_F(LaunchTest, ASignalLeftOverFromAnEarlierRunDoesNotCountForTheNext) {
    // One line per run. The second run writes 1 without signalling, so if a signal from the first
    // still counted, the second launch would succeed with 1.
    Steer("lclobby", {"exittype=3;signal=2;", "exittype=1;signal=0;"});
    ASSERT_TRUE(LaunchKind(1));
    EXPECT_EQ(exitType, 3);
    exitType = -99;
    EXPECT_FALSE(LaunchKind(1));
    EXPECT_THAT(messages, ElementsAre("text L310"));
}

TEST_F(LaunchTest, ExitTypesAreReadAsDecimalNumbers) {
    struct Case {
        const char* written;
        std::int32_t read;
    };
    // Text without leading digits reads as 0 and is no failure, a number too large stops at the
    // 32-bit maximum, and " 4x" skips the space and ends at the x, giving 4.
    for (const Case c : {Case{"5", 5}, Case{"-1", -1}, Case{"abc", 0}, Case{"", 0},
                         Case{"99999999999999999999", 2147483647}, Case{" 4x", 4}}) {
        SCOPED_TRACE(c.written);
        Steer("lclobby", {std::string("exittype=") + c.written + ";"});
        ASSERT_TRUE(LaunchKind(1));
        EXPECT_EQ(exitType, c.read);
    }
    EXPECT_THAT(messages, IsEmpty());
}

TEST_F(LaunchTest, LogonDataThatDoesNotFitTheBlockGivesL302AndNothingStarts) {
    // The first value is too long. The second holds the block's own separators and would read back
    // as two pairs, certificate=a and b=c.
    for (const std::string& certificate : {std::string(300, 'c'), std::string("a;b=c")}) {
        messages.clear();
        logon.certificate = certificate;
        EXPECT_FALSE(LaunchKind(1));
        EXPECT_THAT(messages, ElementsAre("text L302"));
        // A pair other than the refused one is checked, to show that no partial logon data stays
        // behind.
        EXPECT_EQ(objects.sharedMem.GetString("language"), "");
    }
    EXPECT_THAT(Runs("lclobby"), IsEmpty());
}

TEST_F(LaunchTest, ASubLobbyThatLeavesTheBlocksHeldOpenDoesNotStopTheNextLaunch) {
    Steer("lclobby", {"exittype=3;hold=300;", "exittype=1;"});
    ASSERT_TRUE(LaunchKind(1));
    // The hook reads logon when it is called, so the second launch must deliver this name even
    // while the first program still holds the blocks.
    logon.playerId = "second";
    ASSERT_TRUE(LaunchKind(1));
    EXPECT_EQ(exitType, 1);
    const auto runs = Runs("lclobby");
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_EQ(runs[1].at("block"), "certificate=CERT-1234;language=1;systemid=7;playerid=second;");
}

TEST_F(LaunchTest, TheP2PLobbyGetsTheLanguageModuleForWhatIsOffered) {
    inst.Write("p2plobby/language/Module.ini", "old");
    // The old file is read-only, so the launch must manage to replace it and not merely write into
    // it.
    fs::permissions(inst.Root() / "p2plobby/language/Module.ini", fs::perms::owner_read);
    for (const bool lc : {true, false}) {
        WriteSetXml("", lc, true);
        ASSERT_TRUE(LaunchKind(2));
        std::ifstream in(inst.Root() / "p2plobby/language/Module.ini");
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), lc ? "[module]\nvariant = with the LC lobby\n" : "[module]\nvariant = alone\n");
    }
    // Without the variants the launch goes on.
    fs::remove(inst.Root() / "p2plobby/language/Module_2.ini");
    EXPECT_TRUE(LaunchKind(2));
    EXPECT_THAT(messages, IsEmpty());
}

TEST_F(LaunchTest, TheBonusDialogComesOnlyBeforeTheLcLobbyWhenChipsWaitAndTheSwitchesAllowIt) {
    struct Case {
        const char* switches;
        bool waiting;
        std::int32_t kind;
        bool shown;
    };
    // Only the first row shows the dialog. Each other row changes one condition of it: the kind,
    // the waiting chips, or one of the two switches.
    const Case cases[] = {
        {"<nobonus value=\"0\"/><bonuscongratsdisplay value=\"1\"/>", true, 1, true},
        {"<nobonus value=\"0\"/><bonuscongratsdisplay value=\"1\"/>", true, 2, false},
        {"<nobonus value=\"0\"/><bonuscongratsdisplay value=\"1\"/>", false, 1, false},
        {"<nobonus value=\"1\"/><bonuscongratsdisplay value=\"1\"/>", true, 1, false},
        {"<nobonus value=\"0\"/><bonuscongratsdisplay value=\"0\"/>", true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.switches) + (c.waiting ? " waiting" : "") + " kind " +
                     std::to_string(c.kind));
        WriteSetXml(c.switches);
        bonusWaiting = c.waiting;
        bonusDialogs = 0;
        // The launch must succeed whether or not the dialog comes first.
        ASSERT_TRUE(LaunchKind(c.kind));
        EXPECT_EQ(bonusDialogs, c.shown ? 1 : 0);
    }
}

} // namespace

namespace {

class DemoSubLobbyTest : public LaunchTest {
protected:
    // Environment variables belong to the whole process and would reach later tests. TearDown also
    // runs after a failed ASSERT, so they are cleared then too.
    void TearDown() override {
        qunsetenv("DEMO_SUBLOBBY_PRESS");
        qunsetenv("DEMO_SUBLOBBY_GRAB");
        LaunchTest::TearDown();
    }
};

TEST_F(DemoSubLobbyTest, TheDemoSubLobbyEndsWithTheExitTypePressedOrWithoutASignal) {
    fs::copy_file(VESTIBAR_TEST_BIN_DIR "/demo-sublobby", inst.Root() / "lclobby/demo");
    inst.Write("lclobby/system.ini", "[lobbyexe]\nexe = demo\n");
    qputenv("DEMO_SUBLOBBY_GRAB", QByteArray(VESTIBAR_TEST_BIN_DIR "/../gallery/demo-sublobby.png"));
    for (const int press : {4, 2}) {
        // Set before the launch, because a child process receives its environment when it starts.
        qputenv("DEMO_SUBLOBBY_PRESS", QByteArray::number(press));
        exitType = -99;
        ASSERT_TRUE(LaunchKind(1));
        EXPECT_EQ(exitType, press);
        // The other pairs stay as the client wrote them.
        EXPECT_EQ(objects.sharedMem.GetString("playerid"), "demo");
    }
    qputenv("DEMO_SUBLOBBY_PRESS", "none");
    EXPECT_FALSE(LaunchKind(1));
    // The list is never cleared in this test, so a single entry also proves that the two
    // successful launches showed no message.
    EXPECT_THAT(messages, ElementsAre("text L310"));
}

} // namespace
