// The extraction library's own contract: open results, the header walk, checks on the data, and the
// rules that keep every entry inside the destination folder.

#include "tests/update/TempFolder.h"
#include "tests/update/rar/RarWriter.h"
#include "update/unrar/unrar.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using rartest::RarFormat;
using rartest::RarWriter;
using updatetest::ReadFile;
using updatetest::TempFolder;
using updatetest::Tree;
using updatetest::WriteFile;

// An open archive handle, closed at the end of the test.
class OpenArchive {
public:
    // The path is copied into name_, so ArcName points at storage that lives as long as the
    // handle, even when the caller passes a temporary. The other fields of data_ start at zero
    // through its initialiser. A failed open doesn't throw: it shows in Result() and as a null
    // handle.
    explicit OpenArchive(const std::string& path, unsigned int mode = RAR_OM_EXTRACT) : name_(path) {
        data_.ArcName = name_.data();
        data_.OpenMode = mode;
        handle_ = RAROpenArchiveEx(&data_);
    }
    ~OpenArchive() {
        if (handle_ != nullptr) {
            RARCloseArchive(handle_);
        }
    }
    // A copy would close the same handle a second time, and its ArcName would still point into the
    // first object's name_.
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;

    RARHANDLE Handle() const { return handle_; }
    unsigned int Result() const { return data_.OpenResult; }
    int Next(RARHeaderData& header) { return RARReadHeader(handle_, &header); }
    // RARProcessFile takes a plain char*, hence the local copy of the path. The null last argument
    // gives no file name, so the entry's own name decides where below `dest` it goes.
    int Extract(const fs::path& dest) {
        std::string d = dest.string();
        return RARProcessFile(handle_, RAR_EXTRACT, d.data(), nullptr);
    }

private:
    std::string name_;
    RAROpenArchiveDataEx data_{};
    RARHANDLE handle_ = nullptr;
};

// Creates the archive directly in the scratch folder under a name fixed by the format, so one
// folder holds one archive per format. Tests extract into subfolders to keep the results apart
// from it.
std::string Write(const TempFolder& tmp, RarFormat format, const std::function<void(RarWriter&)>& fill) {
    std::string path = tmp / (format == RarFormat::Rar4 ? "test4.rar" : "test5.rar");
    RarWriter w(path, format);
    fill(w);
    EXPECT_TRUE(w.Finish());
    return path;
}

TEST(UnrarOpen, ReportsWhyAnArchiveCannotBeOpened) {
    TempFolder tmp;
    WriteFile(tmp.Path() / "text.rar", "this is plain text, long enough to be looked at by every reader\n");
    WriteFile(tmp.Path() / "empty.rar", "");
    // The length is given because the signature ends in a zero byte, which a view made from the
    // bare literal would lose.
    WriteFile(tmp.Path() / "signature-only.rar", std::string_view("Rar!\x1a\x07\x00", 7));
    struct Case {
        const char* name;
        unsigned int result;
    };
    for (const Case& c : {Case{"missing.rar", ERAR_EOPEN}, Case{"text.rar", ERAR_BAD_ARCHIVE},
                          Case{"empty.rar", ERAR_BAD_ARCHIVE}}) {
        OpenArchive arc(tmp / c.name);
        EXPECT_EQ(arc.Result(), c.result) << c.name;
        EXPECT_EQ(arc.Handle(), nullptr) << c.name;
    }
    // A RAR file that breaks off opens, and the break shows at the first header.
    OpenArchive cut(tmp / "signature-only.rar");
    ASSERT_EQ(cut.Result(), 0U);
    RARHeaderData header{};
    EXPECT_EQ(cut.Next(header), ERAR_BAD_DATA);
    // The error is repeated, so a caller that asks again neither moves past the break nor gets an
    // end of archive.
    EXPECT_EQ(cut.Next(header), ERAR_BAD_DATA);
}

// Carries nothing but the format. The tests make their own scratch folders, since one of them
// needs a new folder for each name it tries.
class UnrarTest : public testing::TestWithParam<RarFormat> {};

// A block whose data size, added to its position, comes back round to the block itself: the header
// walk must end instead of reading the same block for ever.
TEST(UnrarOpen, DataSizeThatWrapsRoundEndsTheHeaderWalk) {
    // The literals below use the sv suffix because it keeps their zero bytes; a std::string made
    // from a bare literal would stop at the first one.
    TempFolder tmp;
    using namespace std::string_view_literals;
    // Old format: a file block of 40 bytes with the large-file flag, data size 2^64 - 40.
    const std::string rar4 = std::string("Rar!\x1a\x07\x00"sv) + std::string("\0\0\x74\x00\x01\x28\x00"sv) +
                             std::string("\xd8\xff\xff\xff"sv) + std::string(21, '\0') +
                             std::string("\xff\xff\xff\xff"sv) + std::string(4, '\0');
    // New format: a main block of 12 header bytes that has data, data size 2^64 - 17 (the whole block).
    const std::string rar5 = std::string("Rar!\x1a\x07\x01\x00"sv) + std::string("\0\0\0\0\x0c\x01\x02"sv) +
                             std::string("\xef\xff\xff\xff\xff\xff\xff\xff\xff\x01"sv);
    // Positions are taken modulo 2^64. In the old format the block starts at offset 7, and 7 + 40
    // + (2^64 - 40) is 7 again. In the new one it starts at 8 and takes 17 bytes: 4 of check
    // value, 1 of size and 12 of header; 8 + 17 + (2^64 - 17) is 8 again. The test asks only for a
    // result other than success, not for a particular error.
    for (const auto& [name, bytes] : {std::pair{"wrap4.rar", rar4}, std::pair{"wrap5.rar", rar5}}) {
        WriteFile(tmp.Path() / name, bytes);
        OpenArchive arc(tmp / name);
        ASSERT_EQ(arc.Result(), 0U) << name;
        RARHeaderData header{};
        EXPECT_NE(arc.Next(header), ERAR_SUCCESS) << name;
    }
}

// Covers both ways past an entry: an explicit RAR_SKIP for the first, and simply reading the next
// header for the second.
TEST_P(UnrarTest, WalksTheHeadersAndEndsWithEndOfArchive) {
    TempFolder tmp;
    const std::string path = Write(tmp, GetParam(), [](RarWriter& w) {
        w.AddFolder("bin");
        w.AddFile("bin/start", "#!program", {.mode = 0755});
        w.AddFile("system.ini", "[update]\n");
    });
    OpenArchive arc(path, RAR_OM_LIST);
    ASSERT_EQ(arc.Result(), 0U);
    RARHeaderData h{};
    ASSERT_EQ(arc.Next(h), 0);
    EXPECT_STREQ(h.FileName, "bin");
    EXPECT_STREQ(h.ArcName, path.c_str());
    EXPECT_EQ(h.Flags & RHDF_DIRECTORY, unsigned{RHDF_DIRECTORY});
    EXPECT_EQ(RARProcessFile(arc.Handle(), RAR_SKIP, nullptr, nullptr), 0);
    ASSERT_EQ(arc.Next(h), 0);
    EXPECT_STREQ(h.FileName, "bin/start");
    EXPECT_EQ(h.Flags & RHDF_DIRECTORY, 0U);
    EXPECT_EQ(h.UnpSize, 9U);
    // The mask keeps only the permission bits, as the attribute may also hold the file type.
    EXPECT_EQ(h.FileAttr & 0777, 0755U);
    // The next read skips an entry nobody processed.
    ASSERT_EQ(arc.Next(h), 0);
    EXPECT_STREQ(h.FileName, "system.ini");
    EXPECT_EQ(arc.Next(h), ERAR_END_ARCHIVE);
    // The end is reported again on a further call.
    EXPECT_EQ(arc.Next(h), ERAR_END_ARCHIVE);
}

TEST_P(UnrarTest, DataCrcIsCheckedWhenTestingAndExtracting) {
    TempFolder tmp;
    // That is 3 * 1,048,576 + 37 = 3,145,765 bytes.
    const std::string big((3 << 20) + 37, 'b'); // several read blocks and an uneven tail
    const std::string path = Write(tmp, GetParam(), [&](RarWriter& w) {
        w.AddFile("good.txt", "good");
        w.AddFile("bad.txt", "bad", {.corruptDataCrc = true});
        w.AddFile("big-good.bin", big);
        w.AddFile("big-bad.bin", big, {.corruptDataCrc = true});
    });
    for (int operation : {RAR_TEST, RAR_EXTRACT}) {
        SCOPED_TRACE(operation);
        const fs::path dest = tmp.Path() / ("out" + std::to_string(operation));
        OpenArchive arc(path);
        RARHeaderData h{};
        std::vector<int> results;
        // The loop goes on after a failed entry, so all four results are collected. A bad data
        // check spoils its own entry only, and the walk continues with the next header.
        while (arc.Next(h) == 0) {
            std::string d = dest.string();
            results.push_back(RARProcessFile(arc.Handle(), operation, d.data(), nullptr));
        }
        EXPECT_EQ(results, (std::vector<int>{0, ERAR_BAD_DATA, 0, ERAR_BAD_DATA}));
        if (operation == RAR_EXTRACT) {
            EXPECT_EQ(Tree(dest), (std::set<std::string>{"good.txt", "big-good.bin"}));
            EXPECT_EQ(ReadFile(dest / "big-good.bin"), big);
        } else {
            // Testing gets the same destination argument as extracting but must not even create
            // the folder.
            EXPECT_FALSE(fs::exists(dest));
        }
    }
}

// The new data has to pass its check before the old file is replaced. start.dat shows that a
// correct entry does overwrite, so the old lobby.dat isn't kept merely because files are never
// replaced.
TEST_P(UnrarTest, FailedEntryLeavesTheOldFileAndNoLeftovers) {
    TempFolder tmp;
    const fs::path dest = tmp.Path() / "dest";
    WriteFile(dest / "lobby.dat", "old lobby");
    WriteFile(dest / "start.dat", "old start");
    const std::string path = Write(tmp, GetParam(), [](RarWriter& w) {
        w.AddFile("start.dat", "new start");
        w.AddFile("lobby.dat", "new lobby", {.corruptDataCrc = true});
    });
    OpenArchive arc(path);
    RARHeaderData h{};
    ASSERT_EQ(arc.Next(h), 0);
    EXPECT_EQ(arc.Extract(dest), 0);
    ASSERT_EQ(arc.Next(h), 0);
    EXPECT_EQ(arc.Extract(dest), ERAR_BAD_DATA);
    EXPECT_EQ(ReadFile(dest / "start.dat"), "new start");
    EXPECT_EQ(ReadFile(dest / "lobby.dat"), "old lobby");
    // A temporary file left from the failed entry would appear here as a third name.
    EXPECT_EQ(Tree(dest), (std::set<std::string>{"lobby.dat", "start.dat"}));
}

// Covers steps upwards, absolute paths and drive letters, with either kind of separator.
// "a\..\b.txt" would end up inside the destination and is still refused, so a step upwards isn't
// weighed against the folders before it. "./" names no file at all.
TEST_P(UnrarTest, NamesThatLeaveTheDestinationAreRefused) {
    const char* names[] = {"../evil.txt",  "/tmp/evil.txt", "a/../../evil.txt",
                           "..\\evil.txt", "a\\..\\b.txt",  "\\evil.txt",
                           "C:\\evil.txt", "C:evil.txt",    "./"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TempFolder tmp;
        const fs::path dest = tmp.Path() / "dest";
        fs::create_directories(dest);
        const std::string path = Write(tmp, GetParam(), [&](RarWriter& w) { w.AddFile(name, "evil"); });
        OpenArchive arc(path);
        RARHeaderData h{};
        ASSERT_EQ(arc.Next(h), 0);
        EXPECT_EQ(arc.Extract(dest), ERAR_ECREATE);
        // The tree is taken from the scratch folder, not from dest, so a file written one level up
        // would show as well.
        const auto left = Tree(tmp.Path());
        EXPECT_EQ(left, (std::set<std::string>{"dest", fs::path(path).filename().string()}));
    }
}

TEST_P(UnrarTest, DoesNotWriteThroughALinkInTheDestination) {
    TempFolder tmp;
    const fs::path dest = tmp.Path() / "dest";
    const fs::path outside = tmp.Path() / "outside";
    fs::create_directories(dest);
    fs::create_directories(outside);
    // The entry names below break no naming rule; only this link would carry "res/evil.txt" to
    // outside/evil.txt. The folders on the way have to be examined on disk, not just in the name.
    fs::create_directory_symlink(outside, dest / "res");
    const std::string path = Write(tmp, GetParam(), [](RarWriter& w) {
        w.AddFile("res/evil.txt", "evil");
        w.AddFolder("res/sub");
    });
    OpenArchive arc(path);
    RARHeaderData h{};
    // The file and the folder entry must both be refused, and the walk reaches the second after
    // the first has failed.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(arc.Next(h), 0);
        EXPECT_EQ(arc.Extract(dest), ERAR_ECREATE) << h.FileName;
    }
    EXPECT_TRUE(fs::is_empty(outside));
}

// Write access for group and others is removed, so 0666 becomes 0644, while 0755 has none and
// stays as it is. The owner can always read and write, so 0444 becomes 0644 as well.
TEST_P(UnrarTest, PermissionsFollowTheEntryWithoutWriteAccessForOthers) {
    TempFolder tmp;
    const fs::path dest = tmp.Path() / "dest";
    const std::string path = Write(tmp, GetParam(), [](RarWriter& w) {
        w.AddFile("program", "x", {.mode = 0755});
        w.AddFile("shared", "x", {.mode = 0666});
        w.AddFile("readonly", "x", {.mode = 0444});
    });
    OpenArchive arc(path);
    RARHeaderData h{};
    while (arc.Next(h) == 0) {
        ASSERT_EQ(arc.Extract(dest), 0) << h.FileName;
    }
    auto perms = [&](const char* name) {
        return static_cast<unsigned>(fs::status(dest / name).permissions());
    };
    EXPECT_EQ(perms("program"), 0755U);
    EXPECT_EQ(perms("shared"), 0644U);
    EXPECT_EQ(perms("readonly"), 0644U);
}

TEST_P(UnrarTest, CallbackSeesTheDataAndCanCancel) {
    TempFolder tmp;
    const std::string path = Write(tmp, GetParam(), [](RarWriter& w) { w.AddFile("a.txt", "abcdef"); });
    struct Seen {
        std::string data;
        int answer;
    };
    // Answer 0 lets the extraction go on, -1 cancels it.
    for (int answer : {0, -1}) {
        // The answers give "out0" and "out1", so the cancelled run can't find the file of the
        // first run.
        const fs::path dest = tmp.Path() / ("out" + std::to_string(-answer));
        // The library keeps only the address of this object, as a number. It is declared before
        // the archive, so it is destroyed after the handle is closed.
        Seen seen{{}, answer};
        OpenArchive arc(path);
        RARSetCallback(
            arc.Handle(),
            [](unsigned int msg, RARLPARAM user, RARLPARAM p1, RARLPARAM p2) {
                // The callback is a plain C function pointer and can't capture, so its state
                // arrives through the user value.
                auto* s = reinterpret_cast<Seen*>(user);
                if (msg == UCM_PROCESSDATA) {
                    // p1 is the address of the data and p2 its length. Appending also works if the
                    // data comes in several pieces.
                    s->data.append(reinterpret_cast<const char*>(p1), static_cast<std::size_t>(p2));
                }
                return s->answer;
            },
            reinterpret_cast<RARLPARAM>(&seen));
        RARHeaderData h{};
        ASSERT_EQ(arc.Next(h), 0);
        EXPECT_EQ(arc.Extract(dest) == 0, answer == 0);
        // Even the cancelled run has seen all six bytes: the callback gets the data before its
        // answer takes effect, and the file then doesn't appear.
        EXPECT_EQ(seen.data, "abcdef");
        EXPECT_EQ(fs::exists(dest / "a.txt"), answer == 0);
    }
}

// A broken header ends the walk for good, unlike a bad data check: the next call repeats the error
// instead of going on to three.txt. The result also differs from ERAR_END_ARCHIVE, so a caller can
// tell the break from a proper end.
TEST_P(UnrarTest, BrokenHeaderEndsTheWalkWithBadData) {
    TempFolder tmp;
    const std::string path = Write(tmp, GetParam(), [](RarWriter& w) {
        w.AddFile("one.txt", "1");
        w.AddFile("two.txt", "2", {.corruptHeaderCrc = true});
        w.AddFile("three.txt", "3");
    });
    OpenArchive arc(path);
    RARHeaderData h{};
    ASSERT_EQ(arc.Next(h), 0);
    EXPECT_EQ(arc.Next(h), ERAR_BAD_DATA);
    EXPECT_EQ(arc.Next(h), ERAR_BAD_DATA);
}

// Each UnrarTest case runs once per format, with the format's name as its suffix.
INSTANTIATE_TEST_SUITE_P(Formats, UnrarTest, testing::Values(RarFormat::Rar4, RarFormat::Rar5),
                         [](const testing::TestParamInfo<RarFormat>& p) {
                             return p.param == RarFormat::Rar4 ? "Rar4" : "Rar5";
                         });

TEST(UnrarRar4, LinkEntriesAreRefused) {
    TempFolder tmp;
    const fs::path dest = tmp.Path() / "dest";
    // Created here so that fs::is_empty below has a folder to look at; it throws on a missing one.
    fs::create_directories(dest);
    const std::string path = Write(tmp, RarFormat::Rar4, [](RarWriter& w) {
        w.AddSymlink("res", "/tmp");
        w.AddFile("after.txt", "after");
    });
    OpenArchive arc(path);
    RARHeaderData h{};
    ASSERT_EQ(arc.Next(h), 0);
    // The link gets the same error as a name that leaves the destination, and no link is created.
    EXPECT_EQ(arc.Extract(dest), ERAR_ECREATE);
    EXPECT_TRUE(fs::is_empty(dest));
    // The refusal does not spoil the rest of the archive.
    ASSERT_EQ(arc.Next(h), 0);
    EXPECT_EQ(arc.Extract(dest), 0);
    EXPECT_EQ(ReadFile(dest / "after.txt"), "after");
}

} // namespace
