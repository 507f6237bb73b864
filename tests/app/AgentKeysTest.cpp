/*
 * Checks how agent.ini is turned into keys by writing real files into a scratch folder and reading
 * them back. Most of the work rests on one well-formed set of values: a test writes it as it is or
 * spoils a single entry, then compares the decoded keys or the reported error. The last two tests
 * skip that set and cover a path with no file and a path that is a folder.
 */
#include "app/AgentKeys.h"

#include "app/Settings.h"
#include "tests/platform/ScratchFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// Writes two lowercase digits per byte, high half first, so "P2-abcde" becomes 50322d6162636465.
// The loop variable is unsigned so that a byte above 127 cannot give a negative index.
std::string Hex(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : text) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

class AgentKeysTest : public testing::Test {
protected:
    // The values of a well-formed file, which a case then spoils one by one.
    std::map<std::string, std::string> Good() const {
        // The text lengths matter: the seed has 26 characters, thus 52 digits, and a shorter one
        // is refused. t1 carries the largest 32-bit number and stray blanks on purpose, to show
        // that both are accepted.
        return {
            {"header", Hex("HEADER-abcdefghijklmnopq")},
            {"seed", Hex("SEED-abcdefghijklmnopqrstu")},
            {"piece1", Hex("PIECE1-abcdefghijklmnopq")},
            {"piece2", Hex("P2-abcde")},
            {"piece3", Hex("PIECE3-abcdefghi")},
            {"t0", "1,2,3"},
            {"t1", "4294967295, 5 ,6"},
            {"t2", "7,8,9"},
            {"t3", "10,11"},
        };
    }
    // A key absent from the map is left out of the file, which is how the missing-key cases arise.
    // The stream closes on return, so the content is on disk before the caller reads it.
    std::u16string WriteFile(const std::map<std::string, std::string>& values) const {
        std::ofstream out(folder_.Path() / "agent.ini");
        out << "[keys]\n";
        for (const char* key : {"header", "seed", "piece1", "piece2", "piece3"}) {
            if (values.count(key) != 0) {
                out << key << " = " << values.at(key) << "\n";
            }
        }
        out << "[challenge]\n";
        for (const char* key : {"t0", "t1", "t2", "t3"}) {
            if (values.count(key) != 0) {
                out << key << " = " << values.at(key) << "\n";
            }
        }
        return (folder_.Path() / "agent.ini").u16string();
    }

    platform::testing::ScratchFolder folder_;
};

TEST_F(AgentKeysTest, AWellFormedFileGivesTheTextsAndNumbers) {
    const app::AgentKeysResult result = app::ReadAgentKeys(WriteFile(Good()));
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_EQ(result.keys.header, "HEADER-abcdefghijklmnopq");
    EXPECT_EQ(result.keys.seed, "SEED-abcdefghijklmnopqrstu");
    EXPECT_EQ(result.keys.piece1, "PIECE1-abcdefghijklmnopq");
    EXPECT_EQ(result.keys.piece2, "P2-abcde");
    EXPECT_EQ(result.keys.piece3, "PIECE3-abcdefghi");
    EXPECT_EQ(result.keys.t0, (std::array<std::uint32_t, 3>{1, 2, 3}));
    EXPECT_EQ(result.keys.t1, (std::array<std::uint32_t, 3>{4294967295U, 5, 6}));
    EXPECT_EQ(result.keys.t3, (std::array<std::uint32_t, 2>{10, 11}));
}

TEST_F(AgentKeysTest, UppercaseHexIsAccepted) {
    auto values = Good();
    // The same eight bytes as in Good, with the hyphen written as 2D instead of 2d.
    values["piece2"] = "50322D6162636465";
    const app::AgentKeysResult result = app::ReadAgentKeys(WriteFile(values));
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_EQ(result.keys.piece2, "P2-abcde");
}

TEST_F(AgentKeysTest, TheFirstBadKeyIsNamed) {
    struct Case {
        std::string key;
        std::string value; // empty: the key is left out
        app::AgentKeysError error;
    };
    // Each row breaks one rule and keeps the others where it can. The zz row still has 16 digits,
    // so only the digits are at fault; the 00 and c3 rows still make 16 bytes, so only the last
    // byte is. The extra "0" on piece1 gives an odd 49 digits. Among the numbers, 4294967296 is
    // one more than 32 bits hold, and t3 takes exactly two numbers where the others take three.
    const std::vector<Case> cases = {
        {"header", "", app::AgentKeysError::KeyMissing},
        {"seed", Hex("SEED-abcdefghijklmnopqrst"), app::AgentKeysError::KeyMalformed}, // 50 digits
        {"piece1", Hex("PIECE1-abcdefghijklmnopq") + "0", app::AgentKeysError::KeyMalformed},
        {"piece2", "50322D61626364zz", app::AgentKeysError::KeyMalformed},
        {"piece3", Hex("PIECE3-abcdefgh") + "00", app::AgentKeysError::KeyMalformed}, // NUL
        {"piece3", Hex("PIECE3-abcdefgh") + "c3", app::AgentKeysError::KeyMalformed}, // not ASCII
        {"t0", "", app::AgentKeysError::KeyMissing},
        {"t0", "1,2", app::AgentKeysError::KeyMalformed},
        {"t1", "1,2,3,4", app::AgentKeysError::KeyMalformed},
        {"t1", "1,,3", app::AgentKeysError::KeyMalformed},
        {"t2", "0,2,3", app::AgentKeysError::KeyMalformed},
        {"t2", "1,2,4294967296", app::AgentKeysError::KeyMalformed},
        {"t2", "1,-2,3", app::AgentKeysError::KeyMalformed},
        {"t3", "1,2x", app::AgentKeysError::KeyMalformed},
        {"t3", "1", app::AgentKeysError::KeyMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.value);
        // A fresh copy for each row keeps faults from adding up, so the key reported can only be
        // the one spoiled here.
        auto values = Good();
        if (c.value.empty()) {
            values.erase(c.key);
        } else {
            values[c.key] = c.value;
        }
        const app::AgentKeysResult result = app::ReadAgentKeys(WriteFile(values));
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.key, c.key);
        EXPECT_NE(result.message.find(c.key), std::string::npos) << result.message;
    }
}

TEST_F(AgentKeysTest, AMissingFileIsReported) {
    // ReadInstalledAgentKeys takes no path, so the program folder is pointed at the scratch
    // folder, where this test has written nothing.
    const app::ScopedModuleFolder scope(folder_.Path().string());
    const app::AgentKeysResult result = app::ReadInstalledAgentKeys();
    EXPECT_EQ(result.error, app::AgentKeysError::FileMissing);
    EXPECT_NE(result.message.find("agent.ini"), std::string::npos);
}

TEST_F(AgentKeysTest, AFolderInPlaceOfTheFileIsNamedAsSuch) {
    // The path exists but cannot be read as a file, which must be told apart from FileMissing. The
    // key stays empty because the failure comes before any key is looked at.
    std::filesystem::create_directory(folder_.Path() / "agent.ini");
    const app::AgentKeysResult result = app::ReadAgentKeys((folder_.Path() / "agent.ini").u16string());
    EXPECT_EQ(result.error, app::AgentKeysError::FileUnusable);
    EXPECT_NE(result.message.find("agent.ini is a folder, not a file"), std::string::npos) << result.message;
    EXPECT_EQ(result.key, "");
}

} // namespace
