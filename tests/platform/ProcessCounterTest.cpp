/*
 * Checks the count of running copies of a program that ProcessCounter keeps in a named object
 * visible under /dev/shm. The tests make program files in a scratch folder, build counters on them
 * and compare Value, the result of Leave and the presence of the object. Construction adds a copy,
 * Leave or destruction takes it away, and the departure that brings the count to zero runs the
 * clean-up and removes the object. The threaded test repeats this with copies arriving and leaving
 * at once.
 */
#include "platform/ProcessCounter.h"

#include "tests/platform/ScratchFolder.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// The name brings its own leading slash, so it is appended as it is. An empty name would test the
// folder /dev/shm itself and give true.
bool ObjectExists(const std::string& name) {
    return fs::exists("/dev/shm" + name);
}

class ProcessCounterTest : public ::testing::Test {
protected:
    // The file has to exist before a counter is built on it, since a missing one gives an invalid
    // counter. The temporary stream closes at the end of its statement, so the content is written
    // before the path is returned.
    std::string MakeProgramFile(const std::string& name) {
        std::string path = dir_ / name;
        std::ofstream(path) << name;
        return path;
    }

    ScratchFolder dir_;
};

TEST_F(ProcessCounterTest, EveryCopyIsCountedAndTheLastRemovesTheObject) {
    const std::string program = MakeProgramFile("start");
    std::optional<ProcessCounter> first(std::in_place, program);
    ASSERT_TRUE(first->IsValid());
    const std::string name = first->Name();
    EXPECT_EQ(first->Value(), 1);

    ProcessCounter second(program);
    ASSERT_TRUE(second.IsValid());
    EXPECT_EQ(second.Name(), name);
    EXPECT_EQ(second.Value(), 2);
    EXPECT_EQ(first->Value(), 2);

    int lastRuns = 0;
    EXPECT_EQ(first->Leave([&] { ++lastRuns; }), 1);
    EXPECT_FALSE(first->IsValid());
    EXPECT_EQ(lastRuns, 0);
    EXPECT_EQ(second.Value(), 1);
    EXPECT_TRUE(ObjectExists(name));

    EXPECT_EQ(second.Leave([&] { ++lastRuns; }), 0);
    EXPECT_EQ(lastRuns, 1);
    EXPECT_FALSE(ObjectExists(name));
    // Leaving twice is leaving once.
    EXPECT_EQ(second.Leave([&] { ++lastRuns; }), 0);
    EXPECT_EQ(lastRuns, 1);
}

TEST_F(ProcessCounterTest, ACopyAfterTheLastHasLeftStartsAFreshCount) {
    const std::string program = MakeProgramFile("start");
    std::string name;
    {
        ProcessCounter gone(program);
        name = gone.Name();
    }
    EXPECT_FALSE(ObjectExists(name));
    ProcessCounter next(program);
    EXPECT_EQ(next.Value(), 1);
    EXPECT_TRUE(ObjectExists(name));
}

TEST_F(ProcessCounterTest, TheFilesIdentityNotItsPathNamesTheCounter) {
    const std::string program = MakeProgramFile("start");
    const std::string link = dir_ / "link";
    // A hard link is a second path to the same inode, so both counters share one object and byLink
    // reads 2.
    fs::create_hard_link(program, link);
    const std::string other = MakeProgramFile("other");

    ProcessCounter byPath(program);
    ProcessCounter byLink(link);
    ProcessCounter unrelated(other);
    EXPECT_EQ(byPath.Name(), byLink.Name());
    EXPECT_NE(byPath.Name(), unrelated.Name());
    EXPECT_EQ(byLink.Value(), 2);
    EXPECT_EQ(unrelated.Value(), 1);
}

TEST_F(ProcessCounterTest, DefaultIdentityIsTheRunningProgram) {
    ProcessCounter running;
    ASSERT_TRUE(running.IsValid());
    ProcessCounter explicitPath(std::string(VESTIBAR_TEST_BIN_DIR) + "/platform_tests");
    EXPECT_EQ(running.Name(), explicitPath.Name());
}

TEST_F(ProcessCounterTest, MissingFileGivesAnInvalidCounterThatCountsNothing) {
    ProcessCounter counter(dir_ / "missing");
    EXPECT_FALSE(counter.IsValid());
    EXPECT_TRUE(counter.Name().empty());
    EXPECT_EQ(counter.Value(), 0);
    bool ran = false;
    EXPECT_EQ(counter.Leave([&] { ran = true; }), 0);
    EXPECT_FALSE(ran);
}

// Copies arriving while others leave: the last copy's clean-up never runs while another copy is counted,
// and the copies always share one object.
TEST_F(ProcessCounterTest, TheLastCopysCleanUpNeverRunsUnderACountedCopy) {
    const std::string program = MakeProgramFile("start");
    constexpr int kThreads = 6;
    constexpr int kRounds = 400;
    std::atomic<bool> alive[kThreads] = {};
    std::atomic<int> faults{0};
    std::atomic<int> lastRuns{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                ProcessCounter copy(program);
                if (!copy.IsValid() || copy.Value() < 1) {
                    ++faults;
                }
                // Raised only while this copy is counted and lowered before Leave, so a flag that
                // the clean-up finds set belongs to another copy still being counted.
                alive[i] = true;
                std::this_thread::yield();
                alive[i] = false;
                copy.Leave([&] {
                    ++lastRuns;
                    for (int j = 0; j < kThreads; ++j) {
                        if (alive[j]) {
                            ++faults;
                        }
                    }
                });
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(faults.load(), 0);
    EXPECT_GE(lastRuns.load(), 1);
    // After 6 * 400 = 2400 arrivals and departures a new copy must read 1; a higher value would
    // mean a departure that was not counted.
    ProcessCounter after(program);
    EXPECT_EQ(after.Value(), 1);
}

} // namespace
} // namespace platform
