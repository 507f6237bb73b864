#include "tools/renovex/Renovex.h"

#include "app/Settings.h"
#include "platform/Process.h"
#include "platform/ProfileIni.h"
#include "platform/Text.h"
#include "tests/platform/ScratchFolder.h"
#include "update/RestartHandoff.h"
#include "update/SignedVersionFile.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The build has to define this macro as a string literal. The folder must hold restarted_client,
// and the code adds the slash itself.
const std::string kBinDir = VESTIBAR_TEST_BIN_DIR;

// Reads in binary, so program files compare byte for byte. A file that can't be opened gives an
// empty string rather than an error.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next step reads it.
    std::ofstream(path, std::ios::binary) << text;
}

bool WaitForFile(const fs::path& path) {
    // 500 rounds of 10 ms, so it gives up after about five seconds.
    for (int i = 0; i < 500 && !fs::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(path);
}

class Messages final : public renovex::IMessageSink {
public:
    // Copies the text, as the view may not outlive the call.
    void Show(std::string_view text) override { shown.emplace_back(text); }
    std::vector<std::string> shown;
};

// An installation with an old program file and the new one the update downloaded beside it.
class RenovexTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_.Path() / "my client");
        WriteFile(source_, "old program");
        fs::copy_file(kBinDir + "/restarted_client", backup_);
        // As the update leaves it: writable by its owner only.
        fs::permissions(backup_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        digest_ = update::BytesDigest(ReadFile(backup_));
    }

    std::string WriteHandoff(int pid, const std::string& source, const std::string& rename,
                             std::optional<std::string> digest = std::nullopt) {
        const std::string handoff = folder_ / "TI1234.tmp";
        const std::u16string file = platform::Utf8ToWide(handoff);
        platform::WritePrivateProfileString(u"RestartSetting", u"ProcessId",
                                            platform::Utf8ToWide(std::to_string(pid)), file);
        platform::WritePrivateProfileString(u"RestartSetting", u"SourceFile", platform::Utf8ToWide(source),
                                            file);
        platform::WritePrivateProfileString(u"RestartSetting", u"RenameFile", platform::Utf8ToWide(rename),
                                            file);
        platform::WritePrivateProfileString(u"RestartSetting", u"Sha256",
                                            platform::Utf8ToWide(digest.value_or(digest_)), file);
        return handoff;
    }

    platform::testing::ScratchFolder folder_;
    const fs::path source_ = folder_.Path() / "my client" / "start";
    const fs::path backup_ = folder_.Path() / "my client" / "start_backup";
    std::string digest_; // of the new program file as the update checked it
};

// The client's own hand-off starts the real restart program, which waits for the client to end, puts the
// new program file in place and starts it in its folder.
TEST_F(RenovexTest, TheClientsHandoffReplacesTheProgramAfterTheClientEndedAndStartsItAgain) {
    std::optional<platform::Process> client = platform::Process::Spawn({"/bin/sleep", "0.5"});
    ASSERT_TRUE(client);
    std::thread reaper([&] { client->Wait(-1); });

    app::ScopedModuleFolder module(kBinDir + "/");
    const update::RestartHandoffResult handoff = update::StartRestartProgram(
        {(folder_.Path() / "temp folder").string(), source_.string(), client->Pid(), digest_});
    ASSERT_EQ(handoff.error, 0u) << handoff.commandLine;

    // Nothing moves while the client still runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ReadFile(source_), "old program");

    ASSERT_TRUE(WaitForFile(source_.string() + ".started"));
    reaper.join();
    EXPECT_EQ(ReadFile(source_), ReadFile(kBinDir + "/restarted_client"));
    EXPECT_FALSE(fs::exists(backup_));
    EXPECT_EQ(ReadFile(source_.string() + ".started"), (folder_.Path() / "my client").string() + "\n");
    ASSERT_TRUE(handoff.process);
    EXPECT_TRUE(const_cast<platform::Process&>(*handoff.process).Wait(5000));
    EXPECT_EQ(const_cast<platform::Process&>(*handoff.process).ExitCode(), 0u);
}

// Hand-offs that do not name the program's own downloaded copy, or whose client never ends, move nothing.
TEST_F(RenovexTest, ABadHandoffOrAClientThatDoesNotEndMovesNothing) {
    // Runs far longer than the whole loop needs, so it is still alive when the last case names it.
    std::optional<platform::Process> running = platform::Process::Spawn({"/bin/sleep", "30"});
    ASSERT_TRUE(running);
    const std::string source = source_.string();
    const std::string other = (folder_.Path() / "elsewhere").string();
    WriteFile(other, "other file");
    struct Case {
        const char* name;
        int pid;
        std::string source;
        std::string rename;
    };
    // Each row spoils a hand-off in one way, by its paths or by its process id.
    const Case cases[] = {
        {"another file as the new program", 1, source, other},
        {"a relative program path", 1, "start", "start_backup"},
        {"no process id", 0, source, source + "_backup"},
        {"the client still runs", running->Pid(), source, source + "_backup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string handoff = WriteHandoff(c.pid, c.source, c.rename);
        Messages messages;
        const std::vector<std::string> args{handoff};
        // The short wait keeps the last case quick: it gives up on the running client after 100
        // ms. Each failure must show exactly one message and leave all three files as they were.
        EXPECT_EQ(renovex::Run(args, messages, {.waitMilliseconds = 100}), renovex::kExitFailed);
        EXPECT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(ReadFile(source_), "old program");
        EXPECT_TRUE(fs::exists(backup_));
        EXPECT_EQ(ReadFile(other), "other file");
    }
    // Ends the sleeper early and waits for it, so that no child process is left behind.
    running->Kill();
    running->Wait(-1);

    Messages messages;
    // No argument at all has its own exit code, distinct from that of a hand-off file that doesn't
    // exist.
    EXPECT_EQ(renovex::Run({}, messages), renovex::kExitParameters);
    const std::vector<std::string> missing{folder_ / "no such file"};
    EXPECT_EQ(renovex::Run(missing, messages), renovex::kExitFailed);
}

// Just before it is put in place the new program file is checked once more: a file another account can
// write, or that is no longer the one the update checked, stays where it is and nothing is started.
TEST_F(RenovexTest, ARefusedReplacementIsNeitherPutInPlaceNorStarted) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::optional<std::string> digest;
        std::string said;
    };
    const fs::path elsewhere = folder_.Path() / "restarted_client";
    const Case cases[] = {
        {"writable by its group",
         [&] { fs::permissions(backup_, fs::perms::group_write, fs::perm_options::add); }, std::nullopt,
         "can be written by other accounts than its owner"},
        {"writable by everyone",
         [&] { fs::permissions(backup_, fs::perms::others_write, fs::perm_options::add); }, std::nullopt,
         "can be written by other accounts than its owner"},
        {"changed after the update checked it",
         [&] { std::ofstream(backup_, std::ios::binary | std::ios::app) << "appended code"; }, std::nullopt,
         "is not the one the update checked"},
        {"a symbolic link to the checked file",
         [&] {
             fs::rename(backup_, elsewhere);
             fs::create_symlink(elsewhere, backup_);
         },
         std::nullopt, "cannot be opened"},
        {"no digest in the hand-off", [] {}, std::string(), "names no digest"},
        {"a digest in capitals", [] {}, std::string(64, 'A'), "names no digest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(backup_);
        fs::remove(elsewhere);
        SetUp();
        c.spoil();
        const std::string before = ReadFile(backup_);
        std::optional<platform::Process> ended = platform::Process::Spawn({"/bin/true"});
        ASSERT_TRUE(ended && ended->Wait(5000));
        const std::string handoff = WriteHandoff(ended->Pid(), source_.string(), backup_.string(), c.digest);
        Messages messages;
        const std::vector<std::string> args{handoff};
        EXPECT_EQ(renovex::Run(args, messages, {.waitMilliseconds = 100}), renovex::kExitFailed);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_NE(messages.shown.front().find(c.said), std::string::npos) << messages.shown.front();
        EXPECT_EQ(ReadFile(source_), "old program");
        EXPECT_EQ(ReadFile(backup_), before);
        EXPECT_FALSE(fs::exists(source_.string() + ".started"));
        fs::remove(source_);
        WriteFile(source_, "old program");
    }
}

// The client passes the hand-off path unquoted: a temporary folder with a blank splits it into two
// arguments, which name the file again when joined.
TEST_F(RenovexTest, AnUnquotedHandoffPathWithABlankIsJoinedAgain) {
    fs::create_directories(folder_.Path() / "temp folder");
    std::optional<platform::Process> ended = platform::Process::Spawn({"/bin/true"});
    // Once this wait succeeds the process is gone, so Run has nothing to wait for and 100 ms are
    // plenty.
    ASSERT_TRUE(ended && ended->Wait(5000));
    const std::string handoff = WriteHandoff(ended->Pid(), source_.string(), backup_.string());
    const fs::path spaced = folder_.Path() / "temp folder" / "TI1.tmp";
    // WriteHandoff uses a fixed path, so the finished file is moved into the folder with the
    // blank.
    fs::rename(handoff, spaced);
    const std::string text = spaced.string();
    const std::size_t blank = text.find(' ');
    ASSERT_NE(blank, std::string::npos);
    Messages messages;
    // Splits at the first blank and drops it, as a command line would: one part ends in "temp",
    // the other starts with "folder", provided the scratch path has no blank of its own. Run has
    // to put the blank back to find the file.
    const std::vector<std::string> args{text.substr(0, blank), text.substr(blank + 1)};
    EXPECT_EQ(renovex::Run(args, messages, {.waitMilliseconds = 100}), renovex::kExitOk);
    EXPECT_TRUE(WaitForFile(source_.string() + ".started"));
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(messages.shown.empty()) << messages.shown.front();
}

} // namespace
