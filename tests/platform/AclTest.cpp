/*
 * Checks that replacing a folder's access lists leaves just the owner and the given groups, that
 * new files and folders inherit this, and that failed calls change nothing. SetUp finds a folder
 * where setfacl can grant user 65534 access, so an old entry that survives a replacement is
 * visible; where no such folder exists the tests are skipped. Entries reads the lists back as text
 * lines through getfacl, and the tests compare those.
 */
#include "platform/Acl.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tests/platform/ScratchFolder.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

// The acl tools (setfacl, getfacl) prepare and inspect the lists, so the test does not read them back
// through the library it tests.
int RunTool(const std::vector<std::string>& argv) {
    // A tool that cannot be started or waited for gives -1, which callers treat like any other
    // non-zero exit code. In SetUp this leads to the next folder or to the skip.
    auto process = Process::Spawn(argv);
    if (!process || !process->Wait(-1)) {
        return -1;
    }
    return static_cast<int>(process->ExitCode());
}

// Keeps spaces and $ literal in the shell command; the path itself must not contain a single
// quote.
std::string Quote(const std::string& path) {
    return "'" + path + "'";
}

// The entries of a file's lists in numeric form, without the header and without "#effective" notes.
std::vector<std::string> Entries(const std::string& path, const std::string& scratch) {
    // The redirection is what needs the shell. The scratch names in use put this file beside the
    // tested folder, not inside it, so it takes no part in the inheritance being tested.
    const std::string out = scratch + ".facl";
    if (RunTool({"/bin/sh", "-c", "getfacl -cnpE " + Quote(path) + " > " + Quote(out)}) != 0) {
        return {"getfacl failed"};
    }
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(out).value_or(""));
    for (std::string line; std::getline(in, line);) {
        // getfacl ends its listing with an empty line, which would upset the comparison of whole
        // lists.
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    RemoveFile(out);
    return lines;
}

// A folder on a file system with access lists: the build tree first, then the temporary folder.
class AclTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const fs::path& base : {dir_.Path(), fs::path(TempFolder())}) {
            // The process id keeps test processes that run at the same time in separate folders.
            const fs::path candidate = base / ("acl-" + std::to_string(CurrentProcessId()));
            fs::create_directories(candidate);
            // One call both proves that the file system supports access lists and plants the
            // entries that a replacement has to remove.
            if (RunTool({"setfacl", "-m", "u:65534:rwx,d:u:65534:rwx", candidate.string()}) == 0) {
                folder_ = candidate.string();
                return;
            }
            fs::remove_all(candidate);
        }
        GTEST_SKIP() << "no file system here supports access lists (tried " << dir_.Path() << " and "
                     << TempFolder() << ")";
    }
    void TearDown() override {
        // folder_ is still empty when SetUp skipped the test, and then there is nothing to remove.
        if (!folder_.empty()) {
            fs::remove_all(folder_);
        }
    }

    testing::ScratchFolder dir_;
    std::string folder_;
};

TEST_F(AclTest, ListsAreReplacedAndInheritedByNewFilesAndFolders) {
    // The owner's entry comes first, so index 1 is the planted user. Without this check its
    // absence later would prove nothing.
    ASSERT_EQ(Entries(folder_, folder_)[1], "user:65534:rwx");
    // Unsorted and with 4243 twice on purpose: the expected lists hold each group once, in
    // ascending order.
    const std::uint32_t groups[] = {4243, 4242, 4243};
    int error = -1;
    ASSERT_TRUE(ReplaceFolderAccess(folder_, groups, &error));
    EXPECT_EQ(error, 0);

    // The named user's earlier entries are gone; exactly the given groups have access.
    const std::vector<std::string> expected{
        "user::rwx",
        "group::---",
        "group:4242:rwx",
        "group:4243:rwx",
        "mask::rwx",
        "other::---",
        "default:user::rwx",
        "default:group::---",
        "default:group:4242:rwx",
        "default:group:4243:rwx",
        "default:mask::rwx",
        "default:other::---",
    };
    EXPECT_EQ(Entries(folder_, folder_ + "-out"), expected);

    const std::string file = folder_ + "/new.txt";
    ASSERT_TRUE(OpenOrCreate(file, true));
    // The mode a file is created with narrows its owner and mask entries, so single entries are
    // looked up instead of comparing the whole list.
    const auto fileEntries = Entries(file, folder_ + "-out");
    for (const char* entry : {"group:4242:rwx", "group:4243:rwx", "group::---", "other::---"}) {
        EXPECT_NE(std::find(fileEntries.begin(), fileEntries.end(), entry), fileEntries.end()) << entry;
    }
    EXPECT_EQ(std::count_if(fileEntries.begin(), fileEntries.end(),
                            [](const std::string& e) { return e.rfind("user:65534", 0) == 0; }),
              0);

    ASSERT_EQ(CreateFolder(folder_ + "/sub"), CreateFolderResult::Created);
    // A new folder takes its parent's default list both as its access list and as its own default
    // list, hence the same twelve lines.
    EXPECT_EQ(Entries(folder_ + "/sub", folder_ + "-out"), expected);
}

TEST_F(AclTest, ProgramPathsAreAcceptedAndNoGroupsLeavesOnlyTheOwner) {
    std::string programPath = folder_;
    std::replace(programPath.begin(), programPath.end(), '/', '\\');
    ASSERT_TRUE(ReplaceFolderAccess(programPath, {}));
    EXPECT_EQ(
        Entries(folder_, folder_ + "-out"),
        (std::vector<std::string>{"user::rwx", "group::---", "mask::rwx", "other::---", "default:user::rwx",
                                  "default:group::---", "default:mask::rwx", "default:other::---"}));
}

TEST_F(AclTest, FailuresLeaveTheListsAsTheyWere) {
    const std::uint32_t groups[] = {4242};
    // Starts at 0 so that ENOENT can only come from the call; the success test starts at -1 for
    // the same reason.
    int error = 0;
    EXPECT_FALSE(ReplaceFolderAccess(folder_ + "/missing", groups, &error));
    EXPECT_EQ(error, ENOENT);

    // A file has no default list; it must keep its access list untouched.
    const std::string file = folder_ + "/file";
    ASSERT_TRUE(OpenOrCreate(file, true));
    // Gives the file an entry that a half-done replacement would lose, for example if the access
    // list were written before the default list is refused.
    ASSERT_EQ(RunTool({"setfacl", "-m", "u:65534:r", file}), 0);
    const auto before = Entries(file, folder_ + "-out");
    EXPECT_FALSE(ReplaceFolderAccess(file, groups, &error));
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_EQ(Entries(file, folder_ + "-out"), before);
}

} // namespace
} // namespace platform
