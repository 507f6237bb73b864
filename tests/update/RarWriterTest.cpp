// The test archive writer, checked against an independent reader (bsdtar).

#include "tests/update/rar/RarWriter.h"

#include "tests/update/TempFolder.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

using rartest::RarFormat;
using rartest::RarWriter;
using updatetest::ReadFile;
using updatetest::TempFolder;

// Holds the raw value from std::system, which on POSIX is a wait status and not the plain exit
// code. Compare it with 0 only.
struct BsdtarRun {
    int status;
    std::string output;
};

// The command goes through the shell, so callers put paths in single quotes. Standard output and
// error share one file, which the next call overwrites; the text is read into the result at once,
// so earlier results stay valid.
BsdtarRun Bsdtar(const TempFolder& folder, const std::string& args) {
    const std::string out = folder / "bsdtar.out";
    const int status = std::system(("bsdtar " + args + " >'" + out + "' 2>&1").c_str());
    return {status, ReadFile(out)};
}

// The last check feeds "12345" and then "6789": the second argument is a finished CRC from an
// earlier call, and the result equals that of the nine digits in one go.
TEST(Crc32, MatchesTheStandardCheckValue) {
    EXPECT_EQ(rartest::Crc32(std::string_view("123456789")), 0xCBF43926U);
    EXPECT_EQ(rartest::Crc32(std::string_view("")), 0U);
    // Continuing a value gives the CRC of the whole.
    EXPECT_EQ(rartest::Crc32(std::string_view("6789"), rartest::Crc32(std::string_view("12345"))),
              0xCBF43926U);
}

class RarWriterTest : public testing::TestWithParam<RarFormat> {};

TEST_P(RarWriterTest, BsdtarListsAndExtractsWhatWasWritten) {
    TempFolder tmp;
    const std::string archive = tmp / "a.rar";
    const std::string big(70000, 'x'); // spans more than one read block of bsdtar
    {
        RarWriter w(archive, GetParam());
        w.AddFolder("docs");
        w.AddFile("docs/readme.txt", "read me\n");
        w.AddFile("big.bin", big);
        w.AddFile("empty.txt", "");
        ASSERT_TRUE(w.Finish());
    }
    const BsdtarRun list = Bsdtar(tmp, "-tf '" + archive + "'");
    ASSERT_EQ(list.status, 0) << list.output;
    // Entries are listed in the order they were added, and the folder appears without a trailing
    // slash.
    EXPECT_EQ(list.output, "docs\ndocs/readme.txt\nbig.bin\nempty.txt\n");

    const BsdtarRun extract = Bsdtar(tmp, "-xf '" + archive + "' -C '" + tmp.Path().string() + "'");
    ASSERT_EQ(extract.status, 0) << extract.output;
    EXPECT_TRUE(std::filesystem::is_directory(tmp.Path() / "docs"));
    EXPECT_EQ(ReadFile(tmp.Path() / "docs/readme.txt"), "read me\n");
    EXPECT_EQ(ReadFile(tmp.Path() / "big.bin"), big);
    // ReadFile also returns an empty string for a missing file, so existence and size are checked
    // instead of the content.
    EXPECT_TRUE(std::filesystem::exists(tmp.Path() / "empty.txt"));
    EXPECT_EQ(std::filesystem::file_size(tmp.Path() / "empty.txt"), 0U);
}

TEST_P(RarWriterTest, ZeroEntriesIsAValidEmptyArchive) {
    TempFolder tmp;
    const std::string archive = tmp / "empty.rar";
    // Finish without a single Add call must still write what a reader needs to accept the file.
    ASSERT_TRUE(RarWriter(archive, GetParam()).Finish());
    const BsdtarRun list = Bsdtar(tmp, "-tf '" + archive + "'");
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_EQ(list.output, "");
}

TEST_P(RarWriterTest, CorruptHeaderCheckValueIsRejectedByBsdtar) {
    TempFolder tmp;
    const std::string archive = tmp / "broken.rar";
    {
        RarWriter w(archive, GetParam());
        w.AddFile("good.txt", "good");
        w.AddFile("broken.txt", "broken", {.corruptHeaderCrc = true});
        // The wrong check value is requested, so Finish still reports success.
        ASSERT_TRUE(w.Finish());
    }
    const BsdtarRun list = Bsdtar(tmp, "-tf '" + archive + "'");
    EXPECT_NE(list.status, 0);
    EXPECT_NE(list.output.find("good.txt"), std::string::npos) << list.output;
    // The output includes error messages, so bsdtar must not name the broken entry there either.
    // The good entry before it is still listed.
    EXPECT_EQ(list.output.find("broken.txt"), std::string::npos) << list.output;
}

// Each test runs once per format, with the format's name as its suffix.
INSTANTIATE_TEST_SUITE_P(Formats, RarWriterTest, testing::Values(RarFormat::Rar4, RarFormat::Rar5),
                         [](const testing::TestParamInfo<RarFormat>& p) {
                             return p.param == RarFormat::Rar4 ? "Rar4" : "Rar5";
                         });

} // namespace
