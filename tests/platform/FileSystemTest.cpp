/*
 * Checks the path helpers and file functions of the platform layer against a real file system,
 * mostly with std::filesystem as the independent witness of what ended up on disk. Each
 * FileSystemTest case works below a ScratchFolder of its own, builds its starting state there,
 * calls the function and then looks at contents, permission bits and folder listings. Failing
 * calls hand back their reason through a std::error_code, compared with errno values; one such
 * variable often serves several calls, so its value is checked right after the call that set it.
 * ASSERT is used where later lines would dereference or depend on the result.
 */
#include "platform/FileSystem.h"

#include "platform/Paths.h"
#include "tests/platform/EnvOverride.h"
#include "tests/platform/HeldFifo.h"
#include "tests/platform/ScratchFolder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::EnvOverride;
using testing::HeldFifo;
using testing::ScratchFolder;

// Prepares files without going through WriteWholeFile, so the setup does not lean on a function
// under test. The stream closes on return, so the bytes can be read by the next statement. An
// existing file is truncated in place and keeps its mode; a failure is not reported here and shows
// only in later expectations.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

TEST(PathsTest, NativePathTurnsEveryBackslashIntoSlash) {
    // The leading pair of backslashes must come out as two slashes: separators are swapped one for
    // one, never merged.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"res\\xml\\set.xml", "res/xml/set.xml"},
        {"\\\\lead\\", "//lead/"},
        {"a/b\\c", "a/b/c"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NativePath(c.in), c.out) << c.in;
    }
}

TEST(PathsTest, ExecutableFolderIsTheTestProgramsFolderWithTrailingSlash) {
    const std::string folder = ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // Both sides are made canonical because the same folder may be spelled differently, through a
    // symbolic link or with a trailing slash.
    EXPECT_EQ(fs::canonical(folder), fs::canonical(VESTIBAR_TEST_BIN_DIR));
    // Holds only while the test binary is named platform_tests.
    EXPECT_EQ(ExecutablePath(), folder + "platform_tests");
}

TEST(PathsTest, TempFolderFollowsTmpdir) {
    // An empty TMPDIR counts like an unset one, and both give /tmp. The first folder need not
    // exist: the value is expected back as it stands, with no slash added.
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {{"/var/spool/x", "/var/spool/x"}, {"", "/tmp"}, {nullptr, "/tmp"}};
    for (const auto& c : cases) {
        // Lives for one pass only, so the old TMPDIR is back before the next pass saves and
        // changes it.
        EnvOverride env("TMPDIR", c.value);
        EXPECT_EQ(TempFolder(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(FileSystemTest, AttributesOfFileFolderAndMissingEntry) {
    ScratchFolder dir;
    WriteFile(dir / "f.txt", "x");

    const auto file = GetFileAttributes(dir / "f.txt");
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->isDirectory);
    EXPECT_FALSE(file->readOnly);

    const auto folder = GetFileAttributes(dir.Path().string());
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->isDirectory);

    std::error_code error;
    EXPECT_FALSE(GetFileAttributes(dir / "missing", &error));
    EXPECT_EQ(error.value(), ENOENT);
}

TEST(FileSystemTest, ReadOnlyIsTheOwnerWriteBitAndOtherBitsStay) {
    ScratchFolder dir;
    const std::string path = dir / "f.txt";
    WriteFile(path, "x");
    // Mode 0624. Making it read-only must clear just the owner's write bit, giving 0424, and
    // making it writable again must restore 0624. Group write stays set throughout, so readOnly
    // cannot mean that nobody may write.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write |
                              fs::perms::others_read);

    ASSERT_TRUE(SetReadOnly(path, true));
    EXPECT_TRUE(GetFileAttributes(path)->readOnly);
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::group_write | fs::perms::others_read);

    ASSERT_TRUE(SetReadOnly(path, false));
    EXPECT_FALSE(GetFileAttributes(path)->readOnly);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_write | fs::perms::others_read);

    std::error_code error;
    EXPECT_FALSE(SetReadOnly(dir / "missing", true, &error));
    EXPECT_EQ(error.value(), ENOENT);
}

TEST(FileSystemTest, CreateFolderReportsCreatedExistingAndFailed) {
    ScratchFolder dir;
    // The program's own separator is accepted.
    const std::string level = dir.Path().string() + "\\new";
    EXPECT_EQ(CreateFolder(level), CreateFolderResult::Created);
    EXPECT_TRUE(fs::is_directory(dir / "new"));
    EXPECT_EQ(CreateFolder(level), CreateFolderResult::AlreadyExists);

    std::error_code error;
    // Only the last level of a path is created. With "no" missing the call fails, and no part of
    // the chain may be left behind.
    EXPECT_EQ(CreateFolder(dir / "no/such/parent", &error), CreateFolderResult::Failed);
    EXPECT_EQ(error.value(), ENOENT);
    EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST(FileSystemTest, RemoveAndRename) {
    ScratchFolder dir;
    WriteFile(dir / "a", "content");
    ASSERT_TRUE(RenameFile(dir / "a", dir / "b"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(ReadWholeFile(dir / "b"), "content");

    fs::create_directory(dir / "sub");
    // This file is what makes the first RemoveFolder fail; once it is removed, the same call
    // succeeds.
    WriteFile(dir / "sub/inner", "");
    std::error_code error;
    EXPECT_FALSE(RemoveFolder(dir / "sub", &error));
    EXPECT_EQ(error.value(), ENOTEMPTY);
    EXPECT_TRUE(RemoveFile(dir / "sub/inner"));
    EXPECT_TRUE(RemoveFolder(dir / "sub"));
    EXPECT_FALSE(fs::exists(dir / "sub"));

    // "a" was renamed away above, so it serves as the missing entry for both calls.
    EXPECT_FALSE(RemoveFile(dir / "a", &error));
    EXPECT_EQ(error.value(), ENOENT);
    EXPECT_FALSE(RenameFile(dir / "a", dir / "c", &error));
    EXPECT_EQ(error.value(), ENOENT);
}

TEST(FileSystemTest, WholeFileRoundTripKeepsEveryByte) {
    ScratchFolder dir;
    // The length is given because the text holds a zero byte: without it the string would end
    // after "a". The six bytes are a, NUL, b, CR, LF and 0xff, so text-mode conversion or C string
    // handling would show.
    const std::string bytes("a\0b\r\n\xff", 6);
    ASSERT_TRUE(WriteWholeFile(dir / "f.bin", bytes));
    EXPECT_EQ(ReadWholeFile(dir / "f.bin"), bytes);

    ASSERT_TRUE(WriteWholeFile(dir / "empty", ""));
    // An empty file must read as an empty string, distinct from the empty result that a failed
    // read gives.
    EXPECT_EQ(ReadWholeFile(dir / "empty"), "");
}

TEST(FileSystemTest, WholeFileReplaceKeepsModeAndLeavesNoTemporaryFile) {
    ScratchFolder dir;
    const std::string path = dir / "f.txt";
    // Longer than the replacement, so a write that did not cut the file would leave a tail behind
    // "new".
    WriteFile(path, "old and longer");
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(path, mode);

    ASSERT_TRUE(WriteWholeFile(path, "new"));
    EXPECT_EQ(ReadWholeFile(path), "new");
    EXPECT_EQ(fs::status(path).permissions(), mode);
    EXPECT_EQ(ListFolder(dir.Path().string()), std::vector<std::string>{"f.txt"});
}

// An output named through a symbolic link or naming a device stays what it is: the link keeps pointing
// where it did and the file it ends at is replaced in its own folder; a FIFO gets the bytes.
TEST(FileSystemTest, WholeFileWriteThroughALinkOrIntoAFifoKeepsIt) {
    ScratchFolder dir;
    const fs::path real = dir.Path() / "real";
    // Mode 0604, which a newly created file would hardly get by itself, so finding it afterwards
    // shows that it was carried over.
    const auto readOnlyByOthers = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // link name -> its target text
        const char* existing;                                   // below real/, or nullptr
        const char* written;                                    // what the bytes must reach, below real/
    } cases[] = {
        {"link to a file in another folder", {{"out", "real/f.txt"}}, "f.txt", "f.txt"},
        {"chain of links, one absolute",
         {{"out", "middle"}, {"middle", (real / "f.txt").string()}},
         "f.txt",
         "f.txt"},
        {"link to a file not made yet", {{"out", "real/new.txt"}}, nullptr, "new.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the scratch folder itself too; creating real/ makes it again as the parent, so
        // every case starts empty.
        fs::remove_all(dir.Path());
        fs::create_directories(real);
        if (c.existing != nullptr) {
            WriteFile((real / c.existing).string(), "old and longer");
            fs::permissions(real / c.existing, readOnlyByOthers);
        }
        for (const auto& [link, target] : c.links) {
            fs::create_symlink(target, dir.Path() / link);
        }
        ASSERT_TRUE(WriteWholeFile(dir / "out", "new"));
        for (const auto& [link, target] : c.links) {
            EXPECT_TRUE(fs::is_symlink(dir.Path() / link)) << link;
            // read_symlink gives the stored text unresolved, so a link recreated with a resolved
            // path would fail even if it led to the same file.
            EXPECT_EQ(fs::read_symlink(dir.Path() / link).string(), target) << link;
        }
        EXPECT_EQ(ReadWholeFile((real / c.written).string()), "new");
        // Catches a temporary file left beside the target as well as bytes written under another
        // name.
        EXPECT_EQ(ListFolder(real.string()), std::vector<std::string>{c.written});
        if (c.existing != nullptr) {
            EXPECT_EQ(fs::status(real / c.existing).permissions(), readOnlyByOthers);
        }
    }

    // A FIFO, named directly or through a link, is written into and stays a FIFO.
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "link to a FIFO" : "FIFO");
        fs::remove_all(dir.Path());
        fs::create_directories(real);
        const fs::path fifo = real / "pipe";
        // Makes the FIFO, so real/ must exist first, and keeps it open until the end of the pass.
        const HeldFifo held(fifo);
        ASSERT_TRUE(held.Ok());
        if (throughLink) {
            fs::create_symlink(fifo, dir.Path() / "out");
        }
        EXPECT_TRUE(WriteWholeFile(throughLink ? dir / "out" : fifo.string(), "new"));
        EXPECT_EQ(held.Drain(), "new");
        // symlink_status does not follow links, so a link put in the FIFO's place would fail.
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
        // In the direct pass this also checks that no link named "out" appeared.
        EXPECT_EQ(fs::is_symlink(dir.Path() / "out"), throughLink);
        EXPECT_EQ(ListFolder(real.string()), std::vector<std::string>{"pipe"});
    }

    // Links that never end at a file, and a folder, are refused and stay.
    fs::remove_all(dir.Path());
    fs::create_directories(real);
    // The two links point at each other, so following them never ends and ELOOP is expected.
    fs::create_symlink("b", dir.Path() / "a");
    fs::create_symlink("a", dir.Path() / "b");
    std::error_code error;
    EXPECT_FALSE(WriteWholeFile(dir / "a", "new", &error));
    EXPECT_EQ(error.value(), ELOOP);
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "a"));
    EXPECT_FALSE(WriteWholeFile(real.string(), "new", &error));
    EXPECT_EQ(error.value(), EISDIR);
    EXPECT_TRUE(fs::is_directory(real));
}

TEST(FileSystemTest, WholeFileErrors) {
    ScratchFolder dir;
    std::error_code error;
    EXPECT_FALSE(WriteWholeFile(dir / "missing/f", "x", &error));
    EXPECT_EQ(error.value(), ENOENT);
    EXPECT_FALSE(ReadWholeFile(dir / "missing", &error));
    EXPECT_EQ(error.value(), ENOENT);
    // On Linux a folder can be opened for reading and only the read itself fails, so the error
    // must be taken from that step too.
    EXPECT_FALSE(ReadWholeFile(dir.Path().string(), &error));
    EXPECT_EQ(error.value(), EISDIR);
}

TEST(FileSystemTest, OpenOrCreateCreatesButNeverTruncates) {
    ScratchFolder dir;
    for (const bool readWrite : {true, false}) {
        const std::string path = dir / (readWrite ? "rw" : "w");
        ASSERT_TRUE(OpenOrCreate(path, readWrite));
        EXPECT_EQ(ReadWholeFile(path), "");
        // Gives the file content to lose: the second OpenOrCreate must leave "kept" in place.
        WriteFile(path, "kept");
        ASSERT_TRUE(OpenOrCreate(path, readWrite));
        EXPECT_EQ(ReadWholeFile(path), "kept");
    }
    std::error_code error;
    EXPECT_FALSE(OpenOrCreate(dir / "missing/f", true, &error));
    EXPECT_EQ(error.value(), ENOENT);
}

TEST(FileSystemTest, TempFileHasPrefixSixCharactersAndTmpSuffix) {
    ScratchFolder dir;
    const auto first = CreateTempFile("VER", dir.Path().string());
    const auto second = CreateTempFile("VER", dir.Path().string());
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const auto& path : {*first, *second}) {
        EXPECT_EQ(fs::path(path).parent_path(), dir.Path());
        const std::string leaf = fs::path(path).filename().string();
        // 3 prefix characters, 6 varying ones and 4 for ".tmp" make 13. The check stops the test
        // before the fixed offsets 3 and 9 are used on a shorter name.
        ASSERT_EQ(leaf.size(), 13U) << path;
        EXPECT_EQ(leaf.substr(0, 3), "VER");
        EXPECT_TRUE(std::all_of(leaf.begin() + 3, leaf.begin() + 9, [](char c) {
            return std::isalnum(c) != 0;
        })) << path;
        EXPECT_EQ(leaf.substr(9), ".tmp");
        // The file must already exist and be empty; a mere unused name would not do.
        EXPECT_EQ(ReadWholeFile(path), "");
    }

    std::error_code error;
    EXPECT_FALSE(CreateTempFile("TI", dir / "missing", &error));
    EXPECT_EQ(error.value(), ENOENT);
}

TEST(FileSystemTest, TempFileWithoutFolderGoesToTempFolder) {
    ScratchFolder dir;
    // Declared after the folder and so destroyed first: TMPDIR is restored before the folder
    // object goes.
    EnvOverride env("TMPDIR", dir.Path().c_str());
    const auto path = CreateTempFile("TI");
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path).parent_path(), dir.Path());
}

TEST(FileSystemTest, ListFolderIsSortedWithoutDotEntries) {
    ScratchFolder dir;
    for (const char* name : {"b", "a", "C"}) {
        WriteFile(dir / name, "");
    }
    fs::create_directory(dir / "d");
    // The order is by byte value, so "C" (0x43) comes before "a" (0x61). Folders are listed along
    // with files.
    EXPECT_EQ(ListFolder(dir.Path().string()), (std::vector<std::string>{"C", "a", "b", "d"}));
    EXPECT_TRUE(ListFolder(dir / "missing").empty());
}

// A file without a name shows in its folder only once named, with what was written and its own mode; it
// never takes a name that is there already, not even a symbolic link's, and goes when closed unnamed.
TEST(FileSystemTest, UnnamedFileAppearsWholeUnderANewNameOnly) {
    ScratchFolder dir;
    WriteFile(dir / "taken", "old");
    fs::create_symlink(dir / "taken", dir / "link");
    std::FILE* file = CreateUnnamedFile(dir.Path().string(), 0644);
    ASSERT_NE(file, nullptr);
    ASSERT_GE(std::fputs("body", file), 0);
    EXPECT_EQ(ListFolder(dir.Path().string()), (std::vector<std::string>{"link", "taken"}));
    // Moves the text from the stdio buffer into the file; without it the second stream below could
    // find nothing to read.
    ASSERT_EQ(std::fflush(file), 0);
    std::ifstream early(OpenFilePath(file), std::ios::binary);
    // Larger than the four bytes expected, so surplus content would show. The read stops at the
    // end of the file and gcount gives the length to trim to.
    std::string read(16, '\0');
    early.read(read.data(), static_cast<std::streamsize>(read.size()));
    read.resize(static_cast<std::size_t>(early.gcount()));
    EXPECT_EQ(read, "body");

    for (const char* name : {"taken", "link"}) {
        // Cleared so that an EEXIST left from an earlier call cannot pass for this one's.
        errno = 0;
        EXPECT_FALSE(LinkUnnamedFile(file, dir / name)) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    EXPECT_EQ(ReadWholeFile(dir / "taken"), "old");

    // Must come before fclose: an unnamed file is gone once its last descriptor closes, while a
    // named one stays.
    ASSERT_TRUE(LinkUnnamedFile(file, dir / "new"));
    std::fclose(file);
    EXPECT_EQ(ReadWholeFile(dir / "new"), "body");
    // A failed lookup becomes 0 and fails the comparison.
    EXPECT_EQ(PermissionBits(dir / "new").value_or(0), 0644U);

    std::FILE* dropped = CreateUnnamedFile(dir.Path().string(), 0600);
    ASSERT_NE(dropped, nullptr);
    std::fputs("never named", dropped);
    std::fclose(dropped);
    EXPECT_EQ(ListFolder(dir.Path().string()), (std::vector<std::string>{"link", "new", "taken"}));
}

} // namespace
} // namespace platform
