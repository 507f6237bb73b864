#include "platform/Process.h"

#include "platform/FileSystem.h"
#include "platform/NamedEvent.h"
#include "platform/ProcessCounter.h"
#include "platform/SharedMemory.h"
#include "tests/platform/ScratchFolder.h"
#include "tests/platform/UniqueName.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::UniqueName;
using Args = std::vector<std::string>;

// The helper has to be built into the same folder as the tests.
const std::string kHelper = std::string(VESTIBAR_TEST_BIN_DIR) + "/platform_test_helper";

TEST(SplitCommandLineTest, WindowsRules) {
    // Two lines traced, without the C++ escapes. In p "a""b c" the pair gives a quote mark and
    // closes the quoted part, so b is outside and the blank ends the argument: a"b, then c. In p
    // "a"""b c" the third quote opens a new quoted part, so the blank stays: a"b c.
    const struct {
        const char* line;
        Args args;
    } cases[] = {
        {"", {}},
        {"prog", {"prog"}},
        {"prog a  b\tc ", {"prog", "a", "b", "c"}},
        // The program name: quotes run to the next quote, backslashes are literal, no blank needed after.
        {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
        {"\"pro\"g a", {"pro", "g", "a"}},
        {"C:\\dir\\\"x a", {"C:\\dir\\\"x", "a"}},
        {"\"unterminated name", {"unterminated name"}},
        {" a", {"", "a"}},
        // Quotes group and vanish.
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"p \"\" x", {"p", "", "x"}},
        {"p \"open end", {"p", "open end"}},
        // Backslashes: literal unless a quote follows; 2n give n and a quote mark, 2n+1 give n and a literal
        // quote.
        {"p a\\b c\\\\d", {"p", "a\\b", "c\\\\d"}},
        {"p \"a\\\\\" b", {"p", "a\\", "b"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p \\\"a b\\\"", {"p", "\"a", "b\""}},
        {"p \"C:\\dir\\\\\"", {"p", "C:\\dir\\"}},
        // "" inside quotes is a literal quote and ends the quoted part.
        {"p \"a\"\"b c\"", {"p", "a\"b", "c"}},
        {"p \"\"\"a b\"", {"p", "\"a", "b"}},
        {"p \"a\"\"\"b c\"", {"p", "a\"b c"}},
        // Tabs separate like blanks and stay inside quotes.
        {"p\t\"a\tb\"\tc", {"p", "a\tb", "c"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << "[" << c.line << "]";
    }
}

TEST(ProcessTest, ExitCodeOfTheChildIsReported) {
    // 255 is the largest code that an exit status carries on Unix, which keeps 8 bits.
    for (const int code : {0, 3, 255}) {
        auto process = Process::Spawn({kHelper, "exit", std::to_string(code)});
        ASSERT_TRUE(process);
        EXPECT_GT(process->Pid(), 0);
        EXPECT_TRUE(process->Wait(-1));
        EXPECT_EQ(process->ExitCode(), static_cast<std::uint32_t>(code));
        // The code stays readable after the child has been reaped.
        EXPECT_TRUE(process->Wait(0));
        EXPECT_EQ(process->ExitCode(), static_cast<std::uint32_t>(code));
    }
}

TEST(ProcessTest, RunningChildReportsStillActiveUntilItEnds) {
    const std::string name = UniqueName("event");
    NamedEvent release;
    // The event must exist before the child starts, since the helper opens it at once and ends
    // with 105 if it cannot.
    ASSERT_TRUE(release.Create(name));
    auto process = Process::Spawn({kHelper, "wait", name, "9"});
    ASSERT_TRUE(process);
    // The child cannot end before the signal, so these checks hold however fast or slow it starts.
    EXPECT_EQ(process->ExitCode(), kStillActive);
    EXPECT_FALSE(process->Wait(0));
    // A wait that runs out must leave the child and its state as they were.
    EXPECT_FALSE(process->Wait(50));
    EXPECT_EQ(process->ExitCode(), kStillActive);

    ASSERT_TRUE(release.Signal());
    // The limit only keeps a stuck child from blocking the whole run.
    EXPECT_TRUE(process->Wait(60000));
    EXPECT_EQ(process->ExitCode(), 9U);
}

TEST(ProcessTest, KilledChildReportsTheSignal) {
    const std::string name = UniqueName("event");
    NamedEvent never;
    // This event is not signalled, so the child can end only by the kill.
    ASSERT_TRUE(never.Create(name));
    auto process = Process::Spawn({kHelper, "wait", name, "0"});
    ASSERT_TRUE(process);
    EXPECT_TRUE(process->Kill());
    EXPECT_TRUE(process->Wait(-1));
    // SIGKILL is 9, so the code is 137, in the way shells report a signal.
    EXPECT_EQ(process->ExitCode(), 128U + SIGKILL);
    // Once the child has been reaped the kernel may give its number to another process, so a
    // second Kill must not send anything.
    EXPECT_FALSE(process->Kill());
}

TEST(ProcessTest, CommandLineArgumentsAndWorkingFolderReachTheChild) {
    ScratchFolder dir;
    const std::string report = dir / "report.txt";
    fs::create_directory(dir / "work here");
    // The working folder is given in the program's own form.
    std::string workingFolder = (dir / "work here");
    std::replace(workingFolder.begin(), workingFolder.end(), '/', '\\');

    // After the C++ escapes the tail reads: "two words" a\\\"b "" ;$(x). Three backslashes before
    // a quote give one backslash and a literal quote, so the third argument of the report is a\"b
    // in the file, and "" arrives as an empty line.
    const std::string line =
        "\"" + kHelper + "\" report \"" + report + "\" \"two words\" a\\\\\\\"b \"\" ;$(x)";
    auto process = Process::SpawnCommandLine(line, workingFolder);
    ASSERT_TRUE(process);
    ASSERT_TRUE(process->Wait(-1));
    ASSERT_EQ(process->ExitCode(), 0U);
    // No shell saw the line: "$(x)" and ";" arrive as written.
    EXPECT_EQ(ReadWholeFile(report),
              fs::canonical(dir / "work here").string() + "\ntwo words\na\\\"b\n\n;$(x)\n");
}

// Whatever this process holds open, and however it was opened, a child holds standard input, output and
// error only.
TEST(ProcessTest, TheChildHoldsOnlyStandardInputOutputAndError) {
    ScratchFolder dir;
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeEnds), 0); // inheritable, as a library might leave them
    const int file = ::open((dir / "open.txt").c_str(), O_CREAT | O_RDWR, 0600);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const int high = ::fcntl(file, F_DUPFD, 200);
    ASSERT_GE(file, 0);
    ASSERT_GE(socket, 0);
    ASSERT_GE(high, 200);
    const std::string report = dir / "descriptors.txt";
    auto process = Process::Spawn({kHelper, "descriptors", report});
    ASSERT_TRUE(process);
    ASSERT_TRUE(process->Wait(-1));
    EXPECT_EQ(process->ExitCode(), 0U);
    EXPECT_EQ(ReadWholeFile(report), "0\n1\n2\n");
    for (const int fd : {pipeEnds[0], pipeEnds[1], file, socket, high}) {
        ::close(fd);
    }
}

TEST(ProcessTest, RelativeProgramPathIsTakenFromTheCallersFolder) {
    ScratchFolder dir;
    const std::string report = dir / "report.txt";
    const fs::path old = fs::current_path();
    // The helper exists under this relative path in the build folder but not in the child's
    // working folder, so the start succeeds only if the path is resolved from here.
    fs::current_path(VESTIBAR_TEST_BIN_DIR);
    auto process = Process::Spawn({"./platform_test_helper", "report", report}, dir.Path().string());
    // Put back before the assertions: a failed ASSERT leaves the test at once, and later tests
    // would run in the wrong folder.
    fs::current_path(old);
    ASSERT_TRUE(process);
    ASSERT_TRUE(process->Wait(-1));
    EXPECT_EQ(process->ExitCode(), 0U);
}

TEST(ProcessTest, SpawnFailures) {
    ScratchFolder dir;
    int error = 0;
    // A program that cannot be started must show as an empty result with the reason, not as a
    // child that ends with some code.
    EXPECT_FALSE(Process::Spawn({dir / "missing-program"}, {}, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(Process::Spawn({}, {}, &error));
    EXPECT_EQ(error, EINVAL);
    // An empty line splits into no arguments, so the error is the same as for an empty list.
    EXPECT_FALSE(Process::SpawnCommandLine("", {}, &error));
    EXPECT_EQ(error, EINVAL);
    // The program exists here; ENOENT stands for the missing working folder.
    EXPECT_FALSE(Process::Spawn({kHelper, "exit", "0"}, dir / "missing-folder", &error));
    EXPECT_EQ(error, ENOENT);
    // A name without "/" is looked up in PATH.
    EXPECT_FALSE(Process::Spawn({"vestibar-no-such-program"}, {}, &error));
    EXPECT_EQ(error, ENOENT);
}

TEST(ProcessTest, TerminateEndsAtOnceWithoutDestructors) {
    ScratchFolder dir;
    const std::string marker = dir / "marker";
    // The helper sets the path of a global object whose destructor writes the marker file. An
    // ordinary exit would run that destructor; the missing file shows that it did not.
    auto process = Process::Spawn({kHelper, "terminate", marker, "7"});
    ASSERT_TRUE(process);
    ASSERT_TRUE(process->Wait(-1));
    EXPECT_EQ(process->ExitCode(), 7U);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(ProcessTest, CurrentProcessIdIsTheOneTheKernelGives) {
    // /proc/self is a link whose text is the number of the process that reads it.
    EXPECT_EQ(std::to_string(CurrentProcessId()), fs::read_symlink("/proc/self").string());
}

TEST(ProcessTest, ShellOpenRefusesWhatTheOpenerWouldReadAsAnOption) {
    EXPECT_FALSE(ShellOpen(""));
    EXPECT_FALSE(ShellOpen("--help"));
}

// The named objects as another process sees them: it opens them by name, writes and signals.
TEST(CrossProcessTest, SecondProcessWritesTheBlockAndSignalsTheEvent) {
    const std::string blockName = UniqueName("shm");
    const std::string eventName = UniqueName("event");
    SharedMemoryBlock block;
    ASSERT_TRUE(block.Create(blockName, 255));
    NamedEvent event;
    ASSERT_TRUE(event.Create(eventName));

    // The helper copies the 11 characters without a NUL and refuses text that fills the block. The
    // string comparison below relies on the rest of a new block being zero.
    auto writer = Process::Spawn({kHelper, "shm-write", blockName, "255", "exittype=2;"});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->Wait(-1));
    ASSERT_EQ(writer->ExitCode(), 0U);
    auto view = block.Map();
    EXPECT_STREQ(reinterpret_cast<const char*>(view.Bytes().data()), "exittype=2;");

    auto signaller = Process::Spawn({kHelper, "signal", eventName});
    ASSERT_TRUE(signaller);
    // The signal may come before this wait starts, as the event keeps it. The poll at the end
    // shows that exactly one was sent.
    EXPECT_EQ(event.Wait(60000), NamedEvent::WaitResult::Signalled);
    ASSERT_TRUE(signaller->Wait(-1));
    EXPECT_EQ(signaller->ExitCode(), 0U);
    EXPECT_EQ(event.Wait(0), NamedEvent::WaitResult::TimedOut);
}

TEST(CrossProcessTest, ObjectsAreGoneForOthersOnceTheCreatorCloses) {
    const std::string blockName = UniqueName("shm");
    const std::string eventName = UniqueName("event");
    {
        // Both objects are destroyed at the end of this block, before the children start, and
        // their names must go with them.
        SharedMemoryBlock block;
        ASSERT_TRUE(block.Create(blockName, 16));
        NamedEvent event;
        ASSERT_TRUE(event.Create(eventName));
    }
    auto writer = Process::Spawn({kHelper, "shm-write", blockName, "16", "x"});
    auto signaller = Process::Spawn({kHelper, "signal", eventName});
    ASSERT_TRUE(writer && signaller);
    ASSERT_TRUE(writer->Wait(-1) && signaller->Wait(-1));
    // 102 is the helper's code for a block that it cannot open, and 104 the one for an event that
    // it cannot open or signal.
    EXPECT_EQ(writer->ExitCode(), 102U);
    EXPECT_EQ(signaller->ExitCode(), 104U);
}

TEST(CrossProcessTest, CounterCountsTheCopiesOfOtherProcessesWhileTheyRun) {
    ScratchFolder dir;
    const std::string program = dir / "program";
    std::ofstream(program) << "x";
    ProcessCounter counter(program);
    ASSERT_TRUE(counter.IsValid());
    EXPECT_EQ(counter.Value(), 1);
    // Each helper sees this copy and itself; once it has ended it is counted no more.
    for (int round = 0; round < 2; ++round) {
        auto other = Process::Spawn({kHelper, "count", program});
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->Wait(-1));
        EXPECT_EQ(other->ExitCode(), 2U);
    }
    EXPECT_EQ(counter.Value(), 1);
}

// A copy that vanished without its destructors leaves the object of its program file behind; the next
// last copy of any program file of the user removes it, unless a copy of that file still runs.
TEST(CrossProcessTest, ALastCopyRemovesTheObjectsOfCopiesThatVanished) {
    ScratchFolder dir;
    const std::string vanished = dir / "vanished";
    const std::string running = dir / "running";
    const std::string mine = dir / "mine";
    for (const std::string& program : {vanished, running, mine}) {
        std::ofstream(program) << program;
    }
    std::string vanishedObject;
    {
        const ProcessCounter probe(vanished);
        vanishedObject = "/dev/shm" + probe.Name();
    }
    auto other = Process::Spawn({kHelper, "count-vanish", vanished});
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->Wait(-1));
    ASSERT_EQ(other->ExitCode(), 0U);
    ASSERT_TRUE(fs::exists(vanishedObject));
    ProcessCounter stillRunning(running);
    const std::string runningObject = "/dev/shm" + stillRunning.Name();

    ProcessCounter last(mine);
    EXPECT_EQ(last.Leave(), 0);

    EXPECT_FALSE(fs::exists(vanishedObject));
    EXPECT_TRUE(fs::exists(runningObject));
    EXPECT_EQ(stillRunning.Value(), 1);
}

} // namespace
} // namespace platform
