/*
 * Tests CTraceLogger against real files in a scratch folder. The fixture registers a fake drive
 * root, so the logger looks for its switch file and daily files below that folder, and a fixed
 * clock makes the file name and the time in front of each line predictable. A typical test writes
 * the switch file first, then constructs a logger, logs, and compares the daily file byte for
 * byte; that order matters because the switch counts as it stood at construction. Later tests
 * change permissions, owners, links and environment variables to check which folder is used and
 * what is left untouched.
 */
#include "app/TraceLog.h"

#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "platform/SystemInfo.h"
#include "tests/platform/EnvOverride.h"
#include "tests/platform/ScratchFolder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace app {
namespace {

namespace fs = std::filesystem;

// Answers each query with one preset root and remembers the path it was asked about, so a test can
// check what the logger looked up. The mutex covers asked_, which every DriveRoot call overwrites,
// since lookups may come from several threads; root_ is set only in the constructor.
class FixedRoot final : public platform::DriveRootProvider {
public:
    explicit FixedRoot(std::string root) : root_(std::move(root)) {}
    std::string DriveRoot(std::string_view path) override {
        std::lock_guard lock(mutex_);
        asked_ = std::string(path);
        return root_;
    }
    std::string Asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::mutex mutex_;
    std::string asked_;
    std::string root_;
};

platform::LocalTime At(int year, int month, int day, int hour, int minute, int second) {
    platform::LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

// The closure holds its own copy of the time, so every line logged through it carries the same
// stamp, however long the test runs.
CTraceLogger::Clock FixedClock(platform::LocalTime t) {
    return [t] { return t; };
}

// Binary mode keeps "\r\n" as it is on disk. A file that cannot be opened yields an empty string,
// so a missing log shows up as a failed comparison and not as an exception.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class TraceLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The slash at the end is needed because the expected paths are made by putting
        // "kqDebugTraceLog" straight after the root.
        root_ = std::make_shared<FixedRoot>(folder_.Path().string() + "/");
        platform::SetDriveRootProvider(root_);
    }
    // The registered provider points into this fixture's own folder, so it must not stay in place
    // for the next test.
    void TearDown() override { platform::SetDriveRootProvider(nullptr); }

    // Replaces any earlier switch file. The stream is a temporary that closes at the end of the
    // statement, so the text is on disk before a logger constructed next reads it.
    void WriteSwitch(std::string_view text) {
        fs::create_directories(folder_.Path() / "kqDebugTraceLog");
        std::ofstream(folder_.Path() / "kqDebugTraceLog" / "log.ini", std::ios::binary | std::ios::trunc)
            << text;
    }
    // CTraceLogger reports its paths with backslashes below the root; checks on the disk use these
    // paths with the native separator instead.
    fs::path Lobby() const { return folder_.Path() / "kqDebugTraceLog" / "lobby"; }
    fs::path Daily(std::string_view name) const { return Lobby() / name; }

    platform::testing::ScratchFolder folder_;
    std::shared_ptr<FixedRoot> root_;
};

// Month and day are written without leading zeros: 7 June 2011 gives 2011Y6M7D.log, while 31
// December 2024 gives 2024Y12M31D.log.
TEST_F(TraceLogTest, PathsAreBelowTheDriveRootOfTheProgramFolder) {
    const std::string root = folder_.Path().string() + "/";
    EXPECT_EQ(CTraceLogger::SwitchFilePath(), root + "kqDebugTraceLog\\log.ini");
    EXPECT_EQ(root_->Asked(), ModulePathNarrow(""));
    EXPECT_EQ(CTraceLogger::DailyFilePath(2011, 6, 7), root + "kqDebugTraceLog\\lobby\\2011Y6M7D.log");
    EXPECT_EQ(CTraceLogger::DailyFilePath(2024, 12, 31), root + "kqDebugTraceLog\\lobby\\2024Y12M31D.log");
}

TEST_F(TraceLogTest, AnythingButLogtypeOneWritesNothing) {
    const struct {
        // A missing file and a key under the wrong section both read as -1, the same value as an
        // explicit Logtype=-1. Only 1 turns logging on, so 2 must stay silent as well.
        const char* switchFile; // nullptr: no switch file
        std::int32_t logType;
    } cases[] = {
        {nullptr, -1},
        {"[app settings]\r\nLogtype=0\r\n", 0},
        {"[app settings]\r\nLogtype=2\r\n", 2},
        {"[app settings]\r\nLogtype=-1\r\n", -1},
        {"[other]\r\nLogtype=1\r\n", -1},
    };
    for (const auto& c : cases) {
        // Clears what the case before left, so that the null case really runs without a switch
        // file.
        fs::remove_all(folder_.Path() / "kqDebugTraceLog");
        if (c.switchFile != nullptr) {
            WriteSwitch(c.switchFile);
        }
        CTraceLogger logger(FixedClock(At(2011, 6, 7, 9, 5, 3)));
        EXPECT_EQ(logger.LogType(), c.logType) << (c.switchFile ? c.switchFile : "no switch file");
        logger.Log("CBlueChipDlg OnBtnConfirm %d", 1);
        // Being off means more than writing no line: the daily folder is not created either, and
        // LastPath stays empty.
        EXPECT_FALSE(fs::exists(Lobby())) << (c.switchFile ? c.switchFile : "no switch file");
        EXPECT_EQ(logger.LastPath(), "");
    }
    EXPECT_FALSE(fs::exists(folder_.Path() / "kqDebugTraceLog" / "lobby"));
}

TEST_F(TraceLogTest, LinesGoToTheDailyFileWithTheTimeInFront) {
    // Section and key differ in case from the other tests and there are spaces around the equals
    // sign; the switch must still be found.
    WriteSwitch("[App Settings]\r\nlogtype = 1\r\n");
    CTraceLogger logger(FixedClock(At(2011, 6, 7, 9, 5, 3)));
    EXPECT_EQ(logger.LogType(), 1);
    logger.Log("CBlueChipDlg OnBtnConfirm %d", 42);
    logger.Log("Agent connect to %s:%d", "127.0.0.1", 8100);
    EXPECT_EQ(ReadAll(Daily("2011Y6M7D.log")), "9:5:3 CBlueChipDlg OnBtnConfirm 42\r\n"
                                               "9:5:3 Agent connect to 127.0.0.1:8100\r\n");
    EXPECT_EQ(logger.LastPath(), CTraceLogger::DailyFilePath(2011, 6, 7));

    CTraceLogger late(FixedClock(At(2011, 12, 31, 23, 59, 59)));
    late.Log("x");
    EXPECT_EQ(ReadAll(Daily("2011Y12M31D.log")), "23:59:59 x\r\n");
    // A logger with another date must leave the first file alone. Its two lines take 36 and 39
    // bytes, each counted with its "\r\n", which makes 75.
    EXPECT_EQ(fs::file_size(Daily("2011Y6M7D.log")), 75u);
}

TEST_F(TraceLogTest, TheDefaultLoggerNamesTheFileAfterTodaysLocalDate) {
    WriteSwitch("[app settings]\r\nLogtype=1\r\n");
    // The date is taken before and after logging, and either one is accepted below, so the test
    // also passes when midnight falls in between.
    const platform::LocalTime before = platform::Now();
    CTraceLogger logger;
    logger.Log("today");
    const platform::LocalTime after = platform::Now();
    const auto name = [](const platform::LocalTime& t) {
        return std::to_string(t.year) + "Y" + std::to_string(t.month) + "M" + std::to_string(t.day) + "D.log";
    };
    const std::vector<std::string> files = platform::ListFolder(Lobby().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0] == name(before) || files[0] == name(after)) << files[0];
    const std::string text = ReadAll(Lobby() / files[0]);
    // The real clock's time is unknown here, so only the end of the line is compared.
    EXPECT_TRUE(text.ends_with(" today\r\n")) << text;
}

// The limit is 1024 bytes of message, not counting the time or the line end: the 2000-byte message
// leaves a line of 6 + 1024 + 2 = 1032 bytes.
TEST_F(TraceLogTest, MessagesAreCutAfterTheirLimit) {
    WriteSwitch("[app settings]\r\nLogtype=1\r\n");
    CTraceLogger logger(FixedClock(At(2011, 6, 7, 0, 0, 0)));
    const std::string longMessage(2000, 'm');
    // A two-byte character that would straddle the limit is dropped whole.
    const std::string straddling = std::string(1023, 'a') + "\xC3\xA9" + "tail";
    // Exactly at the limit, so nothing may be lost. The straddling text above keeps only 1023
    // bytes, because its two-byte character would take bytes 1024 and 1025.
    const std::string exact(1024, 'e');
    logger.Log("%s", longMessage.c_str());
    logger.Log("%s", straddling.c_str());
    logger.Log("%s", exact.c_str());
    EXPECT_EQ(ReadAll(Daily("2011Y6M7D.log")), "0:0:0 " + std::string(1024, 'm') + "\r\n" + "0:0:0 " +
                                                   std::string(1023, 'a') + "\r\n" + "0:0:0 " + exact +
                                                   "\r\n");
}

TEST_F(TraceLogTest, OnlyLoggersMadeAfterTheSwitchIsOnWrite) {
    WriteSwitch("[app settings]\r\nLogtype=0\r\n");
    // Constructed while the switch says 0, this logger must stay off after the file changes to 1,
    // which shows that logging does not read the switch again.
    CTraceLogger before(FixedClock(At(2011, 6, 7, 1, 2, 3)));
    WriteSwitch("[app settings]\r\nLogtype=1\r\n");
    CTraceLogger after(FixedClock(At(2011, 6, 7, 1, 2, 3)));
    before.Log("before");
    after.Log("after");
    EXPECT_EQ(ReadAll(Daily("2011Y6M7D.log")), "1:2:3 after\r\n");
}

TEST_F(TraceLogTest, ALogFolderRemovedWhileRunningIsMadeAgain) {
    WriteSwitch("[app settings]\r\nLogtype=1\r\n");
    CTraceLogger logger(FixedClock(At(2011, 6, 7, 1, 2, 3)));
    logger.Log("first");
    // The first line is lost with the folder, so the file made by the next call holds the second
    // line alone.
    fs::remove_all(Lobby());
    logger.Log("second");
    EXPECT_EQ(ReadAll(Daily("2011Y6M7D.log")), "1:2:3 second\r\n");
}

TEST_F(TraceLogTest, LinesFromSeveralThreadsStayWhole) {
    WriteSwitch("[app settings]\r\nLogtype=1\r\n");
    CTraceLogger logger(FixedClock(At(2011, 6, 7, 1, 2, 3)));
    constexpr int kThreads = 8;
    constexpr int kLines = 100;
    // Long enough to make torn or mixed writes visible, yet below the cut: the longest message is
    // 17 + 900 = 917 bytes.
    const std::string payload(900, 'p');
    {
        // The jthreads join when this block ends, so all lines are written before the file is
        // read. The logger and payload are captured by reference and outlive the block; t is
        // copied because the loop goes on changing it.
        std::vector<std::jthread> threads;
        threads.reserve(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&logger, &payload, t] {
                for (int i = 0; i < kLines; ++i) {
                    logger.Log("worker %d line %d %s", t, i, payload.c_str());
                }
            });
        }
    }
    const std::string text = ReadAll(Daily("2011Y6M7D.log"));
    // One flag for each pair of worker and line. No flag set twice and a total of 8 * 100 = 800
    // lines together prove that no line was lost or repeated, in whatever order they arrived.
    std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines, false));
    std::size_t start = 0;
    int count = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        int t = -1;
        int i = -1;
        // Room for the seven characters that %7s may store plus the terminating zero; the scan
        // only needs to see that a payload starts there.
        char tail[8] = {};
        // NOLINTNEXTLINE(cert-err34-c): the whole line is compared just below.
        ASSERT_EQ(std::sscanf(line.c_str(), "1:2:3 worker %d line %d %7s", &t, &i, tail), 3) << line;
        // Must be fatal, because t and i index the table of flags below.
        ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << line;
        EXPECT_EQ(line, "1:2:3 worker " + std::to_string(t) + " line " + std::to_string(i) + " " + payload);
        EXPECT_FALSE(seen[t][i]);
        seen[t][i] = true;
        ++count;
        start = end + 2;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

// Keeps the nine read, write and execute bits and drops setuid, setgid and sticky. A link is
// followed to its target.
unsigned Mode(const fs::path& path) {
    return static_cast<unsigned>(fs::status(path).permissions()) & 0777u;
}

TEST_F(TraceLogTest, FoldersItMakesAndFilesItStartsAreForTheOwnerOnly) {
    struct Case {
        const char* what;
        // Empty means the folder does not exist and the logger has to make it.
        std::optional<unsigned> lobbyBefore; // the lobby folder as it was before the first line
        unsigned lobbyAfter;
        unsigned file;
    };
    // The file's mode goes with the folder's: 0700 gives a 0600 file and 0755 gives 0644. A folder
    // that already exists keeps its mode.
    for (const Case c :
         {Case{"made by the logger", std::nullopt, 0700, 0600},
          Case{"shared by whoever made it", 0755, 0755, 0644}, Case{"private already", 0700, 0700, 0600}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_.Path() / "kqDebugTraceLog");
        WriteSwitch("[app settings]\r\nLogtype=1\r\n");
        if (c.lobbyBefore) {
            fs::create_directory(Lobby());
            // Set explicitly because the mode that create_directory gives depends on the process
            // umask.
            fs::permissions(Lobby(), static_cast<fs::perms>(*c.lobbyBefore));
        }
        CTraceLogger logger(FixedClock(At(2011, 6, 7, 1, 2, 3)));
        logger.Log("CLoginDlg user %s", "erin");
        EXPECT_EQ(Mode(Lobby()), c.lobbyAfter);
        EXPECT_EQ(Mode(Daily("2011Y6M7D.log")), c.file);
        EXPECT_EQ(ReadAll(Daily("2011Y6M7D.log")), "1:2:3 CLoginDlg user erin\r\n");
    }
}

TEST_F(TraceLogTest, ALogFolderThatCannotBeWrittenAtTheDriveRootMovesToTheUsersStateFolder) {
    // A file where the log folder should be: nobody can write the folder there, not even root.
    std::ofstream(folder_.Path() / "kqDebugTraceLog") << "not a folder";
    const fs::path home = folder_.Path() / "home";
    const fs::path state = folder_.Path() / "state";
    struct Case {
        const char* what;
        const char* xdgStateHome;
        fs::path expectedRoot;
    };
    // An absolute XDG_STATE_HOME is used as it stands; a relative one counts as unset, and both of
    // those cases end in .local/state under HOME.
    for (const Case& c :
         {Case{"XDG_STATE_HOME", state.c_str(), state / "vestibar"},
          Case{"no XDG_STATE_HOME", nullptr, home / ".local" / "state" / "vestibar"},
          Case{"a relative XDG_STATE_HOME", "state", home / ".local" / "state" / "vestibar"}}) {
        SCOPED_TRACE(c.what);
        platform::testing::EnvOverride homeVariable("HOME", home.c_str());
        platform::testing::EnvOverride stateVariable("XDG_STATE_HOME", c.xdgStateHome);
        const std::string root = c.expectedRoot.string() + "/";
        EXPECT_EQ(CTraceLogger::LogRoot(), root);
        EXPECT_EQ(CTraceLogger::SwitchFilePath(), root + "kqDebugTraceLog\\log.ini");
        EXPECT_EQ(CTraceLogger::DailyFolder(), root + "kqDebugTraceLog\\lobby\\");

        {
            CTraceLogger off(FixedClock(At(2011, 6, 7, 1, 2, 3)));
            off.Log("nothing");
            EXPECT_FALSE(fs::exists(c.expectedRoot)) << "no switch file, no folder";
        }
        // Only the folder for the switch is made here, so the daily folder checked for 0700 below
        // is the logger's own work.
        fs::create_directories(c.expectedRoot / "kqDebugTraceLog");
        std::ofstream(c.expectedRoot / "kqDebugTraceLog" / "log.ini") << "[app settings]\r\nLogtype=1\r\n";
        CTraceLogger logger(FixedClock(At(2011, 6, 7, 1, 2, 3)));
        logger.Log("moved");
        const fs::path daily = c.expectedRoot / "kqDebugTraceLog" / "lobby" / "2011Y6M7D.log";
        EXPECT_EQ(ReadAll(daily), "1:2:3 moved\r\n");
        EXPECT_EQ(Mode(daily.parent_path()), 0700u);
        // The last two cases share one expected root, and the check that no folder appears without
        // a switch file needs it gone again.
        fs::remove_all(c.expectedRoot);
    }
}

// A log folder at the drive root that is not the player's own is not used: the switch in it is not read
// and nothing is written below it; the player's state folder takes its place.
TEST_F(TraceLogTest, ALogFolderThatIsNotThePlayersOwnIsPassedOverForTheStateFolder) {
    const fs::path home = folder_.Path() / "home";
    const fs::path state = folder_.Path() / "state";
    platform::testing::EnvOverride homeVariable("HOME", home.c_str());
    platform::testing::EnvOverride stateVariable("XDG_STATE_HOME", state.c_str());
    const fs::path shared = folder_.Path() / "kqDebugTraceLog";
    const fs::path elsewhere = folder_.Path() / "elsewhere";
    // Giving a folder to another user takes root, so the ownership case is skipped for ordinary
    // users.
    const bool superuser = ::geteuid() == 0;
    struct Case {
        const char* what;
        std::function<bool()> prepare; // false: cannot be made by this user
    };
    const Case cases[] = {
        {"writable by its group", [&] { return ::chmod(shared.c_str(), 0770) == 0; }},
        {"writable by everyone", [&] { return ::chmod(shared.c_str(), 0777) == 0; }},
        {"writable by everyone, sticky", [&] { return ::chmod(shared.c_str(), 01777) == 0; }},
        {"owned by another user", [&] { return superuser && ::chown(shared.c_str(), 65534, 65534) == 0; }},
        {"its daily folder writable by everyone",
         [&] {
             // chmod is applied after creation since the umask could take away the write bits that
             // this case depends on.
             return fs::create_directory(shared / "lobby") && ::chmod((shared / "lobby").c_str(), 0777) == 0;
         }},
        {"its daily folder a link",
         [&] {
             fs::create_directories(elsewhere);
             fs::create_directory_symlink(elsewhere, shared / "lobby");
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh folder with its switch on; prepare then spoils it, so it
        // has to run after WriteSwitch.
        fs::remove_all(shared);
        fs::remove_all(elsewhere);
        fs::remove_all(state);
        WriteSwitch("[app settings]\r\nLogtype=1\r\n");
        if (!c.prepare()) {
            std::printf("skipped: %s needs the superuser\n", c.what);
            continue;
        }
        const std::string root = (state / "vestibar").string() + "/";
        EXPECT_EQ(CTraceLogger::LogRoot(), root);
        {
            // The shared switch says 1 but the state folder has none yet, so this logger must be
            // off. A line in either place would mean the shared switch had been read.
            CTraceLogger off(FixedClock(At(2011, 6, 7, 1, 2, 3)));
            off.Log("the other user's switch is not read");
        }
        EXPECT_FALSE(fs::exists(state / "vestibar" / "kqDebugTraceLog" / "lobby"));
        EXPECT_FALSE(fs::exists(shared / "lobby" / "2011Y6M7D.log"));
        // The folder exists only in the link case, where it must stay empty: nothing may arrive
        // through the link.
        EXPECT_TRUE(!fs::exists(elsewhere) || fs::is_empty(elsewhere));
        // With a switch of its own the state folder takes the lines, although the shared folder is
        // still there with its switch on.
        fs::create_directories(state / "vestibar" / "kqDebugTraceLog");
        std::ofstream(state / "vestibar" / "kqDebugTraceLog" / "log.ini")
            << "[app settings]\r\nLogtype=1\r\n";
        CTraceLogger logger(FixedClock(At(2011, 6, 7, 1, 2, 3)));
        logger.Log("kept");
        EXPECT_EQ(ReadAll(state / "vestibar" / "kqDebugTraceLog" / "lobby" / "2011Y6M7D.log"),
                  "1:2:3 kept\r\n");
        EXPECT_FALSE(fs::exists(shared / "lobby" / "2011Y6M7D.log"));
    }
}

// Links and other files in the player's own daily folder are never written through.
TEST_F(TraceLogTest, TheDailyFileIsNeverALinkOrAnythingButARegularFile) {
    WriteSwitch("[app settings]\r\nLogtype=1\r\n");
    fs::create_directories(Lobby());
    const fs::path victim = folder_.Path() / "bashrc";
    std::ofstream(victim) << "the player's own file\n";
    fs::create_symlink(victim, Daily("2011Y6M7D.log"));
    ASSERT_EQ(::mkfifo(Daily("2011Y6M8D.log").c_str(), 0600), 0);
    // Opening this dangling link to create a file would make its target, so the target's absence
    // at the end shows that the link was not followed.
    fs::create_symlink(folder_.Path() / "missing", Daily("2011Y6M9D.log"));
    // The day selects the obstacle through the file name: 7 is the link to an existing file, 8 the
    // FIFO, 9 the dangling link.
    for (const int day : {7, 8, 9}) {
        CTraceLogger logger(FixedClock(At(2011, 6, day, 1, 2, 3)));
        logger.Log("not through a link"); // a FIFO without a reader must not hold the line up
    }
    EXPECT_EQ(ReadAll(victim), "the player's own file\n");
    EXPECT_FALSE(fs::exists(folder_.Path() / "missing"));
}

} // namespace
} // namespace app
