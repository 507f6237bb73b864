/*
 * Checks how CSetXml turns the elements of an XML settings document into switches, a text and a
 * number. Nearly all tests put plain XML straight into the object's document through Parse and
 * then call the readers, so they need no file. The table from Switches() pairs element names with
 * readers and drives a cross-check of each reader against each element. The two sub-lobby readers
 * also depend on the gamesystem element and on a callback that reports flags, which has tests of
 * its own. The last test goes through Load instead, with a scrambled file below a temporary
 * program folder.
 */
#include "app/SetXml.h"

#include "app/Settings.h"
#include "tests/platform/ScratchFolder.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace app {
namespace {

// Fills the document directly and so bypasses Load: the text is plain, not scrambled, and no
// program folder is involved. The result tells whether LoadBuffer accepted the text.
bool Parse(CSetXml& set, std::string_view xml) {
    return set.Document().LoadBuffer(xml.data(), xml.size());
}

// The reader is a pointer to a non-const member function, so it has to be called on a modifiable
// CSetXml, as in (set.*reader.read)().
struct SwitchReader {
    const char* element;
    bool (CSetXml::*read)();
};

// The list is built on the first call and shared afterwards. A switch is covered by the
// cross-check only if it has a row here. The sub-lobby rows fit in because their own elements
// count as long as gamesystem is not 1.
const std::vector<SwitchReader>& Switches() {
    static const std::vector<SwitchReader> switches = {
        {"registration", &CSetXml::Registration},
        {"marquee", &CSetXml::Marquee},
        {"clienthistory", &CSetXml::ClientHistory},
        {"changepwd", &CSetXml::ChangePwd},
        {"cashier", &CSetXml::Cashier},
        {"help", &CSetXml::Help},
        {"integration", &CSetXml::Integration},
        {"gameswitcher", &CSetXml::GameSwitcher},
        {"powerby", &CSetXml::PowerBy},
        {"gamesystem", &CSetXml::GameSystem},
        {"fullscreengameswitcher", &CSetXml::FullScreenGameSwitcher},
        {"agreement", &CSetXml::Agreement},
        {"doublechar", &CSetXml::DoubleChar},
        {"nobonus", &CSetXml::NoBonus},
        {"bonusloadingdisplay", &CSetXml::BonusLoadingDisplay},
        {"bonuscongratsdisplay", &CSetXml::BonusCongratsDisplay},
        {"p2plobby", &CSetXml::P2PLobby},
        {"lclobby", &CSetXml::LcLobby},
    };
    return switches;
}

// Each switch is read from its own element: with only that element at 1, only its reader is true.
TEST(SetXmlTest, EachSwitchReadsItsOwnElement) {
    for (const auto& on : Switches()) {
        CSetXml set;
        ASSERT_TRUE(Parse(set, "<root><" + std::string(on.element) + " value=\"1\"/></root>"));
        for (const auto& reader : Switches()) {
            // Comparing the two pointers is enough, as both loops walk the same static table and
            // its element names all differ. With marquee at 1, only the row that holds that very
            // pointer expects true.
            EXPECT_EQ((set.*reader.read)(), reader.element == on.element)
                << "element " << on.element << " reader " << reader.element;
        }
    }
}

// The value is read as a number and compared with 1, not tested for being non-zero: "0x1" and "01"
// are on, while "2" is off. Text that is no number, an empty value, a missing attribute and a
// missing element all count as off.
TEST(SetXmlTest, ASwitchIsOnExactlyWhenItsValueIsOne) {
    const struct {
        const char* document;
        bool on;
    } cases[] = {
        {"<root><marquee value=\"1\"/></root>", true},
        {"<root><marquee value=\"0x1\"/></root>", true},
        {"<root><marquee value=\"01\"/></root>", true},
        {"<root><marquee value=\"2\"/></root>", false},
        {"<root><marquee value=\"0\"/></root>", false},
        {"<root><marquee value=\"true\"/></root>", false},
        {"<root><marquee value=\"\"/></root>", false},
        {"<root><marquee/></root>", false},
        {"<root/>", false},
    };
    for (const auto& c : cases) {
        CSetXml set;
        ASSERT_TRUE(Parse(set, c.document)) << c.document;
        EXPECT_EQ(set.Marquee(), c.on) << c.document;
    }
}

// The limit may be hexadecimal: 0x1F is 16 + 15 = 31. Missing elements give an empty text and 0,
// and an empty limit is 0 as well.
TEST(SetXmlTest, HiddenIpAndDealerLimitReadTheirValues) {
    const struct {
        const char* document;
        std::u16string hiddenIp;
        std::int32_t dealerLimit;
    } cases[] = {
        {"<root><hiddenip value=\"10.1.2.3\"/><dealerlimit value=\"25\"/></root>", u"10.1.2.3", 25},
        {"<root><dealerlimit value=\"0x1F\"/></root>", u"", 31},
        {"<root><dealerlimit value=\"\"/></root>", u"", 0},
        {"<root/>", u"", 0},
    };
    for (const auto& c : cases) {
        CSetXml set;
        ASSERT_TRUE(Parse(set, c.document)) << c.document;
        EXPECT_EQ(set.HiddenIp(), c.hiddenIp) << c.document;
        EXPECT_EQ(set.DealerLimit(), c.dealerLimit) << c.document;
    }
}

// With gamesystem at exactly 1 the file's own sub-lobby values are ignored: bit 1 of the flags
// turns on the LC lobby and bit 2 the P2P lobby, so 3 gives both and 0 neither. With 0 or 2 the
// flags are ignored and the file's values decide.
TEST(SetXmlTest, WithTheGameSystemTheServerFlagsChooseTheSubLobbies) {
    const struct {
        const char* gameSystem;
        const char* own; // value of both p2plobby and lclobby in the file
        std::uint32_t flags;
        bool p2p;
        bool lc;
    } cases[] = {
        {"1", "0", 1, false, true},  {"1", "1", 1, false, true},  {"1", "1", 2, true, false},
        {"1", "0", 3, true, true},   {"1", "1", 0, false, false}, {"0", "1", 0, true, true},
        {"0", "0", 3, false, false}, {"2", "1", 0, true, true},
    };
    for (const auto& c : cases) {
        CSetXml set;
        ASSERT_TRUE(Parse(set, "<root><gamesystem value=\"" + std::string(c.gameSystem) +
                                   "\"/><p2plobby value=\"" + c.own + "\"/><lclobby value=\"" + c.own +
                                   "\"/></root>"));
        // The lambda keeps its own copy of the flags, so it does not refer back to the table row.
        set.SetGameSystemFlags([flags = c.flags] { return flags; });
        EXPECT_EQ(set.P2PLobby(), c.p2p) << c.gameSystem << " " << c.own << " " << c.flags;
        EXPECT_EQ(set.LcLobby(), c.lc) << c.gameSystem << " " << c.own << " " << c.flags;
    }
}

// No callback is set here, which has the same effect as flags of 0: the values of 1 in the file do
// not come through.
TEST(SetXmlTest, WithoutReportedFlagsTheGameSystemOffersNoSubLobby) {
    CSetXml set;
    ASSERT_TRUE(
        Parse(set, "<root><gamesystem value=\"1\"/><p2plobby value=\"1\"/><lclobby value=\"1\"/></root>"));
    EXPECT_FALSE(set.P2PLobby());
    EXPECT_FALSE(set.LcLobby());
}

TEST(SetXmlTest, LoadReadsTheScrambledFileBelowTheProgramFolder) {
    platform::testing::ScratchFolder folder;
    ScopedModuleFolder module(folder.Path().string());
    CSetXml set;
    // Nothing exists below the folder yet. The same object is used again further down, which shows
    // that a failed Load does not spoil a later one.
    EXPECT_FALSE(set.Load());

    std::filesystem::create_directories(folder.Path() / "res" / "xml");
    std::string bytes = "<?xml version=\"1.0\"?><root><cashier value=\"1\"/><hiddenip value=\"h\"/></root>";
    xml::ScrambleInPlace(bytes);
    // Binary mode keeps the scrambled bytes unchanged, and the temporary stream closes the file at
    // the end of this statement, before Load opens it.
    std::ofstream(folder.Path() / "res" / "xml" / "set.xml", std::ios::binary) << bytes;
    ASSERT_TRUE(set.Load());
    EXPECT_TRUE(set.Cashier());
    EXPECT_EQ(set.HiddenIp(), u"h");
}

} // namespace
} // namespace app
