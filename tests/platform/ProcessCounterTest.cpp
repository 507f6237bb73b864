#include "platform/ProcessCounter.h"

#include "tests/platform/ScratchFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// A program file of the test's own, and removal of its counter object afterwards (the counter itself
// never removes it).
class ProcessCounterTest : public ::testing::Test {
protected:
    // The stream is a temporary and closes at the end of its statement, so the file is complete
    // before a counter is made from it.
    std::string MakeProgramFile(const std::string& name) {
        std::string path = dir_ / name;
        std::ofstream(path) << name;
        return path;
    }
    // Keeps only the name, so the counter may be gone when the fixture cleans up. The counter must
    // be valid: an invalid one has an empty name.
    void Forget(const ProcessCounter& counter) { names_.push_back(counter.Name()); }
    // Runs after a failed assertion too. The name is appended to "/dev/shm" directly and so has to
    // bring its own leading slash; an object that is already gone is no error here.
    ~ProcessCounterTest() override {
        for (const auto& name : names_) {
            std::error_code ignored;
            fs::remove("/dev/shm" + name, ignored);
        }
    }

    ScratchFolder dir_;
    std::vector<std::string> names_;
};

TEST_F(ProcessCounterTest, CountersOfTheSameFileShareOneValue) {
    const std::string program = MakeProgramFile("start");
    ProcessCounter first(program);
    ASSERT_TRUE(first.IsValid());
    Forget(first);
    EXPECT_EQ(first.Value(), 0);
    EXPECT_EQ(first.Increment(), 1);

    ProcessCounter second(program);
    ASSERT_TRUE(second.IsValid());
    EXPECT_EQ(second.Name(), first.Name());
    // Opening the existing object must not reset it.
    EXPECT_EQ(second.Value(), 1);
    EXPECT_EQ(second.Increment(), 2);
    // Each step goes through the other object than the one before in part, so a private copy of
    // the value would show: 2 becomes 1 by first, then 0 by second.
    EXPECT_EQ(first.Decrement(), 1);
    EXPECT_EQ(second.Decrement(), 0);
    EXPECT_EQ(first.Value(), 0);
}

TEST_F(ProcessCounterTest, TheFilesIdentityNotItsPathNamesTheCounter) {
    const std::string program = MakeProgramFile("start");
    const std::string link = dir_ / "link";
    // A hard link gives the same file a second path. Both paths must lead to one counter, while
    // "other" is a different file and gets its own.
    fs::create_hard_link(program, link);
    const std::string other = MakeProgramFile("other");

    ProcessCounter byPath(program);
    ProcessCounter byLink(link);
    ProcessCounter unrelated(other);
    // byLink needs no entry, as it has the same name as byPath.
    Forget(byPath);
    Forget(unrelated);
    EXPECT_EQ(byPath.Name(), byLink.Name());
    EXPECT_NE(byPath.Name(), unrelated.Name());
    byPath.Increment();
    EXPECT_EQ(byLink.Value(), 1);
    EXPECT_EQ(unrelated.Value(), 0);
    byLink.Decrement();
}

TEST_F(ProcessCounterTest, DefaultIdentityIsTheRunningProgram) {
    ProcessCounter running;
    ASSERT_TRUE(running.IsValid());
    Forget(running);
    // The path is built from the build folder, so the match shows that the default counter is tied
    // to the running executable. Only the names are compared.
    ProcessCounter explicitPath(std::string(VESTIBAR_TEST_BIN_DIR) + "/platform_tests");
    EXPECT_EQ(running.Name(), explicitPath.Name());
}

TEST_F(ProcessCounterTest, MissingFileGivesAnInvalidCounterThatCountsNothing) {
    // Without a file there is no identity to name the counter by. The calls stay usable and return
    // 0.
    ProcessCounter counter(dir_ / "missing");
    EXPECT_FALSE(counter.IsValid());
    EXPECT_TRUE(counter.Name().empty());
    EXPECT_EQ(counter.Increment(), 0);
    EXPECT_EQ(counter.Decrement(), 0);
    EXPECT_EQ(counter.Value(), 0);
}

} // namespace
} // namespace platform
