#include "app/SharedMem.h"

#include "platform/FileSystem.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/SharedNames.h"
#include "tests/platform/ScratchFolder.h"
#include "tests/platform/UniqueName.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using app::CSharedEvent;
using app::CSharedMemMap;
using platform::NamedEvent;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

using platform::testing::UniqueName;

// Keeps the format strings next to the finished lines, so that a test can tell text passed as an
// argument from text used as a format. The buffer is far larger than the lines expected here, so a
// shortened line was shortened by the code under test.
class CapturingLogger : public app::CLogger {
public:
    void Log(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
        formats.emplace_back(format);
        char buffer[8192];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        lines.emplace_back(buffer);
    }
    std::vector<std::string> formats;
    std::vector<std::string> lines;
};

// The whole block, as raw bytes.
std::string RawBlock(CSharedMemMap& block) {
    // Filled with a byte other than NUL, so that a part which getMemory left out would show and
    // not pass for an empty one.
    std::string bytes(block.Size(), '\x7f');
    EXPECT_TRUE(block.getMemory(bytes.data(), bytes.size()));
    return bytes;
}

// The block's text up to its NUL.
std::string BlockText(CSharedMemMap& block) {
    std::string bytes = RawBlock(block);
    // Without a NUL, find gives npos, and erase would throw for that position. The smaller of the
    // two is then the size, and erasing from there removes nothing.
    bytes.erase(std::min(bytes.find('\0'), bytes.size()));
    return bytes;
}

// Puts raw text in place of the whole content, without the checks that SetString makes on keys and
// values. That is how tests bring in text which SetString would not write.
void WriteText(CSharedMemMap& block, std::string_view text) {
    ASSERT_TRUE(block.setMemory(text.data(), text.size()));
}

// The rows follow one rule: each piece between semicolons is split at its equals signs and empty
// parts are ignored. One part is a key with an empty value, two are a pair, and none or three drop
// the piece. So "k==v" is a pair and "=x" a key, while "c=2=3" disappears. Repeated keys are all
// kept, in their order, and the last piece needs no semicolon.
TEST(SharedTextTest, ParsesPiecesByTheReadingRule) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const struct {
        std::string_view text;
        Pairs pairs;
    } cases[] = {
        {"a;b=1;c=2=3;;d=;", {{"a", ""}, {"b", "1"}, {"d", ""}}},
        {"", {}},
        {";;;", {}},
        {"x=1", {{"x", "1"}}},
        {"=x;k==v;==;", {{"x", ""}, {"k", "v"}}},
        {"k=1;k=2;", {{"k", "1"}, {"k", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(app::ParseSharedText(c.text), c.pairs);
    }
}

// The value is replaced character by character, so its length stays visible, and equals signs
// inside it are kept: "a=b" becomes "*=*". The key has to match as a whole, so "mycertificate" is
// left alone, and so is the word where it stands as a value. An equals sign in front of the key
// does not prevent the masking.
TEST(SharedTextTest, MasksEveryCertificateValueKeepingLengthAndSeparators) {
    const struct {
        std::string_view text;
        std::string_view masked;
    } cases[] = {
        {"certificate=abc;playerid=bob;", "certificate=***;playerid=bob;"},
        {"language=1;certificate=s3cr3t", "language=1;certificate=******"},
        {"certificate=a=b;certificate=xy;", "certificate=*=*;certificate=**;"},
        {"=certificate=abc;", "=certificate=***;"},
        {"certificate=;certificate;", "certificate=;certificate;"},
        {"mycertificate=abc;certificates=abc;", "mycertificate=abc;certificates=abc;"},
        {"playerid=certificate;", "playerid=certificate;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(app::MaskCertificate(c.text), c.masked);
    }
}

// Reading skips leading blanks, takes one sign and stops at the first character that is no digit;
// without digits the result is 0. Numbers out of range end at the nearest limit. The lowest limit
// is written as a subtraction because 2147483648 alone does not fit into an int.
TEST(SharedTextTest, ReadsDecimalIntegers) {
    const struct {
        std::string_view text;
        std::int32_t value;
    } cases[] = {
        {"", 0},
        {"-1", -1},
        {"42", 42},
        {"  \t+7", 7},
        {"12abc", 12},
        {"abc", 0},
        {"-", 0},
        {"1 2", 1},
        {"2147483647", 2147483647},
        {"99999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-99999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(app::ParseDecimal(c.text), c.value);
    }
}

TEST(SharedTextTest, ObjectNamesEndInTheProcessId) {
    EXPECT_EQ(app::SharedBlockName(4711), "GLOBAL_SHARED_MEMORY_4711");
    EXPECT_EQ(app::SharedEventName(4711), "GLOBAL_SHARED_EVENT_4711");
    EXPECT_EQ(app::LcSharedBlockName(4711), "GLOBAL_SHARED_LCMEMORY_4711");
}

// Each test gets a block under a name of its own, because Create fails for a name that is in use.
// The name is kept so that tests can open or create it a second time.
class SharedBlockTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(block_.Create(name_, app::kSharedBlockSize)); }

    std::string name_ = UniqueName("block");
    CSharedMemMap block_;
};

// The pair is replaced where it stands and not removed and appended, so the order of the keys is
// that of their first storing.
TEST_F(SharedBlockTest, StoringAKeyAgainKeepsItsPositionWithTheNewValue) {
    ASSERT_TRUE(block_.SetInt("Marquee", 1));
    ASSERT_TRUE(block_.SetInt("ClientHistory", 0));
    ASSERT_TRUE(block_.SetInt("Marquee", 0));
    EXPECT_EQ(BlockText(block_), "Marquee=0;ClientHistory=0;");
    EXPECT_EQ(block_.GetInt("Marquee"), 0);
}

TEST_F(SharedBlockTest, ReadsAndRewritesForeignTextByTheReadingRule) {
    WriteText(block_, "a;b=1;c=2=3;;d=;k=1;k=2;");
    EXPECT_EQ(block_.GetString("a"), "");
    EXPECT_EQ(block_.GetString("b"), "1");
    EXPECT_EQ(block_.GetString("c"), "");
    EXPECT_EQ(block_.GetString("d"), "");
    EXPECT_EQ(block_.GetString("k"), "1");

    // Storing one key rewrites the whole text from the parsed pairs. So "a" gains its equals sign,
    // and the piece "c=2=3" and the empty one vanish. Just the first "k" gets the new value, the
    // same one that reading finds; the second stays.
    ASSERT_TRUE(block_.SetString("k", "3"));
    EXPECT_EQ(BlockText(block_), "a=;b=1;d=;k=3;k=2;");
}

// The block holds nothing but text, so a number may be stored as a string and read as an integer.
// A missing key reads as 0 and cannot be told from a stored 0.
TEST_F(SharedBlockTest, ReadsIntegers) {
    ASSERT_TRUE(block_.SetString("AgentPort", "-1"));
    ASSERT_TRUE(block_.SetInt("systemid", 2147483647));
    EXPECT_EQ(block_.GetInt("AgentPort"), -1);
    EXPECT_EQ(block_.GetInt("systemid"), 2147483647);
    EXPECT_EQ(block_.GetInt("missing"), 0);
    EXPECT_EQ(BlockText(block_), "AgentPort=-1;systemid=2147483647;");
}

TEST_F(SharedBlockTest, ClearEmptiesTheWholeBlock) {
    ASSERT_TRUE(block_.SetString("certificate", "abc"));
    ASSERT_TRUE(block_.SetInt("language", 3));
    ASSERT_TRUE(block_.Clear());
    EXPECT_EQ(block_.GetString("certificate"), "");
    EXPECT_EQ(block_.GetString("language"), "");
    // Looks at the raw bytes, since a single NUL at the front would already make the text look
    // empty while the certificate was still in memory.
    EXPECT_THAT(RawBlock(block_), Each('\0'));
}

// The rest of the block is filled with NULs on each write: after the 4 bytes of "b=1;" the other
// 251 of the 255 are zero, although 200 were in use before.
TEST_F(SharedBlockTest, ShorterWriteLeavesNothingOfTheEarlierText) {
    WriteText(block_, std::string(200, 'x'));
    WriteText(block_, "b=1;");
    EXPECT_EQ(RawBlock(block_), "b=1;" + std::string(app::kSharedBlockSize - 4, '\0'));
}

TEST_F(SharedBlockTest, TextMustLeaveRoomForItsNul) {
    WriteText(block_, "x=1;");
    // "x=1;" + "k=" + value + ";" is 254 bytes with this value: the longest text a 255-byte block holds.
    const std::string fitting(app::kSharedBlockSize - 1 - 4 - 3, 'v');

    // One character more makes the text 255 bytes long and leaves no room for the NUL. The write
    // is refused as a whole, and the earlier text stays.
    EXPECT_FALSE(block_.SetString("k", fitting + "v"));
    EXPECT_EQ(BlockText(block_), "x=1;");

    ASSERT_TRUE(block_.SetString("k", fitting));
    EXPECT_EQ(BlockText(block_), "x=1;k=" + fitting + ";");
    EXPECT_EQ(RawBlock(block_).back(), '\0');

    // The same limit holds for raw writes: a text as long as the block is refused just like one
    // that is longer.
    const std::string full(app::kSharedBlockSize + 1, 'z');
    EXPECT_FALSE(block_.setMemory(full.data(), app::kSharedBlockSize));
    EXPECT_FALSE(block_.setMemory(full.data(), full.size()));
    EXPECT_EQ(BlockText(block_), "x=1;k=" + fitting + ";");
}

// Several keys written in one pass leave the block as writing each in turn does, refused pairs included.
TEST_F(SharedBlockTest, SeveralKeysAtOnceEndAsEachInTurn) {
    // After "x=1;", "k=" + this + ";" is one byte more than the block holds with its NUL.
    const std::string tooLong(app::kSharedBlockSize - 7, 'v');
    const struct {
        const char* name;
        std::string_view before;
        std::vector<app::SharedPair> pairs;
        bool allSet;
    } cases[] = {
        {"new keys after foreign text", "a;b=1;k=1;k=2;", {{"c", "3"}, {"k", "9"}, {"d", ""}}, true},
        {"a key given twice", "", {{"k", "1"}, {"m", "2"}, {"k", "3"}}, true},
        {"bad pairs left out", "x=1;", {{"", "1"}, {"a;b", "1"}, {"y", "2"}, {"z", "a=b"}}, false},
        {"one that does not fit, a shorter after it", "x=1;", {{"k", tooLong}, {"k", "small"}}, false},
        {"a longer value that no longer fits",
         "x=1;",
         {{"k", "1"}, {"m", "2"}, {"k", tooLong}, {"n", "3"}},
         false},
        {"nothing left to write", "x=1;", {{"", "1"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSharedMemMap inTurn;
        ASSERT_TRUE(inTurn.Create(UniqueName("inturn"), app::kSharedBlockSize));
        WriteText(inTurn, c.before);
        WriteText(block_, c.before);
        bool allSet = true;
        for (const app::SharedPair& pair : c.pairs) {
            allSet = inTurn.SetString(pair.key, pair.value) && allSet;
        }
        EXPECT_EQ(allSet, c.allSet);
        EXPECT_EQ(block_.SetStrings(c.pairs), c.allSet);
        EXPECT_EQ(RawBlock(block_), RawBlock(inTurn));
    }
}

// Semicolons and equals signs separate the pairs, and a NUL ends the text, so none of them may be
// part of a key or value. Otherwise the value "x;exittype=4" would add a second pair to the block.
// An empty key is refused too, and a refused call leaves the content as it was.
TEST_F(SharedBlockTest, RefusesKeysAndValuesThatWouldBreakThePairs) {
    ASSERT_TRUE(block_.SetString("playerid", "bob"));
    const struct {
        std::string_view key;
        std::string_view value;
    } cases[] = {
        {"", "1"},           {"a;exittype", "1"},
        {"a=b", "1"},        {"playerid", "x;exittype=4"},
        {"playerid", "a=b"}, {"playerid", std::string_view("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " / " + std::string(c.value));
        EXPECT_FALSE(block_.SetString(c.key, c.value));
        EXPECT_EQ(BlockText(block_), "playerid=bob;");
    }
}

TEST_F(SharedBlockTest, BlocksOfDifferentNamesAreIndependent) {
    CSharedMemMap other;
    ASSERT_TRUE(other.Create(UniqueName("other"), app::kLcSharedBlockSize));
    ASSERT_TRUE(block_.SetString("playerid", "bob"));
    EXPECT_THAT(RawBlock(other), Each('\0'));
    ASSERT_TRUE(other.SetString("playerid", "eve"));
    EXPECT_EQ(block_.GetString("playerid"), "bob");
    EXPECT_EQ(other.GetString("playerid"), "eve");
    EXPECT_EQ(other.Size(), app::kLcSharedBlockSize);
}

// The number in the log line is the errno value, here EEXIST. The failed object holds no block, so
// its size is 0 and storing fails, while the block of the first creator goes on working.
TEST_F(SharedBlockTest, CreatingAnExistingNameFails) {
    CapturingLogger logger;
    CSharedMemMap second;
    second.SetLogger(&logger);
    EXPECT_FALSE(second.Create(name_, app::kSharedBlockSize));
    EXPECT_THAT(logger.lines, ::testing::ElementsAre("CSharedMem Could not create file mapping object (" +
                                                     std::to_string(EEXIST) + ")."));
    EXPECT_EQ(second.Size(), 0u);
    EXPECT_FALSE(second.SetString("k", "1"));

    ASSERT_TRUE(block_.SetString("k", "2"));
    EXPECT_EQ(block_.GetString("k"), "2");
}

// Both objects see the same memory, so what one stores the other reads without any further call.
TEST_F(SharedBlockTest, OpenedBlockSharesTheCreatorsContent) {
    ASSERT_TRUE(block_.SetString("certificate", "abc"));
    CSharedMemMap peer;
    ASSERT_TRUE(peer.Open(name_, app::kSharedBlockSize));
    EXPECT_EQ(peer.GetString("certificate"), "abc");
    ASSERT_TRUE(peer.SetInt("exittype", 4));
    EXPECT_EQ(block_.GetInt("exittype"), 4);
    EXPECT_EQ(BlockText(block_), "certificate=abc;exittype=4;");
}

TEST(SharedMemTest, OpeningAMissingNameFails) {
    CapturingLogger logger;
    CSharedMemMap block;
    block.SetLogger(&logger);
    EXPECT_FALSE(block.Open(UniqueName("missing"), app::kSharedBlockSize));
    EXPECT_THAT(logger.lines, ::testing::ElementsAre("CSharedMem Could not open file mapping object (" +
                                                     std::to_string(ENOENT) + ")."));
    EXPECT_EQ(block.Size(), 0u);
}

// Without a block, writes report false and reads give the defaults, both before the first Create
// and after Close.
TEST(SharedMemTest, NothingWorksWithoutABlock) {
    const std::string name = UniqueName("closed");
    CSharedMemMap block;
    char byte = 'x';
    EXPECT_FALSE(block.setMemory(&byte, 1));
    EXPECT_FALSE(block.getMemory(&byte, 1));

    ASSERT_TRUE(block.Create(name, app::kSharedBlockSize));
    ASSERT_TRUE(block.SetInt("exittype", 3));
    block.Close();
    EXPECT_EQ(block.Size(), 0u);
    EXPECT_FALSE(block.SetInt("exittype", 4));
    EXPECT_EQ(block.GetInt("exittype"), 0);
    EXPECT_FALSE(block.Clear());

    // Closing gave the name back, so a new client can create it afresh.
    CSharedMemMap again;
    ASSERT_TRUE(again.Create(name, app::kSharedBlockSize));
    EXPECT_EQ(again.GetString("exittype"), "");
}

TEST(SharedMemTest, LogLinesNeverShowTheCertificate) {
    CapturingLogger logger;
    CSharedMemMap block;
    block.SetLogger(&logger);
    ASSERT_TRUE(block.Create(UniqueName("log"), app::kSharedBlockSize));
    ASSERT_TRUE(block.SetString("certificate", "s3cr3t"));
    ASSERT_TRUE(block.SetString("playerid", "100%d"));
    EXPECT_EQ(block.GetString("playerid"), "100%d");

    // The text goes out as an argument of "%s". If it were the format itself, the "%d" in the
    // player's name would be taken as a placeholder.
    EXPECT_THAT(logger.formats, Each(std::string("%s")));
    EXPECT_THAT(logger.lines, Each(Not(HasSubstr("s3cr3t"))));
    // Storing a pair logs two lines, since the old text is read before the new one is written;
    // reading a value logs one. Two stores and one read make the five lines, and each line that
    // shows the certificate shows it masked.
    EXPECT_THAT(logger.lines, ::testing::ElementsAre(
                                  "CSharedMem getMemory ().", "CSharedMem::setMemory certificate=******;",
                                  "CSharedMem getMemory (certificate=******;).",
                                  "CSharedMem::setMemory certificate=******;playerid=100%d;",
                                  "CSharedMem getMemory (certificate=******;playerid=100%d;)."));
}

TEST(SharedMemTest, LogLinesAreCutToTheLogBuffer) {
    CapturingLogger logger;
    CSharedMemMap block;
    block.SetLogger(&logger);
    ASSERT_TRUE(block.Create(UniqueName("loglong"), app::kLcSharedBlockSize));
    const std::string longValue(3000, 'u');
    ASSERT_TRUE(block.SetString("updatedir", longValue));
    EXPECT_EQ(block.GetString("updatedir"), longValue);
    ASSERT_GE(logger.lines.size(), 2u);
    const std::string expectedStart = "CSharedMem::setMemory updatedir=uuu";
    // The first line belongs to reading the still empty block, so the line about the write is the
    // second.
    const std::string& setLine = logger.lines[1];
    EXPECT_EQ(setLine.substr(0, expectedStart.size()), expectedStart);
    // A buffer of 1024 characters with its closing NUL holds 1023. The cut concerns the log alone:
    // the value has just been read back at its full length of 3000.
    EXPECT_EQ(setLine.size(), 1023u);
}

// A successful wait uses up the signal, so the next one times out until somebody signals again. A
// wait of 0 returns at once and serves as a mere test.
TEST(SharedEventTest, SignalIsTakenByOneTest) {
    const std::string name = UniqueName("event");
    CSharedEvent event;
    ASSERT_TRUE(event.Create(name));
    EXPECT_EQ(event.Wait(0), NamedEvent::WaitResult::TimedOut);

    NamedEvent peer;
    ASSERT_TRUE(peer.Open(name));
    ASSERT_TRUE(peer.Signal());
    EXPECT_EQ(event.Wait(0), NamedEvent::WaitResult::Signalled);
    EXPECT_EQ(event.Wait(0), NamedEvent::WaitResult::TimedOut);
}

// Without an event the wait fails, which is a different answer from a time-out. That holds after a
// failed Create as well as after Close.
TEST(SharedEventTest, CreateFailsForAnExistingNameAndWaitFailsWithoutAnEvent) {
    const std::string name = UniqueName("event");
    CSharedEvent first;
    ASSERT_TRUE(first.Create(name));
    CSharedEvent second;
    EXPECT_FALSE(second.Create(name));
    EXPECT_EQ(second.Wait(0), NamedEvent::WaitResult::Failed);
    first.Close();
    EXPECT_EQ(first.Wait(0), NamedEvent::WaitResult::Failed);
}

// Names of blocks and events taken as owned by another user.
class OtherUsersNames final : public platform::SharedObjectOwnerProvider {
public:
    explicit OtherUsersNames(std::vector<std::string> names) : names_(std::move(names)) {}
    // The kind is ignored, so blocks and events can share one list of names. Any name that is not
    // in the list gets no owner.
    std::optional<std::uint32_t> OwnerOf(platform::SharedObjectKind kind, std::string_view name) override {
        (void)kind;
        if (std::find(names_.begin(), names_.end(), name) != names_.end()) {
            // Differs from the current user's id whatever that is.
            return platform::CurrentUserId() + 1;
        }
        return std::nullopt;
    }

private:
    std::vector<std::string> names_;
};

TEST(StaleSharedNamesTest, ObjectsLeftByACrashedProcessOfThisUserAreReplacedByFreshOnes) {
    const std::string blockName = UniqueName("stale-block");
    const std::string eventName = UniqueName("stale-event");
    // A process that dies without closing leaves both names, with its text and a pending signal.
    EXPECT_EXIT(
        {
            CSharedMemMap block;
            NamedEvent event;
            if (block.Create(blockName, app::kSharedBlockSize) && block.SetString("exittype", "2") &&
                event.Create(eventName) && event.Signal()) {
                // Aborting skips the destructors, so neither object is closed and both names stay
                // behind. If one of the steps before it fails, the child ends with exit code 1
                // instead, and the expected death by SIGABRT is not met.
                std::abort();
            }
            std::_Exit(1);
        },
        ::testing::KilledBySignal(SIGABRT), "");

    CapturingLogger logger;
    CSharedMemMap block;
    block.SetLogger(&logger);
    // The result tells a replaced leftover from a name that was free. The new block starts empty
    // and without the old exit type, and the new event does not inherit the pending signal, which
    // would look like a sub-lobby that has just ended.
    EXPECT_EQ(block.CreateReplacingStale(blockName, app::kSharedBlockSize),
              app::SharedCreateResult::ReplacedStale);
    EXPECT_EQ(block.Size(), app::kSharedBlockSize);
    EXPECT_EQ(BlockText(block), "");
    CSharedEvent event;
    EXPECT_EQ(event.CreateReplacingStale(eventName), app::SharedCreateResult::ReplacedStale);
    EXPECT_EQ(event.Wait(0), NamedEvent::WaitResult::TimedOut);
    // Finding the leftover is not logged as a failure, because the creation succeeds in the end.
    EXPECT_THAT(logger.lines, Each(Not(HasSubstr("Could not create"))));

    // Names nobody holds are simply created.
    CSharedMemMap other;
    EXPECT_EQ(other.CreateReplacingStale(UniqueName("fresh"), 16), app::SharedCreateResult::Created);
}

// The objects really belong to this process; the provider merely claims another owner for their
// names. The refusal leaves the caller without a block or event, logs the usual line, and must not
// remove or empty what exists.
TEST(StaleSharedNamesTest, ObjectsOfAnotherUserAreLeftAlone) {
    const std::string blockName = UniqueName("foreign-block");
    const std::string eventName = UniqueName("foreign-event");
    CSharedMemMap theirs;
    ASSERT_TRUE(theirs.Create(blockName, app::kSharedBlockSize));
    ASSERT_TRUE(theirs.SetString("playerid", "eve"));
    CSharedEvent theirEvent;
    ASSERT_TRUE(theirEvent.Create(eventName));
    // Replaces the provider for the whole process. The checks up to its removal are EXPECT and not
    // ASSERT, so that a failing one does not leave the test before the provider is taken out
    // again.
    platform::SetSharedObjectOwnerProvider(
        std::make_shared<OtherUsersNames>(std::vector{blockName, eventName}));

    CapturingLogger logger;
    CSharedMemMap block;
    block.SetLogger(&logger);
    EXPECT_EQ(block.CreateReplacingStale(blockName, app::kSharedBlockSize),
              app::SharedCreateResult::OtherUser);
    EXPECT_EQ(block.Size(), 0u);
    EXPECT_THAT(logger.lines, ::testing::ElementsAre("CSharedMem Could not create file mapping object (" +
                                                     std::to_string(EEXIST) + ")."));
    CSharedEvent event;
    EXPECT_EQ(event.CreateReplacingStale(eventName), app::SharedCreateResult::OtherUser);
    EXPECT_EQ(event.Wait(0), NamedEvent::WaitResult::Failed);
    platform::SetSharedObjectOwnerProvider(nullptr);

    // Opening by name shows that the objects are still reachable, with their content, after the
    // refused attempts.
    CSharedMemMap opener;
    ASSERT_TRUE(opener.Open(blockName, app::kSharedBlockSize));
    EXPECT_EQ(opener.GetString("playerid"), "eve");
    NamedEvent eventOpener;
    EXPECT_TRUE(eventOpener.Open(eventName));
}

// A sub-lobby started as its own process, given the object names as the client gives them.
class SubLobbyHandOffTest : public ::testing::Test {
protected:
    // Plays the client's part before a start: all three objects exist and are filled before the
    // process is spawned, as it finds them by name. The order in which the pairs are stored in the
    // shared block is the order of the text expected at the end of the test.
    void SetUp() override {
        ASSERT_TRUE(shared_.Create(sharedName_, app::kSharedBlockSize));
        ASSERT_TRUE(lc_.Create(lcName_, app::kLcSharedBlockSize));
        ASSERT_TRUE(event_.Create(eventName_));

        ASSERT_TRUE(lc_.SetInt("Marquee", 1));
        ASSERT_TRUE(lc_.SetString("LanguageCode", "en"));
        ASSERT_TRUE(lc_.SetString("LoginName", "bob"));
        ASSERT_TRUE(lc_.SetInt("ClientID", 77));

        ASSERT_TRUE(shared_.Clear());
        ASSERT_TRUE(shared_.SetString("certificate", "C3RT"));
        ASSERT_TRUE(shared_.SetInt("language", 2));
        ASSERT_TRUE(shared_.SetInt("systemid", 9));
        ASSERT_TRUE(shared_.SetString("playerid", "bob"));
    }
    // Runs the sub-lobby to its end; its exit code.
    std::uint32_t RunSubLobby(bool withLc, std::string_view control) {
        // The instructions for the helper go into a file in the scratch folder, which is also
        // handed to Spawn; the report is read from the same folder. The temporary stream closes
        // the file before the process starts.
        std::ofstream(folder_.Path() / "fake_sublobby.txt") << control;
        std::vector<std::string> argv = {std::string(VESTIBAR_TEST_BIN_DIR) + "/fake_sublobby", sharedName_,
                                         eventName_};
        // The name of the LC block is an optional last argument. Without it the helper's report
        // has no LC lines.
        if (withLc) {
            argv.push_back(lcName_);
        }
        int error = 0;
        std::optional<platform::Process> process =
            platform::Process::Spawn(argv, folder_.Path().string(), &error);
        EXPECT_TRUE(process.has_value()) << "spawn error " << error;
        if (!process) {
            // An exit code on a POSIX system lies between 0 and 255, so this value cannot be
            // mistaken for one. The checks here are EXPECT because ASSERT cannot be used in a
            // function that returns a value.
            return 1000;
        }
        // A bound only so that a hanging helper fails the test instead of blocking the suite.
        EXPECT_TRUE(process->Wait(60'000));
        return process->ExitCode();
    }

    std::string Report() const {
        // A missing report becomes a readable text that fails the comparison.
        return platform::ReadWholeFile(folder_ / "fake_sublobby.out").value_or("<no report>");
    }

    platform::testing::ScratchFolder folder_;
    std::string sharedName_ = UniqueName("GLOBAL_SHARED_MEMORY");
    std::string eventName_ = UniqueName("GLOBAL_SHARED_EVENT");
    std::string lcName_ = UniqueName("GLOBAL_SHARED_LCMEMORY");
    CSharedMemMap shared_;
    CSharedMemMap lc_;
    CSharedEvent event_;
};

// The signal and the exit type are separate: with "signal=0" the helper still stores its exit
// type, but the event stays unsignalled.
TEST_F(SubLobbyHandOffTest, SubLobbyReadsLogonDataAndReportsHowItEnded) {
    const std::string sharedReport = "certificate=C3RT\nplayerid=bob\nlanguage=2\nsystemid=9\n";
    const struct {
        bool withLc;
        std::string_view control;
        NamedEvent::WaitResult wait;
        std::int32_t exitType;
        std::string report;
    } cases[] = {
        {true, "exittype=3;", NamedEvent::WaitResult::Signalled, 3,
         sharedReport + "LC.Marquee=1\nLC.LanguageCode=en\nLC.LoginName=bob\nLC.ClientID=77\n"},
        {false, "exittype=5;", NamedEvent::WaitResult::Signalled, 5, sharedReport},
        {true, "exittype=2;signal=0;", NamedEvent::WaitResult::TimedOut, 2,
         sharedReport + "LC.Marquee=1\nLC.LanguageCode=en\nLC.LoginName=bob\nLC.ClientID=77\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.control) + (c.withLc ? " with LC block" : " without LC block"));
        // Put back for each case, so that the exit type of the case before cannot pass for a new
        // one. The first time this appends the pair at the end; later it is replaced in place.
        ASSERT_TRUE(shared_.SetString("exittype", "0"));
        EXPECT_EQ(RunSubLobby(c.withLc, c.control), 0u);
        EXPECT_EQ(Report(), c.report);
        // The process has ended by now, so a wait of 0 is enough to see its signal. It also uses
        // the signal up, and the next case starts without one.
        EXPECT_EQ(event_.Wait(0), c.wait);
        EXPECT_EQ(shared_.GetInt("exittype"), c.exitType);
        // The helper changes the exit type alone; the logon data stays in the block, in the same
        // order.
        EXPECT_EQ(BlockText(shared_), "certificate=C3RT;language=2;systemid=9;playerid=bob;exittype=" +
                                          std::to_string(c.exitType) + ";");
    }
}

} // namespace
