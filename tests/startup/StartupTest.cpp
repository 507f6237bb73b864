/*
 * Checks when startup relaunches itself with more rights and what a full startup run does around
 * that decision. Fake version and group providers are installed through the platform's setters,
 * and `ElevationChecks::System()` is then built on top of them, with the folder test swapped for a
 * lambda. Relaunching and terminating go to hooks that just record, so the test process carries
 * on. The last two tests drive `RunStartup` with fake parts that write into one shared journal,
 * which makes the order of logger, message and shut-down steps comparable as a single list.
 */
#include "startup/Startup.h"

#include "app/Settings.h"
#include "platform/SystemInfo.h"
#include "tests/startup/Installation.h"
#include "tests/startup/RunFakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;

// Gives the same version to both queries, so a result does not depend on which of the two the
// caller asks or falls back to.
class FixedOsVersion final : public platform::OsVersionProvider {
public:
    explicit FixedOsVersion(platform::OsVersion version) : version_(version) {}
    std::optional<platform::OsVersion> ReadExtended() override { return version_; }
    std::optional<platform::OsVersion> ReadBasic() override { return version_; }

private:
    platform::OsVersion version_;
};

class FixedGroups final : public platform::GroupProvider {
public:
    explicit FixedGroups(bool administrator) : administrator_(administrator) {}
    // The answer is always a definite yes or no: a group other than Administrators gets false, not
    // an empty optional.
    std::optional<bool> IsMember(platform::BuiltinGroup group) override {
        return group == platform::BuiltinGroup::Administrators && administrator_;
    }
    std::optional<std::uint32_t> GroupId(platform::BuiltinGroup /*group*/) override { return std::nullopt; }

private:
    bool administrator_;
};

struct Relaunch {
    std::vector<std::string> programs;
    std::vector<std::uint32_t> exitCodes;
    // Both hooks capture `this`, so the object has to outlive them. `terminate` records the code
    // and returns, unlike a real process exit, so the caller's code after it still runs here.
    startup::RelaunchHooks Hooks() {
        return {.runAs = [this](std::string_view program) { programs.emplace_back(program); },
                .terminate = [this](std::uint32_t code) { exitCodes.push_back(code); }};
    }
};

class ElevationTest : public testing::Test {
protected:
    // The providers are set through free functions and not held by the fixture, so they have to be
    // replaced here or they would reach into the next test.
    void TearDown() override {
        platform::SetOsVersionProvider(nullptr);
        platform::SetGroupProvider(nullptr);
    }
    testing_support::Installation inst;
};

TEST_F(ElevationTest, RelaunchesOnlyOnVistaOrSevenWithoutWriteAccessOrAdministrator) {
    struct Case {
        platform::OsVersion os;
        bool canWrite;
        bool administrator;
        bool relaunch;
    };
    const platform::OsVersion vista{true, 6, 0};
    const platform::OsVersion seven{true, 6, 1};
    const platform::OsVersion eight{true, 6, 2};
    const platform::OsVersion xp{true, 5, 1};
    const platform::OsVersion notNt{false, 6, 1};
    // The rows after the first two each spoil one condition of a relaunch: seven with write
    // access, seven as administrator, then versions 6.2 and 5.1, and last 6.1 with `platformNt`
    // false, which shows that matching numbers alone are not enough.
    const std::vector<Case> cases = {
        {vista, false, false, true},  {seven, false, false, true},  {seven, true, false, false},
        {seven, false, true, false},  {eight, false, false, false}, {xp, false, false, false},
        {notNt, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.os.platformNt) + " " + std::to_string(c.os.major) + "." +
                     std::to_string(c.os.minor) + " write " + std::to_string(c.canWrite) + " admin " +
                     std::to_string(c.administrator));
        // Both providers are in place before `System()` is called, so the checks see this row's
        // values whether they read them at once or later.
        platform::SetOsVersionProvider(std::make_shared<FixedOsVersion>(c.os));
        platform::SetGroupProvider(std::make_shared<FixedGroups>(c.administrator));
        startup::ElevationChecks checks = startup::ElevationChecks::System();
        // Takes the place of the real folder test, so the row and not the rights of the account
        // running the tests decides. The reference to `c` stays valid because `checks` ends with
        // the iteration.
        checks.canWriteProgramFolder = [&] { return c.canWrite; };
        Relaunch relaunch;
        EXPECT_EQ(startup::RunElevationCheck(checks, relaunch.Hooks()), c.relaunch);
        if (c.relaunch) {
            EXPECT_THAT(relaunch.programs, ElementsAre(inst.Folder() + "start"));
            EXPECT_THAT(relaunch.exitCodes, ElementsAre(259U));
        } else {
            EXPECT_TRUE(relaunch.programs.empty());
            EXPECT_TRUE(relaunch.exitCodes.empty());
        }
    }
}

TEST_F(ElevationTest, OtherSystemsNeverTouchTheProgramFolder) {
    platform::SetOsVersionProvider(std::make_shared<FixedOsVersion>(platform::OsVersion{true, 10, 0}));
    startup::ElevationChecks checks = startup::ElevationChecks::System();
    int writeTests = 0;
    // Answering false speaks for a relaunch, so the refusal has to come from version 10.0 alone,
    // and the zero count shows the version is asked before the folder.
    checks.canWriteProgramFolder = [&] {
        ++writeTests;
        return false;
    };
    EXPECT_FALSE(startup::NeedsElevatedRelaunch(checks));
    EXPECT_EQ(writeTests, 0);
}

class FakeSocket final : public startup::IAgentSocket {
public:
    // Keeps a reference, so the journal has to outlive the socket. The test declares `script`
    // before `globals`, which owns the fakes, and so `script` is destroyed after them.
    explicit FakeSocket(std::vector<std::string>& journal) : journal_(journal) {}
    void SetLogger(app::CLogger* logger) override {
        journal_.push_back(logger ? "socket logger" : "socket no logger");
    }
    void Close() override { journal_.push_back("socket closed"); }
    // Returns at once; the requested time is just noted, so the test can check the 3000 without
    // waiting for it.
    void WaitForThreads(int milliseconds) override {
        journal_.push_back("socket waits " + std::to_string(milliseconds));
    }

private:
    std::vector<std::string>& journal_;
};

class FakeUpdater final : public startup::ILoggerUser {
public:
    explicit FakeUpdater(std::vector<std::string>& journal) : journal_(journal) {}
    void SetLogger(app::CLogger* logger) override {
        journal_.push_back(logger ? "updater logger" : "updater no logger");
    }

private:
    std::vector<std::string>& journal_;
};

TEST_F(ElevationTest, TheRunIsFollowedByTheSocketShutDown) {
    // An empty folder: the run ends at set.xml, and the shut-down still follows.
    testing_support::RunScript script;
    testing_support::FakeParts parts(script);
    startup::AppGlobals globals;
    globals.agentSocket = std::make_unique<FakeSocket>(script.journal);
    globals.updater = std::make_unique<FakeUpdater>(script.journal);
    Relaunch relaunch;
    const startup::ElevationChecks stay{.isVistaOr7 = [] { return false; },
                                    .canWriteProgramFolder = [] { return true; },
                                    .isAdministrator = [] { return true; }};
    EXPECT_EQ(startup::RunStartup(globals, parts.factory, stay, relaunch.Hooks()), startup::RunEnd::StartupFailed);
    // `ElementsAre` compares order as well as content: loggers are handed out before the run, the
    // socket is closed before its threads are waited for, and the loggers are taken back last.
    EXPECT_THAT(script.journal,
                ElementsAre("socket logger", "updater logger", "message Invalid Settting! set.xml",
                            "socket closed", "socket waits 3000", "socket no logger", "updater no logger"));
}

TEST_F(ElevationTest, ARelaunchSkipsTheRun) {
    testing_support::RunScript script;
    testing_support::FakeParts parts(script);
    startup::AppGlobals globals;
    Relaunch relaunch;
    const startup::ElevationChecks elevate{.isVistaOr7 = [] { return true; },
                                       .canWriteProgramFolder = [] { return false; },
                                       .isAdministrator = [] { return false; }};
    // No socket or updater is set in `globals` here. Since the recording `terminate` returns,
    // `RunStartup` itself has to leave early, and the empty journal and shared memory name show
    // that it did.
    EXPECT_EQ(startup::RunStartup(globals, parts.factory, elevate, relaunch.Hooks()), startup::RunEnd::NotRun);
    EXPECT_TRUE(script.journal.empty());
    EXPECT_TRUE(globals.sharedMemName.empty());
    EXPECT_THAT(relaunch.exitCodes, ElementsAre(259U));
}

} // namespace
