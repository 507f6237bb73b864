#include "update/RestartHandoff.h"

#include "app/Settings.h"
#include "platform/ProfileIni.h"
#include "platform/Text.h"
#include "tests/update/StandIn.h"
#include "tests/update/TempFolder.h"

#include <gtest/gtest.h>

namespace update {
namespace {

namespace fs = std::filesystem;
using updatetest::TempFolder;

// An error outranks the restart flag: with a nonzero code the action is Nothing whether the flag
// is set or not. Only with code 0 does the flag choose between Restart and ContinueLogin.
TEST(RestartHandoffDecisionTest, OnlyAFaultlessUpdateThatReplacedTheProgramRestarts) {
    const struct {
        bool restartNeeded;
        std::uint32_t lastError;
        FinishedAction action;
    } cases[] = {{false, 0, FinishedAction::ContinueLogin},
                 {true, 0, FinishedAction::Restart},
                 {true, 9900005, FinishedAction::Nothing},
                 {false, 9900011, FinishedAction::Nothing}};
    for (const auto& c : cases) {
        EXPECT_EQ(ActionOnUpdateFinished(c.restartNeeded, c.lastError), c.action)
            << c.restartNeeded << " " << c.lastError;
    }
}

class RestartHandoffTest : public ::testing::Test {
protected:
    // Reads one key back through the profile functions. The default "<missing>" keeps an absent
    // key apart from an empty value.
    std::string Value(const std::string& file, std::u16string_view key) {
        return platform::WideToUtf8(platform::GetPrivateProfileString(u"RestartSetting", key, u"<missing>",
                                                                      platform::Utf8ToWide(file)));
    }

    TempFolder folder_;
    fs::path program_ = folder_.Path() / "program";
    app::ScopedModuleFolder moduleFolder_{program_.string()};
    // Two levels that do not exist yet.
    RestartHandoffInputs inputs_{folder_ / "tmp/user", "/opt/vestibar/start", 4242, std::string(64, 'd')};
};

TEST_F(RestartHandoffTest, TheRestartProgramGetsTheHandOffFileItReads) {
    fs::create_directories(program_);
    updatetest::InstallStandIn(program_, "renovex");

    RestartHandoffResult result = StartRestartProgram(inputs_);
    ASSERT_EQ(result.error, 0u);
    ASSERT_TRUE(result.process.has_value());
    ASSERT_TRUE(result.process->Wait(-1));
    EXPECT_EQ(result.process->ExitCode(), 0u);

    const fs::path handoff(result.handoffFile);
    EXPECT_EQ(handoff.parent_path(), fs::path(inputs_.tempFolder));
    EXPECT_EQ(handoff.filename().string().rfind("TI", 0), 0u) << handoff;
    EXPECT_EQ(handoff.extension(), ".tmp");
    EXPECT_EQ(result.commandLine, "\"" + (program_ / "renovex").string() + "\" " + result.handoffFile);

    const std::string expected = "[RestartSetting]\nProcessId=4242\nSourceFile=/opt/vestibar/start\n"
                                 "RenameFile=/opt/vestibar/start_backup\nSha256=" +
                                 std::string(64, 'd') + "\n";
    EXPECT_EQ(updatetest::ReadFile(handoff), expected);
    EXPECT_EQ(updatetest::StandInRecord(program_, "renovex"),
              "arg:" + result.handoffFile + "\nfile:\n" + expected);
    // The client never deletes the hand-off file.
    EXPECT_TRUE(fs::exists(handoff));
}

TEST_F(RestartHandoffTest, EveryRestartGetsItsOwnFileWithTheRunningProgramsValues) {
    const RestartHandoffInputs current = CurrentRestartInputs();
    EXPECT_EQ(current.processId, platform::CurrentProcessId());
    // This is the file name of the test executable itself, so renaming that target breaks the
    // check.
    EXPECT_EQ(fs::path(current.sourceFile).filename(), "update_tests");

    inputs_.sourceFile = current.sourceFile;
    const RestartHandoffResult first = StartRestartProgram(inputs_);
    const RestartHandoffResult second = StartRestartProgram(inputs_);
    EXPECT_NE(first.handoffFile, second.handoffFile);
    EXPECT_EQ(Value(second.handoffFile, u"SourceFile"), current.sourceFile);
    EXPECT_EQ(Value(second.handoffFile, u"RenameFile"), current.sourceFile + "_backup");
}

TEST_F(RestartHandoffTest, AMissingRestartProgramGivesItsErrorButLeavesTheFile) {
    fs::create_directories(program_);
    const RestartHandoffResult result = StartRestartProgram(inputs_);
    // The next test expects the same code, so the code alone doesn't tell the two failures apart.
    // Here handoffFile is filled in; there it is empty.
    EXPECT_EQ(result.error, kErrRestartNotStarted);
    EXPECT_FALSE(result.process.has_value());
    EXPECT_EQ(Value(result.handoffFile, u"ProcessId"), "4242");
}

TEST_F(RestartHandoffTest, NoPlaceForTheHandOffFileStartsNothing) {
    fs::create_directories(program_);
    updatetest::InstallStandIn(program_, "renovex");
    // A plain file stands where a parent folder would be needed, so "plain/tmp" can't be created.
    updatetest::WriteFile(folder_.Path() / "plain", "a file, not a folder");
    inputs_.tempFolder = folder_ / "plain/tmp";

    const RestartHandoffResult result = StartRestartProgram(inputs_);
    EXPECT_EQ(result.error, kErrRestartNotStarted);
    EXPECT_TRUE(result.handoffFile.empty());
    EXPECT_FALSE(result.process.has_value());
    EXPECT_EQ(updatetest::StandInRecord(program_, "renovex"), "");
}

} // namespace
} // namespace update
