#include "app/RunningCopies.h"

#include "app/Settings.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/ProcessCounter.h"
#include "tests/platform/UniqueName.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

using app::CRunningCopies;
namespace fs = std::filesystem;

using platform::testing::UniqueName;

// A program folder of its own with a downloaded version file, and a program file whose copies share
// a fresh counter.
class RunningCopiesTest : public ::testing::Test {
protected:
    RunningCopiesTest()
        : folder_(fs::temp_directory_path() / UniqueName("copies")),
          created_(fs::create_directories(folder_)), moduleFolder_(folder_.string() + "/") {
        std::ofstream(folder_ / "start") << "program";
        std::ofstream(folder_ / "version.ini") << "[version]\n";
        std::ofstream(folder_ / "system.ini") << "[url]\n";
    }
    ~RunningCopiesTest() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    void SetUp() override { ASSERT_TRUE(created_); }

    std::optional<platform::Process> SpawnOtherCopy(const std::string& readyName,
                                                    const std::string& endName) {
        return platform::Process::Spawn({std::string(VESTIBAR_TEST_BIN_DIR) + "/running_copy", Program(),
                                         folder_.string() + "/", readyName, endName});
    }

    std::string Program() const { return (folder_ / "start").string(); }
    bool VersionFileExists() const { return fs::exists(folder_ / "version.ini"); }

    fs::path folder_;
    bool created_;
    app::ScopedModuleFolder moduleFolder_;
};

TEST_F(RunningCopiesTest, LastOfTheCopiesInOneProcessRemovesTheVersionFile) {
    std::optional<CRunningCopies> first(std::in_place, Program());
    std::optional<CRunningCopies> second(std::in_place, Program());
    first.reset();
    EXPECT_TRUE(VersionFileExists());
    second.reset();
    EXPECT_FALSE(VersionFileExists());
    EXPECT_TRUE(fs::exists(folder_ / "system.ini"));
}

// One copy here, one in another process; either may end last.
class RunningCopiesAcrossProcessesTest : public RunningCopiesTest,
                                         public ::testing::WithParamInterface<bool> {};

TEST_P(RunningCopiesAcrossProcessesTest, VersionFileStaysWhileAnotherCopyRuns) {
    const bool otherEndsLast = GetParam();
    const std::string readyName = UniqueName("copy_ready");
    const std::string endName = UniqueName("copy_end");
    platform::NamedEvent ready;
    platform::NamedEvent end;
    ASSERT_TRUE(ready.Create(readyName));
    ASSERT_TRUE(end.Create(endName));

    std::optional<platform::Process> other = SpawnOtherCopy(readyName, endName);
    ASSERT_TRUE(other.has_value());
    // The bounds only turn a hanging helper into a failure instead of a blocked suite.
    ASSERT_EQ(ready.Wait(60'000), platform::NamedEvent::WaitResult::Signalled);

    std::optional<CRunningCopies> mine(std::in_place, Program());
    if (otherEndsLast) {
        mine.reset();
        EXPECT_TRUE(VersionFileExists());
    }
    ASSERT_TRUE(end.Signal());
    ASSERT_TRUE(other->Wait(60'000));
    EXPECT_EQ(other->ExitCode(), 0u);
    if (!otherEndsLast) {
        EXPECT_TRUE(VersionFileExists());
        mine.reset();
    }
    EXPECT_FALSE(VersionFileExists());
}

// A copy killed before its destructor ran is not counted: the copy that ends after it is the last one,
// and the counter's shared object goes with it.
TEST_F(RunningCopiesTest, AKilledCopyIsNoLongerCounted) {
    const std::string readyName = UniqueName("copy_ready");
    const std::string endName = UniqueName("copy_end");
    platform::NamedEvent ready;
    platform::NamedEvent end;
    ASSERT_TRUE(ready.Create(readyName));
    ASSERT_TRUE(end.Create(endName));
    std::optional<CRunningCopies> mine(std::in_place, Program());
    std::optional<platform::Process> other = SpawnOtherCopy(readyName, endName);
    ASSERT_TRUE(other.has_value());
    ASSERT_EQ(ready.Wait(60'000), platform::NamedEvent::WaitResult::Signalled);
    platform::ProcessCounter probe(Program());
    const std::string object = "/dev/shm" + probe.Name();
    EXPECT_EQ(probe.Value(), 3);
    ASSERT_TRUE(other->Kill());
    ASSERT_TRUE(other->Wait(60'000));
    EXPECT_EQ(probe.Leave(), 1);
    EXPECT_TRUE(VersionFileExists());
    mine.reset();
    EXPECT_FALSE(VersionFileExists());
    EXPECT_FALSE(fs::exists(object));
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, RunningCopiesAcrossProcessesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "OtherProcessEndsLast" : "ThisProcessEndsLast";
                         });

} // namespace
