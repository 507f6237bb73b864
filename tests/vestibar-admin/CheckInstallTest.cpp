/*
 * Checks that a demo installation is judged fit to start, that deliberately broken copies are
 * refused with the right finding, and that description files survive scrambling and back. Checks
 * run at two levels: admin functions called in-process, so their report text can be compared, and
 * the built tool or the installation's own start program run as a process, where the exit code
 * counts. Tests that change files work on an InstallCopy, because kDemoInstall is shared and has
 * to stay intact. The last group compares what start does with what CheckInstall reports,
 * including when there is no display.
 */
#include "app/Settings.h"
#include "app/TraceLog.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ProfileIni.h"
#include "platform/Text.h"
#include "tests/vestibar-admin/AdminTestSupport.h"
#include "tools/vestibar-admin/AdminCommands.h"
#include "xml/XmlDoc.h"

#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::EndsWith;
using testing::HasSubstr;

using admintest::InstallCopy;
using admintest::kDemoInstall;
using admintest::ReadText;
using admintest::Replace;
using admintest::RunAdmin;
using admintest::WriteText;

// Covers the good case twice: in-process for the wording of the report, then through the tool,
// where a true result has to come out as exit code 0.
TEST(CheckInstall, TheDemoInstallationWouldStart) {
    std::ostringstream out;
    EXPECT_TRUE(admin::CheckInstall(kDemoInstall.string(), out));
    EXPECT_THAT(out.str(), HasSubstr("ok: system.ini is usable (agent server 127.0.0.1 port 47001"));
    EXPECT_THAT(out.str(), testing::Not(HasSubstr("problem")));
    EXPECT_THAT(out.str(), EndsWith("this installation would start\n"));
    // Where support switches the trace log on for this installation and this user, in native paths.
    EXPECT_THAT(out.str(),
                HasSubstr(", switched on by [app settings] Logtype=1 in " +
                          platform::NativePath(app::CTraceLogger::SwitchFilePath()) + ", written to " +
                          platform::NativePath(app::CTraceLogger::DailyFolder()) + "\n"));
    // The expectation above is built from the logger's own functions and would follow them if they
    // changed; this literal pins the folder and file name, with a forward slash.
    EXPECT_THAT(out.str(), HasSubstr("kqDebugTraceLog/log.ini"));
    EXPECT_EQ(RunAdmin({"check-install", kDemoInstall.string()}), 0);
}

// Table-driven: a case damages one thing in a fresh copy, and the report must then hold the case's
// finding and end with the verdict that the installation would not start.
TEST(CheckInstall, EachBrokenCopyNamesItsProblem) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> breakIt;
        std::string finding;
    };
    // Findings are matched as substrings, so the agent.ini entries without "problem: " accept
    // whatever prefix the report uses. The values sit just past a rule: port 65536 is one above
    // the highest allowed 65535, t3 gets three numbers where two are wanted, and "piece2 = 00"
    // puts two digits in front of the existing 16, making 18. Renaming [agent server] leaves its
    // keys in the file but under a section that is not looked up.
    const std::vector<Case> cases = {
        {"no system.ini", [](const fs::path& root) { fs::remove(root / "system.ini"); },
         "problem: system.ini is missing; start would show \"Error [U101]!"},
        {"bad port",
         [](const fs::path& root) { Replace(root / "system.ini", "port = 47001", "port = 65536"); },
         "problem: [agent server] port is missing or not between 1 and 65535"},
        {"no language section",
         [](const fs::path& root) { Replace(root / "system.ini", "[language]\n1 = en-us\n2 = chs\n", ""); },
         "problem: [language] lists no language; start would show \"Error [L211]!"},
        {"no agent server section",
         [](const fs::path& root) { Replace(root / "system.ini", "[agent server]", "[agent servers]"); },
         "problem: [agent server] has neither host nor host2"},
        {"plain set.xml", [](const fs::path& root) { WriteText(root / "res/xml/set.xml", "<root/>"); },
         "problem: res/xml/set.xml cannot be loaded"},
        {"unscrambled login texts",
         [](const fs::path& root) {
             // The installed file is already scrambled, so running the same in-place pass over it
             // again yields the readable text that the loader must refuse.
             std::string text = ReadText(root / "res/xml/login_text.xml");
             xml::ScrambleInPlace(text);
             WriteText(root / "res/xml/login_text.xml", text);
         },
         "problem: res/xml/login_text.xml cannot be loaded"},
        {"no login looks", [](const fs::path& root) { fs::remove(root / "res/xml/login_attribution.xml"); },
         "problem: res/xml/login_attribution.xml is missing"},
        {"no agent.ini", [](const fs::path& root) { fs::remove(root / "agent.ini"); },
         "agent.ini is missing"},
        {"short piece2",
         [](const fs::path& root) { Replace(root / "agent.ini", "piece2 = ", "piece2 = 00"); },
         "problem: [keys] piece2 must have 16 hexadecimal digits"},
        {"t3 with three numbers",
         [](const fs::path& root) { Replace(root / "agent.ini", "t3 = 101,202", "t3 = 1,2,3"); },
         "problem: [challenge] t3 must be 2 positive whole numbers"},
        {"system.ini a folder",
         [](const fs::path& root) {
             // The file has to go first: create_directory does not replace an existing file.
             fs::remove(root / "system.ini");
             fs::create_directory(root / "system.ini");
         },
         "problem: system.ini is a folder, not a file; start would show \"Error [L210]!"},
        {"system.ini a FIFO",
         [](const fs::path& root) {
             fs::remove(root / "system.ini");
             // Opening a FIFO for reading normally blocks until a writer comes, so this case would
             // hang if the check read the file before looking at its type. A failed ASSERT leaves
             // only this lambda, not the whole test.
             ASSERT_EQ(::mkfifo((root / "system.ini").c_str(), 0600), 0);
         },
         "problem: system.ini is not a regular file"},
        {"system.ini a link to a device that never ends",
         [](const fs::path& root) {
             fs::remove(root / "system.ini");
             // The link leads to a device that delivers zero bytes without end; the finding has to
             // come from the type of the link's target, as reading to the end would not finish.
             fs::create_symlink("/dev/zero", root / "system.ini");
         },
         "problem: system.ini is not a regular file"},
        {"system.ini too large",
         [](const fs::path& root) {
             // One byte over the limit is the smallest size that must be refused. Growing pads
             // with zero bytes, so the original settings still stand at the front and size alone
             // is at fault.
             fs::resize_file(root / "system.ini", platform::kMaxProfileFileBytes + 1);
         },
         "problem: system.ini is too large (more than 16 MiB)"},
        {"agent.ini a folder",
         [](const fs::path& root) {
             fs::remove(root / "agent.ini");
             // Same kinds of damage as for system.ini, repeated because agent.ini has findings of
             // its own.
             fs::create_directory(root / "agent.ini");
         },
         "agent.ini is a folder, not a file"},
        {"agent.ini a FIFO",
         [](const fs::path& root) {
             fs::remove(root / "agent.ini");
             ASSERT_EQ(::mkfifo((root / "agent.ini").c_str(), 0600), 0);
         },
         "agent.ini is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy per case keeps one case's damage from causing or hiding another's finding.
        InstallCopy copy;
        c.breakIt(copy.Root());
        std::ostringstream out;
        EXPECT_FALSE(admin::CheckInstall(copy.Root().string(), out));
        EXPECT_THAT(out.str(), HasSubstr(c.finding));
        EXPECT_THAT(out.str(), EndsWith("this installation would not start\n"));
    }
}

// An unusual code page is reported but does not prevent a start: a convertible page gives an "ok"
// line, an unknown one a "note" and the windows-1252 fallback.
TEST(CheckInstall, SaysInWhichCodePageTextThatIsNotUtf8Reads) {
    const struct {
        const char* name;
        const char* locale;
        const char* finding;
        bool starts;
    } cases[] = {
        {"a page the system converts", "[locale]\ncodepage = 936\n",
         "ok: text that is not UTF-8 reads in code page CP936\n", true},
        {"a page it does not", "[locale]\ncodepage = 99999\n",
         "note: [locale] codepage names 99999, which this system cannot convert from; text that is not UTF-8 "
         "reads as windows-1252\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallCopy copy;
        // The section is appended to the existing settings, so the rest stays valid. Its header
        // must begin a line, which relies on system.ini ending with a line break.
        WriteText(copy.Root() / "system.ini", ReadText(copy.Root() / "system.ini") + c.locale);
        std::ostringstream out;
        EXPECT_EQ(admin::CheckInstall(copy.Root().string(), out), c.starts);
        EXPECT_THAT(out.str(), HasSubstr(c.finding));
    }
    // Without a [locale] section the report says nothing about code pages. LegacyCodePage() takes
    // no argument, so its value is shared state: it must read windows-1252 here although an
    // earlier case asked for 936.
    std::ostringstream out;
    admin::CheckInstall(kDemoInstall.string(), out);
    EXPECT_THAT(out.str(), testing::Not(HasSubstr("code page")));
    EXPECT_EQ(platform::LegacyCodePage(), "windows-1252");
}

TEST(CheckInstall, AFolderThatIsNotThereWouldNotStart) {
    std::ostringstream out;
    EXPECT_FALSE(admin::CheckInstall("/nonexistent/vestibar", out));
    EXPECT_THAT(out.str(), HasSubstr("is not a folder"));
    EXPECT_NE(RunAdmin({"check-install", "/nonexistent/vestibar"}), 0);
}

// Round trip through the built tool: plain to scrambled to plain must give back the same bytes,
// including the non-ASCII title.
TEST(Scramble, TheToolScramblesAndUnscramblesDescriptionFiles) {
    InstallCopy copy;
    const fs::path plain = copy.Root() / "plain.xml";
    const fs::path scrambled = copy.Root() / "scrambled.xml";
    const fs::path back = copy.Root() / "back.xml";
    const std::string text = "<root><chs><title content=\"登录\"/></chs></root>";
    WriteText(plain, text);

    ASSERT_EQ(RunAdmin({"scramble", plain.string(), scrambled.string()}), 0);
    EXPECT_NE(ReadText(scrambled), text);
    // Loading the scrambled file directly shows that the tool's output is in the form the XML
    // loader expects, not merely different from the input.
    xml::CXMLDoc doc;
    ASSERT_TRUE(doc.LoadFile(scrambled.u16string()));
    EXPECT_EQ(doc.GetAttribute(u"root/chs/title", u"content"), u"登录");

    ASSERT_EQ(RunAdmin({"unscramble", scrambled.string(), back.string()}), 0);
    EXPECT_EQ(ReadText(back), text);
    EXPECT_NE(RunAdmin({"scramble", (copy.Root() / "missing.xml").string(), back.string()}), 0);
}

// Both directions refuse input that is already in the target form, and leave no output file
// behind.
TEST(Scramble, AFileTheWrongWayRoundIsRefusedAndNothingIsWritten) {
    InstallCopy copy;
    const fs::path plain = copy.Root() / "plain.xml";
    const fs::path scrambled = copy.Root() / "scrambled.xml";
    // A byte order mark, a line break and spaces precede the declaration, so recognising plain XML
    // cannot depend on '<' being the first byte.
    const std::string text = "\xEF\xBB\xBF\n  <?xml version=\"1.0\"?><root/>";
    WriteText(plain, text);
    std::ostringstream err;
    ASSERT_TRUE(admin::ScrambleFile(plain.string(), scrambled.string(), err));
    struct Case {
        const char* what;
        // ScrambleFile and UnscrambleFile share this signature, which lets one loop drive both;
        // the pointer also selects the expected ending of the message.
        bool (*run)(std::string_view, std::string_view, std::ostream&);
        fs::path in;
        std::string message;
    };
    const Case cases[] = {
        {"unscramble plain XML", admin::UnscrambleFile, plain, " is plain XML already"},
        {"scramble a scrambled file", admin::ScrambleFile, scrambled, " is scrambled already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = copy.Root() / "out.xml";
        std::ostringstream message;
        EXPECT_FALSE(c.run(c.in.string(), out.string(), message));
        // The whole message is compared. Unscrambling plain.xml gives its path, " is plain XML
        // already, not a scrambled description file; nothing was written"; scrambling
        // scrambled.xml gives its path, " is scrambled already; nothing was written".
        EXPECT_EQ(message.str(), c.in.string() + c.message +
                                     (c.run == admin::UnscrambleFile
                                          ? ", not a scrambled description file; nothing was written\n"
                                          : "; nothing was written\n"));
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_EQ(RunAdmin({"unscramble", plain.string(), (copy.Root() / "out.xml").string()}), 1);
}

TEST(DemoInstallation, EveryLanguageHasTheLoginTextsAndLooks) {
    // Must come before the ModulePath calls and live to the end of the test, since paths and
    // language codes are looked up relative to this folder.
    const app::ScopedModuleFolder scope(kDemoInstall.string());
    xml::CXMLDoc texts;
    xml::CXMLDoc looks;
    ASSERT_TRUE(texts.LoadFile(app::ModulePath(u"res\\xml\\login_text.xml")));
    ASSERT_TRUE(looks.LoadFile(app::ModulePath(u"res\\xml\\login_attribution.xml")));
    const std::vector<std::u16string> textElements = {u"title",
                                                      u"login_user",
                                                      u"login_password",
                                                      u"login_language",
                                                      u"login_confirm",
                                                      u"login_cancel",
                                                      u"login_register",
                                                      u"login_agreement",
                                                      u"login_agreement_accept",
                                                      u"login_authenticationcode",
                                                      u"login_tryagain",
                                                      u"login_btn_tryagain",
                                                      u"login_btn_close",
                                                      u"error_bonuserror"};
    // These are the two ids the demo's [language] section lists: 1 = en-us and 2 = chs.
    for (const std::int32_t id : {1, 2}) {
        const std::u16string code = app::SystemIni::LanguageCode(id);
        SCOPED_TRACE(platform::WideToUtf8(code));
        // An empty code would turn the paths below into "root//title", so the test stops here
        // instead of reporting a failure for each element.
        ASSERT_FALSE(code.empty());
        EXPECT_FALSE(texts.GetAttribute(u"root/lang/login_" + code, u"content").empty());
        for (const std::u16string& element : textElements) {
            EXPECT_FALSE(texts.GetAttribute(u"root/" + code + u"/" + element, u"content").empty())
                << platform::WideToUtf8(element);
        }
        EXPECT_NE(looks.GetAttribute(u"root/" + code + u"/login/login_confirm", u"txtFont"), u"");
        EXPECT_NE(looks.GetAttribute(u"root/" + code + u"/login", u"frmbkclr1"), u"");
    }
    // Spot checks of real values, as the loop above only proves that something is there.
    EXPECT_EQ(texts.GetAttribute(u"root/chs/login_confirm", u"content"), u"登录");
    EXPECT_TRUE(looks.GetAttributeBool(u"root/chs/login/login_userlabel", u"txtstrong"));
}

} // namespace

namespace {

// Gives the exit code of the installation's start program, or -1 when it could not be launched.
// Use it only on installations that start refuses, since it waits for the program to end by
// itself.
int RunStart(const fs::path& installation) {
    // Without a display, offscreen; env passes it on whatever the test's own environment holds.
    std::optional<platform::Process> process = platform::Process::Spawn(
        {"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", (installation / "start").string()});
    if (!process) {
        return -1;
    }
    process->Wait(-1);
    return static_cast<int>(process->ExitCode());
}

// (A sound installation opens the login dialog and waits for the player: the login tests drive that.)
TEST(DemoInstallation, StartReportsABrokenInstallation) {
    InstallCopy copy;
    fs::remove(copy.Root() / "system.ini");
    EXPECT_EQ(RunStart(copy.Root()), 1);
}

// An empty agent.ini is present, so this takes a different path from the missing file: the first
// absent key is reported, and start must refuse the same installation with exit code 1.
TEST(DemoInstallation, StartAndCheckInstallAgreeOnAnEmptyAgentKeyFile) {
    InstallCopy copy;
    WriteText(copy.Root() / "agent.ini", "");
    std::ostringstream out;
    EXPECT_FALSE(admin::CheckInstall(copy.Root().string(), out));
    EXPECT_THAT(out.str(), HasSubstr("problem: [keys] header is missing"));
    EXPECT_EQ(RunStart(copy.Root()), 1);
}

// Runs `command` through the shell; its exit code, standard output and standard error.
struct ShellRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Output goes through files in `scratch`, which a later call on the same folder overwrites, so the
// contents are read into the result before returning. The redirections attach to the end of
// `command`, which should therefore be a single command, and the paths are single-quoted against
// spaces.
ShellRun RunShell(const fs::path& scratch, const std::string& command) {
    const fs::path out = scratch / "out.txt";
    const fs::path err = scratch / "err.txt";
    const fs::path code = scratch / "code.txt";
    const std::string line =
        command + " > '" + out.string() + "' 2> '" + err.string() + "'; echo $? > '" + code.string() + "'";
    ShellRun run;
    // The status from system() is that of the final echo, not of the command. If start ends with
    // 1, code.txt holds "1", system() still returns 0 and exitCode becomes 1; when the line itself
    // fails, exitCode stays -1.
    if (std::system(line.c_str()) == 0) {
        run.exitCode = std::stoi(ReadText(code));
    }
    run.out = ReadText(out);
    run.err = ReadText(err);
    return run;
}

TEST(DemoInstallation, StartWithoutADisplaySaysSoAndEndsWithOne) {
    InstallCopy copy;
    const std::string start = "'" + (copy.Root() / "start").string() + "'";
    // QT_QPA_PLATFORM is removed too, because an inherited "offscreen" would let start run without
    // a display.
    const ShellRun none =
        RunShell(copy.Root(), "env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY " + start);
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err, "start: no display: neither DISPLAY nor WAYLAND_DISPLAY is set; the client needs a "
                        "desktop for its windows (see start --help)\n");
    // A display that is named but cannot be opened. It is named by its local socket alone: X tries a bare
    // ":N" over TCP as well, at port 6000 + N (modulo 65536), where any server of a test running beside
    // this one may be listening and keep the connection waiting for its X greeting.
    const ShellRun unreachable =
        RunShell(copy.Root(), "env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=unix/:97531 " + start);
    EXPECT_EQ(unreachable.exitCode, 1);
    EXPECT_THAT(unreachable.err, HasSubstr("start: the display unix/:97531 cannot be opened"));

    // Help must work with DISPLAY unset: it goes to standard output with exit code 0, and no
    // complaint about the display appears on standard error.
    const ShellRun help = RunShell(copy.Root(), "env -u QT_QPA_PLATFORM -u DISPLAY " + start + " --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage: start [OPTIONS]\n"));
    EXPECT_EQ(help.err, "");
}

} // namespace
