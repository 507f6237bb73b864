// Reading a program image's file list: a list is whole or refused.

#include "tools/launcher/ImageList.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using launcher::ImageFile;
using launcher::ParseImageList;

// Checks the launcher's file list parser from both sides. Lists written by FormatImageList must
// parse back to equal entries, and each text in a table of damaged lists must be refused. Those
// texts are put together by hand from a header line, entry lines of digest, size and path, and an
// end line with the entry count.
const std::string kDigest(64, 'a');

TEST(ImageListTest, AListReadsBackAsItWasWritten) {
    // The second entry has a blank in its path and a size of 0; neither may break the line or get
    // the entry refused.
    const std::vector<ImageFile> files{{"start", kDigest, 10}, {"res/img/a b.png", std::string(64, '0'), 0}};
    EXPECT_EQ(ParseImageList(launcher::FormatImageList(files)), files);
    // A list of no files is still whole, unlike the empty text refused below.
    EXPECT_EQ(ParseImageList(launcher::FormatImageList({})), std::vector<ImageFile>{});
}

TEST(ImageListTest, AnythingButAWholeListIsRefused) {
    // header + line + "end 1\n" is the whole list that the cases depart from.
    const std::string line = kDigest + " 10 start\n";
    const std::string header = "vestibar image files 1\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no end line (cut short)", header + line},
        {"cut inside the end line", header + line + "end 1"},
        {"a count that differs", header + line + "end 2\n"},
        {"no header", line + "end 1\n"},
        {"another header", "vestibar image files 2\n" + line + "end 1\n"},
        {"lines after the end", header + line + "end 1\n" + line},
        {"a short digest", header + std::string(63, 'a') + " 10 start\nend 1\n"},
        {"an upper-case digest", header + std::string(64, 'A') + " 10 start\nend 1\n"},
        {"no size", header + kDigest + " start\nend 1\n"},
        {"a size that is no number", header + kDigest + " ten start\nend 1\n"},
        {"an absolute path", header + kDigest + " 10 /etc/passwd\nend 1\n"},
        {"a path out of the folder", header + kDigest + " 10 res/../../x\nend 1\n"},
        {"an empty step", header + kDigest + " 10 res//x\nend 1\n"},
        {"a backslash", header + kDigest + " 10 res\\x\nend 1\n"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ParseImageList(c.text)) << c.what;
    }
}

} // namespace
