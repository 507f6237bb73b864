// Extraction of downloaded archives through the library found in the program folder.

#include "update/RarExtractor.h"

#include "app/Settings.h"
#include "tests/update/TempFolder.h"
#include "tests/update/rar/RarWriter.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;
using rartest::RarFormat;
using rartest::RarWriter;
using update::RarExtractor;
using updatetest::ReadFile;
using updatetest::TempFolder;
using updatetest::Tree;
using updatetest::WriteFile;

// The destination as the updater passes it: the program's form, ending with "\\".
std::string ProgramFolder(const fs::path& folder) {
    // On a platform whose separator is "/", the result mixes both forms: "/t/install" becomes
    // "/t/install\". The tests then look for the files under the plain path, so Extract has to
    // take the last backslash as a separator, not as part of a folder name.
    return folder.string() + "\\";
}

// Runs each TEST_P once per archive format. The archive lies beside the install folder, not in it,
// so Tree(Dest()) shows only what a test put there and what the extraction added.
class RarExtractorTest : public testing::TestWithParam<RarFormat> {
protected:
    // Lets `fill` add the entries, then finishes the archive in the format under test. A failed
    // Finish is reported with EXPECT_TRUE because gtest's ASSERT macros can't be used in a
    // function that returns a value; the test carries on with the path.
    std::string Archive(const std::function<void(RarWriter&)>& fill) {
        std::string path = tmp_ / "update.rar";
        RarWriter w(path, GetParam());
        fill(w);
        EXPECT_TRUE(w.Finish());
        return path;
    }
    // Names the folder without creating it. Tests that need older content create it through
    // WriteFile; the others leave that to the extraction.
    fs::path Dest() const { return tmp_.Path() / "install"; }

    TempFolder tmp_;
    // The test program's folder holds the real library.
    app::ScopedModuleFolder programFolder_{VESTIBAR_TEST_BIN_DIR};
};

// An archive without entries is a success, not an error, and the older file shows that the
// destination isn't cleared first.
TEST_P(RarExtractorTest, ZeroEntriesSucceedAndChangeNothing) {
    WriteFile(Dest() / "system.ini", "[update]\n");
    const std::string archive = Archive([](RarWriter&) {});
    EXPECT_TRUE(RarExtractor::Extract(archive, ProgramFolder(Dest())));
    EXPECT_EQ(Tree(Dest()), (std::set<std::string>{"system.ini"}));
    EXPECT_EQ(ReadFile(Dest() / "system.ini"), "[update]\n");
    EXPECT_TRUE(fs::exists(archive)); // left for the caller
}

TEST_P(RarExtractorTest, BadCrcInTheThirdEntryKeepsTheFirstTwoAndFails) {
    // The older c.dat shows that a failed entry doesn't replace the file already there.
    WriteFile(Dest() / "c.dat", "old c");
    const std::string archive = Archive([](RarWriter& w) {
        w.AddFile("a.dat", "new a");
        w.AddFile("b.dat", "new b");
        w.AddFile("c.dat", "new c", {.corruptDataCrc = true});
        w.AddFile("d.dat", "new d");
    });
    EXPECT_FALSE(RarExtractor::Extract(archive, ProgramFolder(Dest())));
    EXPECT_EQ(ReadFile(Dest() / "a.dat"), "new a");
    EXPECT_EQ(ReadFile(Dest() / "b.dat"), "new b");
    EXPECT_EQ(ReadFile(Dest() / "c.dat"), "old c");
    // Nothing is rolled back, and the missing d.dat shows that extraction stops at the first bad
    // entry. Comparing the whole tree also catches a leftover temporary file.
    EXPECT_EQ(Tree(Dest()), (std::set<std::string>{"a.dat", "b.dat", "c.dat"}));
}

TEST_P(RarExtractorTest, CreatesFoldersAndOverwrites) {
    WriteFile(Dest() / "res" / "xml" / "set.xml", "<old/>");
    WriteFile(Dest() / "keep.txt", "untouched");
    const std::string archive = Archive([](RarWriter& w) {
        w.AddFolder("res");
        w.AddFolder("res/empty");
        w.AddFile("res/xml/set.xml", "<new/>");
        // Both parents, "lc" and "lc/lobby", must come from the file's path alone.
        w.AddFile("lc/lobby/lc.dat", "lobby"); // no folder entries for these
    });
    // A sub-folder written in the program's form, as the updater does for sub-lobby folders.
    EXPECT_TRUE(RarExtractor::Extract(archive, ProgramFolder(tmp_.Path()) + "install\\"));
    // The destination passed was "<tmp>\install\", with a backslash in the middle too, yet the
    // files must arrive in the same folder as Dest().
    EXPECT_EQ(ReadFile(Dest() / "res/xml/set.xml"), "<new/>");
    EXPECT_EQ(ReadFile(Dest() / "lc/lobby/lc.dat"), "lobby");
    EXPECT_EQ(ReadFile(Dest() / "keep.txt"), "untouched");
    EXPECT_EQ(Tree(Dest()), (std::set<std::string>{"keep.txt", "lc", "lc/lobby", "lc/lobby/lc.dat", "res",
                                                   "res/empty", "res/xml", "res/xml/set.xml"}));
}

// The entry before the offending one stays and the one after it is never written, the same stop as
// for bad data.
TEST_P(RarExtractorTest, EntryLeavingTheFolderFailsTheExtraction) {
    const std::string archive = Archive([](RarWriter& w) {
        w.AddFile("first.txt", "first");
        w.AddFile("../escaped.txt", "evil");
        w.AddFile("last.txt", "last");
    });
    EXPECT_FALSE(RarExtractor::Extract(archive, ProgramFolder(Dest())));
    EXPECT_EQ(Tree(Dest()), (std::set<std::string>{"first.txt"}));
    // "install/../escaped.txt" would land here, one level above the destination.
    EXPECT_FALSE(fs::exists(tmp_.Path() / "escaped.txt"));
}

// Unlike bad data, a broken header counts as the end of the archive: the result is true although
// three.txt and four.txt are not written. Success therefore covers only the entries before the
// break.
TEST_P(RarExtractorTest, BrokenHeaderEndsTheArchiveAsSuccess) {
    const std::string archive = Archive([](RarWriter& w) {
        w.AddFile("one.txt", "1");
        w.AddFile("two.txt", "2");
        w.AddFile("three.txt", "3", {.corruptHeaderCrc = true});
        w.AddFile("four.txt", "4");
    });
    EXPECT_TRUE(RarExtractor::Extract(archive, ProgramFolder(Dest())));
    EXPECT_EQ(Tree(Dest()), (std::set<std::string>{"one.txt", "two.txt"}));
}

// The returned text becomes the suffix of the test name, such as "/Rar4", in place of an index.
// gtest accepts only unique suffixes made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, RarExtractorTest, testing::Values(RarFormat::Rar4, RarFormat::Rar5),
                         [](const testing::TestParamInfo<RarFormat>& p) {
                             return p.param == RarFormat::Rar4 ? "Rar4" : "Rar5";
                         });

TEST(RarExtractorFailures, NotAnArchiveOrMissingArchiveFails) {
    TempFolder tmp;
    app::ScopedModuleFolder programFolder(VESTIBAR_TEST_BIN_DIR);
    WriteFile(tmp.Path() / "update.rar", "<html>404 Not Found</html>");
    EXPECT_FALSE(RarExtractor::Extract(tmp / "update.rar", ProgramFolder(tmp.Path())));
    EXPECT_FALSE(RarExtractor::Extract(tmp / "absent.rar", ProgramFolder(tmp.Path())));
    // Neither failed call may leave anything behind, nor remove the file that wasn't an archive.
    EXPECT_EQ(Tree(tmp.Path()), (std::set<std::string>{"update.rar"}));
}

// Tries one archive against three program folders. Each inner block ends its module folder
// override before the next one begins.
TEST(RarExtractorFailures, LibraryMissingOrIncompleteFails) {
    TempFolder tmp;
    const std::string archive = tmp / "update.rar";
    {
        RarWriter w(archive, RarFormat::Rar4);
        w.AddFile("a.txt", "a");
        ASSERT_TRUE(w.Finish());
    }
    const fs::path dest = tmp.Path() / "install";
    // The folder must exist beforehand, since fs::is_empty throws on a missing path.
    fs::create_directories(dest);
    {
        // A program folder without the library.
        app::ScopedModuleFolder programFolder(tmp.Path().string());
        EXPECT_FALSE(RarExtractor::Extract(archive, ProgramFolder(dest)));
    }
    {
        // A library without RARSetCallback; it marks the archive when it is opened.
        app::ScopedModuleFolder programFolder(VESTIBAR_LACKING_UNRAR_DIR);
        EXPECT_FALSE(RarExtractor::Extract(archive, ProgramFolder(dest)));
        // No marker means that the missing function was noticed before the archive was opened, not
        // halfway through the extraction.
        EXPECT_FALSE(fs::exists(archive + ".opened"));
    }
    EXPECT_TRUE(fs::is_empty(dest));
    // The same archive does extract with the real library, so the failures above came from the library.
    app::ScopedModuleFolder programFolder(VESTIBAR_TEST_BIN_DIR);
    EXPECT_TRUE(RarExtractor::Extract(archive, ProgramFolder(dest)));
    EXPECT_EQ(ReadFile(dest / "a.txt"), "a");
}

} // namespace
