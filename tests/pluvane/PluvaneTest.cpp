/*
 * Tests the installer of the Flash control at two levels. `PluvaneTest` calls `pluvane::Run` in
 * this process, with fakes for the system version, the user's groups and the host, and with a
 * component store of its own. `PluvaneProgramTest` starts the built program through a command line
 * and judges it by exit code, output and files. In both, a control library is copied to a download
 * path, the run installs and registers it or declines, and the test then compares the files and
 * the registry with what was expected.
 */
#include "tools/pluvane/Pluvane.h"

#include "app/Settings.h"
#include "app/SystemChecks.h"
#include "platform/ComponentRegistry.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"
#include "tests/app/RecordingLogger.h"
#include "tests/update/ControlStore.h"
#include "tests/update/TempFolder.h"
#include "update/FlashCtrl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <vector>

namespace pluvane {
namespace {

namespace fs = std::filesystem;
using app_test::RecordingLogger;
using platform::BuiltinGroup;
using platform::RegistryRoot;
using updatetest::ControlLibrary;
using updatetest::StoreOverride;
using updatetest::TempFolder;

// Stands in for the user interface: nothing is shown or started, and messages and relaunch
// requests can be compared as text.
class RecordingHost final : public IPluvaneHost {
public:
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
    void RunAs(std::string_view program, std::string_view parameters) override {
        // Joined with one blank, so a single string shows the complete command that would have
        // been started.
        runAs.push_back(std::string(program) + " " + std::string(parameters));
    }
    std::vector<std::string> messages;
    std::vector<std::string> runAs;
};

// Gives the same answer to both queries. Tests change `version` through the fixture's shared
// pointer while the fake is installed.
class FakeVersion final : public platform::OsVersionProvider {
public:
    std::optional<platform::OsVersion> ReadExtended() override { return version; }
    std::optional<platform::OsVersion> ReadBasic() override { return version; }
    platform::OsVersion version{true, 5, 1};
};

// Answers from a set that a test can change, or with no answer at all when `unreadable` is set.
// The default member is an administrator, so tests that are not about rights never take the
// relaunch path.
class FakeGroups final : public platform::GroupProvider {
public:
    std::optional<bool> IsMember(BuiltinGroup group) override {
        if (unreadable) {
            return std::nullopt;
        }
        return members.count(group) != 0;
    }
    std::optional<std::uint32_t> GroupId(BuiltinGroup) override { return std::nullopt; }
    bool unreadable = false;
    std::set<BuiltinGroup> members{BuiltinGroup::Administrators};
};

class PluvaneTest : public ::testing::Test {
protected:
    PluvaneTest() {
        // The providers are global to the process, so they have to be in place before a test body
        // runs.
        platform::SetOsVersionProvider(version_);
        platform::SetGroupProvider(groups_);
    }
    ~PluvaneTest() override {
        // Takes the fakes out again, so that they do not reach tests that run later in the same
        // process.
        platform::SetOsVersionProvider(nullptr);
        platform::SetGroupProvider(nullptr);
    }

    // A downloaded control file of the given variant.
    std::string Download(const std::string& variant) {
        // Works on a copy, since a run may delete the file it is given. The path is the same each
        // time, which is why an existing file is overwritten.
        const fs::path file = folder_.Path() / "download" / "flash.ocx";
        fs::create_directories(file.parent_path());
        fs::copy_file(ControlLibrary(variant), file, fs::copy_options::overwrite_existing);
        return file.string();
    }

    // `args` holds only what follows the program name, so a valid call has exactly two entries.
    Outcome RunWith(const std::vector<std::string>& args) { return pluvane::Run(args, logger_, host_); }

    std::shared_ptr<FakeVersion> version_ = std::make_shared<FakeVersion>();
    std::shared_ptr<FakeGroups> groups_ = std::make_shared<FakeGroups>();
    // Members are built in the order they are declared: `installed_` takes its path from `store_`
    // and `moduleFolder_` from `folder_`, so neither may move above its source.
    StoreOverride store_;
    platform::ComponentRegistry registry_;
    TempFolder folder_;
    // Sets the folder that counts as the program's own. The relaunch test expects the command to
    // name `pluvane` in exactly this place.
    app::ScopedModuleFolder moduleFolder_{(folder_ / "program")};
    RecordingLogger logger_;
    RecordingHost host_;
    // Where a run puts the control; the file name is that of the downloaded file.
    const fs::path installed_ = store_.Path() / "system/Macromed/Flash/flash.ocx";
};

TEST_F(PluvaneTest, OnlyExactlyTwoArgumentsAreAccepted) {
    // Covers zero, one and three arguments, the counts on both sides of the two that are accepted.
    const std::vector<std::vector<std::string>> invalid = {
        {}, {"--lobby"}, {"--lobby", "/a/flash.ocx", "extra"}};
    for (const auto& args : invalid) {
        host_.messages.clear();
        EXPECT_EQ(RunWith(args), Outcome::InvalidParameters) << args.size();
        EXPECT_EQ(host_.messages, std::vector<std::string>{"Parameter is invalid!"});
    }
    // The count is checked before the arguments are logged, so a refused call leaves the log
    // empty.
    EXPECT_TRUE(logger_.lines.empty());
    EXPECT_EQ(ExitCode(Outcome::InvalidParameters), 2);
}

TEST_F(PluvaneTest, BothSwitchesInstallOrLeaveTheFileAsTheyShould) {
    // Describes both places at once. `Installed` means the download is gone and the copy is in the
    // store, `Deleted` that the download is gone without a copy, and `Stays` that the download
    // remains and nothing was copied.
    enum class File { Installed, Deleted, Stays };
    // `--lobby` installs whatever it is given, even 10 over 11. `--setup` installs only a version
    // newer than the registered one, so 11 over 11 and 10 over 11 just delete the download. The
    // switches are compared exactly, including case and both dashes.
    const struct {
        const char* type;
        const char* variant;
        const char* registered; // the control installed before, if any
        Outcome outcome;
        File file;
        const char* extraLog;
    } cases[] = {
        {"--lobby", "11", nullptr, Outcome::Installed, File::Installed, nullptr},
        {"--lobby", "10", "11", Outcome::Installed, File::Installed, nullptr},
        {"--setup", "11", "10", Outcome::Installed, File::Installed, nullptr},
        {"--setup", "11", nullptr, Outcome::Installed, File::Installed, nullptr},
        {"--setup", "11", "11", Outcome::AlreadyCurrent, File::Deleted, nullptr},
        {"--setup", "10", "11", Outcome::AlreadyCurrent, File::Deleted, nullptr},
        {"--setup", "bare", nullptr, Outcome::VersionUnreadable, File::Stays, "GetFileVersionInfo fail"},
        {"--LOBBY", "11", nullptr, Outcome::UnknownSwitch, File::Stays, "--LOBBY type is unknow"},
        {"-lobby", "11", nullptr, Outcome::UnknownSwitch, File::Stays, "-lobby type is unknow"},
    };
    for (const auto& c : cases) {
        const std::string context = std::string(c.type) + " " + c.variant;
        // Each row starts from an empty store, so no file or registration carries over from the
        // row before.
        fs::remove_all(store_.Path());
        // Registers the built library at its own path and not a copy in the store, so `installed_`
        // can exist only if this run made it.
        const std::string before = c.registered != nullptr ? ControlLibrary(c.registered) : "";
        if (c.registered != nullptr) {
            ASSERT_TRUE(registry_.RegisterClass(update::kFlashProgramId, before));
        }
        const std::string file = Download(c.variant);
        logger_.lines.clear();

        EXPECT_EQ(RunWith({c.type, file}), c.outcome) << context;
        // The log starts with the switch and the file. A failure adds its message, and an
        // unreadable version adds the file once more: "--setup", file, "GetFileVersionInfo fail",
        // file.
        std::vector<std::string> log = {c.type, file};
        if (c.extraLog != nullptr) {
            log.emplace_back(c.extraLog);
        }
        if (c.outcome == Outcome::VersionUnreadable) {
            log.push_back(file);
        }
        EXPECT_EQ(logger_.lines, log) << context;
        EXPECT_EQ(fs::exists(file), c.file == File::Stays) << context;
        EXPECT_EQ(fs::exists(installed_), c.file == File::Installed) << context;
        // After an installation the registry points to the new copy. Otherwise it keeps the
        // earlier library, or has none if none was registered.
        const std::optional<std::string> expected =
            c.file == File::Installed ? std::optional<std::string>(installed_.string())
                                      : (before.empty() ? std::nullopt : std::optional<std::string>(before));
        EXPECT_EQ(registry_.ClassLibrary(update::kFlashProgramId), expected) << context;
        if (c.file == File::Installed) {
            EXPECT_EQ(updatetest::ReadFile(installed_), updatetest::ReadFile(ControlLibrary(c.variant)));
            // The version text is read back through the registered control: variant "11" reports
            // "110000".
            EXPECT_EQ(update::CFlashCtrl().GetFlashVersionText(), std::string(c.variant) + "0000") << context;
        }
    }
    EXPECT_TRUE(host_.messages.empty());
}

TEST_F(PluvaneTest, AFlashFolderThatCannotBeMadeLeavesTheFile) {
    // A plain file named `system` blocks the folders that would go below it. Unlike missing
    // permissions, this also stops root.
    updatetest::WriteFile(store_.Path() / "system", "a file where the folder should be");
    const std::string file = Download("11");
    EXPECT_EQ(RunWith({"--lobby", file}), Outcome::FolderNotCreated);
    EXPECT_EQ(logger_.lines, (std::vector<std::string>{"--lobby", file, "CreateDirectoryPath fail"}));
    // The download survives, because nothing was copied and it may be the only one.
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(registry_.ClassLibrary(update::kFlashProgramId), std::nullopt);
}

TEST_F(PluvaneTest, TheInstalledFileNamedAgainIsRegisteredNotLost) {
    fs::create_directories(installed_.parent_path());
    fs::copy_file(ControlLibrary("11"), installed_);
    // Source and target are the same file here. Copying it onto itself and then deleting the
    // source would destroy the only copy, so the run must register it and leave it alone.
    EXPECT_EQ(RunWith({"--lobby", installed_.string()}), Outcome::Installed);
    EXPECT_TRUE(fs::exists(installed_));
    EXPECT_EQ(registry_.ClassLibrary(update::kFlashProgramId), installed_.string());
}

TEST_F(PluvaneTest, OrdinaryUsersOfOlderSystemsRelaunchElevated) {
    // A relaunch needs all of these: an older system, membership of Users or Guests, no membership
    // of Administrators, and groups that can be read. Power users alone do not relaunch, and
    // neither does a user whose groups are unreadable. The first version field counts too: with
    // `false`, 6.1 is still treated as older.
    const struct {
        platform::OsVersion version;
        std::set<BuiltinGroup> members;
        bool unreadable;
        bool relaunch;
    } cases[] = {
        {{true, 5, 1}, {BuiltinGroup::Users}, false, true},
        {{true, 5, 1}, {BuiltinGroup::Guests}, false, true},
        {{false, 6, 1}, {BuiltinGroup::Users}, false, true},
        {{true, 6, 1}, {BuiltinGroup::Users}, false, false},
        {{true, 6, 0}, {BuiltinGroup::Guests}, false, false},
        {{true, 5, 1}, {BuiltinGroup::Users, BuiltinGroup::Administrators}, false, false},
        {{true, 5, 1}, {BuiltinGroup::PowerUsers}, false, false},
        {{true, 5, 1}, {BuiltinGroup::Users}, true, false},
    };
    const std::string program = "\"" + (folder_ / "program/pluvane") + "\"";
    for (const auto& c : cases) {
        const std::string context = std::to_string(c.version.major) + "." + std::to_string(c.version.minor) +
                                    " groups " + std::to_string(c.members.size()) +
                                    (c.unreadable ? " unreadable" : "");
        version_->version = c.version;
        groups_->members = c.members;
        groups_->unreadable = c.unreadable;
        host_.runAs.clear();
        // "--LOBBY" keeps the cases that do not relaunch from installing anything.
        const Outcome outcome = RunWith({"--LOBBY", "/srv/with blank/flash.ocx"});
        EXPECT_EQ(outcome == Outcome::Relaunched, c.relaunch) << context;
        // Every argument is quoted again, so that "/srv/with blank/flash.ocx" is still one
        // argument after the new process splits its command line.
        EXPECT_EQ(host_.runAs,
                  c.relaunch
                      ? std::vector<std::string>{program + " \"--LOBBY\" \"/srv/with blank/flash.ocx\""}
                      : std::vector<std::string>{})
            << context;
    }
    EXPECT_EQ(ExitCode(Outcome::Relaunched), 259);
}

TEST_F(PluvaneTest, LocalGroupsAreKnownByTheirNamesWithoutCase) {
    // Two memberships, so that the rows can tell a group the user is in from a known one the user
    // is not in. "Everyone" and the empty name match no group and give false.
    groups_->members = {BuiltinGroup::Users, BuiltinGroup::PowerUsers};
    const struct {
        const char* name;
        bool member;
    } cases[] = {{"Users", true},   {"USERS", true},           {"Power Users", true},
                 {"Guests", false}, {"Administrators", false}, {"Everyone", false},
                 {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsUserInLocalGroup(c.name), c.member) << c.name;
    }
    // `Users` is still in the set, so the false below comes from the failed query alone.
    groups_->unreadable = true;
    EXPECT_FALSE(IsUserInLocalGroup("Users"));
}

// The program itself, started from a command line split by the Windows rules. Run as an administrator
// (or anyone outside the users and guests groups), it does the work itself.
class PluvaneProgramTest : public ::testing::Test {
protected:
    // Started through env, which hands the component store and the control's settings to the program.
    std::uint32_t Start(const std::string& arguments, const std::string& environment = "") {
        // The program is another process, which the in-process overrides cannot reach, so the
        // store goes along as an environment variable. The quotes keep paths with blanks in one
        // piece.
        const std::string line = "env VESTIBAR_COMPONENT_STORE=\"" + store_.Path().string() + "\" " +
                                 environment + " \"" + VESTIBAR_TEST_BIN_DIR + "/pluvane\" " + arguments;
        std::optional<platform::Process> process = platform::Process::SpawnCommandLine(line);
        if (!process || !process->Wait(-1)) {
            // Marks a program that did not start or could not be waited for; it differs from the
            // codes 0 and 2 that the tests expect.
            return 999;
        }
        return process->ExitCode();
    }

    void SetUp() override {
        // The same conditions under which a run relaunches itself. For such a user the program
        // would not do the work, and the checks of exit codes and files would fail.
        if (!app::IsVistaOr7() && !app::IsInBuiltinGroup(544) &&
            (IsUserInLocalGroup("Users") || IsUserInLocalGroup("Guests"))) {
            GTEST_SKIP() << "this user would be asked for administrator rights";
        }
    }

    TempFolder store_;
    TempFolder folder_;
    // The installed file keeps the name of its source, here with a blank in it to put the
    // splitting of arguments to the test.
    const fs::path installed_ = store_.Path() / "system/Macromed/Flash/flash 11.ocx";
};

TEST_F(PluvaneProgramTest, HelpGoesToStandardOutputAndAWrongCountGivesTheInvalidParameterText) {
    const std::string out = folder_ / "stdout.txt";
    const std::string err = folder_ / "stderr.txt";
    const std::string code = folder_ / "code.txt";
    const std::string program = std::string(VESTIBAR_TEST_BIN_DIR) + "/pluvane";
    for (const std::string arguments : {"--help", ""}) {
        SCOPED_TRACE(arguments);
        // The shell sends both outputs to files. The `echo` at the end saves the program's exit
        // code and makes the whole command succeed, so 0 here only says that the shell did its
        // part.
        ASSERT_EQ(std::system(("'" + program + "' " + arguments + " > '" + out + "' 2> '" + err +
                               "'; echo $? > '" + code + "'")
                                  .c_str()),
                  0);
        if (arguments == "--help") {
            EXPECT_EQ(updatetest::ReadFile(code), "0\n");
            EXPECT_THAT(updatetest::ReadFile(out),
                        testing::HasSubstr("Usage: pluvane [OPTIONS] --lobby|--setup CONTROLFILE\n"));
            EXPECT_EQ(updatetest::ReadFile(err), "");
        } else {
            EXPECT_EQ(updatetest::ReadFile(code), "2\n");
            EXPECT_EQ(updatetest::ReadFile(out), "");
            EXPECT_EQ(updatetest::ReadFile(err),
                      "Parameter is invalid!\nusage: pluvane --lobby|--setup CONTROLFILE\n");
        }
    }
}

TEST_F(PluvaneProgramTest, ArgumentsAreCountedAfterTheWindowsSplit) {
    const std::string file = folder_ / "flash 11.ocx";
    // Unquoted, "--lobby .../flash 11.ocx" becomes three arguments and fails with 2. Quotes inside
    // a word only group, so `--lob"by"` is `--lobby`, while an escaped quote becomes part of the
    // text. A wrong count and an unknown switch share code 2, so `installed` is checked as well.
    const struct {
        std::string arguments;
        std::uint32_t exitCode;
        bool installed;
    } cases[] = {
        {"", 2, false},
        {"--lobby", 2, false},
        {"--lobby " + file, 2, false}, // the blank splits the path
        {"\"--lobby\" \"" + file + "\" more", 2, false},
        {"\"--lobby\" \"" + file + "\"", 0, true},
        {"--lob\"by\" \"" + file + "\"", 0, true},
        {"--lobby \"" + file, 0, true},                 // an open quote runs to the end
        {"--lobby \"\"", 0, false},                     // an empty second argument: nothing to copy
        {"\\\"--lobby\\\" \"" + file + "\"", 2, false}, // a literal quote makes the switch unknown
    };
    for (const auto& c : cases) {
        // A successful run deletes its download, so each row needs a fresh one.
        fs::copy_file(ControlLibrary("11"), file, fs::copy_options::overwrite_existing);
        EXPECT_EQ(Start(c.arguments), c.exitCode) << c.arguments;
        EXPECT_EQ(fs::exists(installed_), c.installed) << c.arguments;
        // Removing a file that is not there is no error, so rows that install nothing pass through
        // here too.
        fs::remove(installed_);
    }
}

TEST_F(PluvaneProgramTest, ASecondRegistrationFollowsARefusedFirstOne) {
    // Both objects use the file in the store folder that the program is given: `writer` prepares
    // the state and `registry` reads what the program left.
    const platform::ComponentRegistry registry((store_ / "registry.ini"));
    platform::ComponentRegistry writer((store_ / "registry.ini"));
    for (const char* name : {"6.0", "7.0", "8.0", "9.0"}) {
        ASSERT_TRUE(writer.SetValue(RegistryRoot::LocalMachine, update::kSafeVersionsKey, name, "1"));
    }
    const std::string file = folder_ / "flash 11.ocx";
    const std::string calls = folder_ / "calls.txt";
    // With one refusal the second attempt succeeds and the control ends up registered. With two,
    // both attempts fail and it stays unregistered. The log shows two calls either way, so there
    // is no third attempt.
    for (const char* refusals : {"1", "2"}) {
        fs::remove(calls);
        // The first round leaves the control registered, and without this the second could not
        // show that its own registration failed.
        writer.UnregisterClass(update::kFlashProgramId);
        fs::copy_file(ControlLibrary("11"), file, fs::copy_options::overwrite_existing);
        const std::uint32_t exitCode =
            Start("--lobby \"" + file + "\"", std::string("VESTIBAR_TEST_CONTROL_REFUSALS=") + refusals +
                                                  " VESTIBAR_TEST_CONTROL_LOG=\"" + calls + "\"");
        // Even a control that refused both times ends with code 0, so the exit code does not tell
        // whether the registration worked.
        EXPECT_EQ(exitCode, 0u) << refusals;
        EXPECT_EQ(updatetest::ReadFile(calls), "DllRegisterServer 11\nDllRegisterServer 11\n") << refusals;
        EXPECT_FALSE(registry.KeyExists(RegistryRoot::LocalMachine, update::kSafeVersionsKey)) << refusals;
        EXPECT_EQ(registry.ClassLibrary(update::kFlashProgramId),
                  std::string(refusals) == "1" ? std::optional<std::string>(installed_.string())
                                               : std::nullopt);
        // The downloaded copy goes whether or not the registration worked.
        EXPECT_FALSE(fs::exists(file)) << refusals;
    }
}

} // namespace
} // namespace pluvane
