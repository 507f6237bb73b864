/*
 * Checks how the login window finds its languages, texts and looks. The ids and codes come from
 * system.ini in a scratch installation folder, the display names from an XML text document, and
 * the two are joined into a list ordered by id. The current language id and code are shared by the
 * whole process: SelectInitialLanguage, SaveLanguage and LocalizePath change them, so the fixture
 * resets them around each of its tests. The last tests cover the looks read from XML attributes
 * and the font height arithmetic.
 */
#include "ui/Language.h"

#include "app/Settings.h"
#include "platform/Text.h"
#include "tests/platform/ScratchFolder.h"
#include "xml/XmlDoc.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace ui {
namespace {

using platform::testing::ScratchFolder;

// Language names for en-us, chs and de only: any other code has no display name.
constexpr std::string_view kLoginText = R"(<root>
  <en-us><login><login_user content="User"/></login></en-us>
  <chs><login><login_user content="Yonghu"/></login></chs>
  <lang><login_en-us content="English"/><login_chs content="Chinese"/><login_de content="Deutsch"/></lang>
</root>)";

// An installation folder of its own with a system.ini, and the current language reset, for each test.
class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetCurrentLanguage(0, u"");
        ASSERT_TRUE(loginText_.LoadBuffer(kLoginText.data(), kLoginText.size()));
    }
    // Leaves no current language behind for tests that run later in the same process without this
    // fixture.
    void TearDown() override { SetCurrentLanguage(0, u""); }

    void WriteIni(std::string_view text) {
        // Replaces the whole file, so a test can write one case after another. The stream closes
        // at the end of the function, before the code under test reads the file.
        std::ofstream out(folder_ / "system.ini", std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Reads the id back from the file, so a test can tell what was stored from what is merely
    // current. It gives -1 when nothing is stored.
    std::int32_t IniDefaultLanguage() { return app::SystemIni::DefaultLanguage(); }

    // The order of these members matters: module_ takes the path of folder_, so folder_ is
    // constructed first and removed last.
    ScratchFolder folder_;
    app::ScopedModuleFolder module_{folder_.Path().string()};
    xml::CXMLDoc loginText_;
};

// The id to select is the remembered one, while the expected selection is a position in the list.
// Id 2 in a list of ids 1 and 2 is position 1.
struct ListCase {
    const char* what;
    const char* ini;
    std::int32_t selectedId;
    std::vector<LanguageItem> items;
    std::vector<std::u16string> codes;
    std::optional<std::size_t> selected;
};

// In the third case fr has no display name, so id 4 drops out and nothing is selected, although
// the file lists it. In the fourth, 01 reads as 1 and loses to the entry before it.
TEST_F(LanguageTest, ListIsOrderedByIdAndSelectsTheRememberedLanguage) {
    const std::vector<ListCase> cases = {
        {"ids listed 2 then 1, nothing remembered",
         "[language]\n2 = chs\n1 = en-us\n",
         -1,
         {{1, u"English"}, {2, u"Chinese"}},
         {u"en-us", u"chs"},
         std::nullopt},
        {"remembered id selected by position",
         "[language]\n1 = en-us\n2 = chs\n",
         2,
         {{1, u"English"}, {2, u"Chinese"}},
         {u"en-us", u"chs"},
         1},
        {"code without a display name is left out",
         "[language]\n1 = en-us\n4 = fr\n5 = de\n",
         4,
         {{1, u"English"}, {5, u"Deutsch"}},
         {u"en-us", u"de"},
         std::nullopt},
        {"an id given twice keeps its first entry",
         "[language]\n1 = chs\n01 = en-us\n",
         1,
         {{1, u"Chinese"}},
         {u"chs"},
         0},
        {"a comment after the value is not part of the code",
         "[language]\n3 = de ; German\n",
         3,
         {{3, u"Deutsch"}},
         {u"de"},
         0},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteIni(c.ini);
        const LanguageList list = BuildLanguageList(loginText_);
        std::vector<std::u16string> codes;
        for (const auto& entry : list) {
            codes.push_back(entry.second.code);
        }
        EXPECT_EQ(codes, c.codes);
        const std::optional<LanguageChoices> choices = MakeLanguageChoices(list, c.selectedId);
        // Choices exist as soon as one language is listed, even with nothing selected. Only an
        // empty list gives no value, as the next test shows.
        ASSERT_TRUE(choices.has_value());
        EXPECT_EQ(choices->items, c.items);
        EXPECT_EQ(choices->selected, c.selected);
    }
}

TEST_F(LanguageTest, NoListedLanguageLeavesTheControlAsItIs) {
    WriteIni("[language]\n7 = xx\n");
    const LanguageList list = BuildLanguageList(loginText_);
    EXPECT_TRUE(list.empty());
    // The only code has no display name, so the list is empty. Without a value the caller has
    // nothing to fill the control with, which is different from filling it with no entries.
    EXPECT_FALSE(MakeLanguageChoices(list, 7).has_value());
}

TEST_F(LanguageTest, PlaceholderIsReplacedOnlyForPositiveIds) {
    WriteIni("[language]\n1 = en-us\n2 = chs\n");
    struct Case {
        std::int32_t id;
        std::u16string_view path;
        std::u16string_view localized;
        std::u16string_view currentCode; // what the call leaves as the current code
        std::u16string_view user;        // content read through the localised path
    };
    const Case cases[] = {
        {2, u"root/%Language%/login/login_user", u"root/chs/login/login_user", u"chs", u"Yonghu"},
        {1, u"%Language%/%Language%", u"en-us/en-us", u"en-us", u""},
        // No code for the id: an empty step, which searches every language subtree in document order.
        {9, u"root/%Language%/login/login_user", u"root//login/login_user", u"", u"User"},
        // No substitution at all: the placeholder matches nothing.
        {0, u"root/%Language%/login/login_user", u"root/%Language%/login/login_user", u"before", u""},
        {-1, u"root/%Language%/login/login_user", u"root/%Language%/login/login_user", u"before", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A known value before each call separates the outcomes: an id without a code replaces it
        // with an empty code, while 0 and negative ids leave it alone.
        SetCurrentLanguageCode(u"before");
        const std::u16string localized = LocalizePath(c.path, c.id);
        EXPECT_EQ(localized, c.localized);
        EXPECT_EQ(CurrentLanguageCode(), c.currentCode);
        // The second case gives no text because en-us/en-us names no element of the document.
        EXPECT_EQ(ReadContent(loginText_, localized), c.user);
    }
}

// These functions get the code as an argument, so the test needs neither the fixture nor a current
// language.
TEST(LanguageFiles, LobbyFilesAndPathsTakeTheGivenCode) {
    EXPECT_EQ(LobbyTextFile(u"en-us"), u"res\\xml\\lobby_text_en-us.xml");
    EXPECT_EQ(LobbyAttributionFile(u"chs"), u"res\\xml\\lobby_attribution_chs.xml");
    // A code that itself holds the placeholder is not expanded again.
    EXPECT_EQ(SubstituteLanguage(u"root/%Language%/vestibar/%Language%", u"%Language%x"),
              u"root/%Language%x/vestibar/%Language%x");
}

TEST_F(LanguageTest, LanguageParamFallsBackToTheSmallestId) {
    // The key 02 is again id 2 and loses to zh, which came first. The comment behind de is cut
    // off.
    WriteIni("[languageparam]\n7 = de ; German\n2 = zh\n3 = en\n02 = zz\n");
    const LanguageParamMap params = BuildLanguageParamMap();
    EXPECT_EQ(params, (LanguageParamMap{{2, "zh"}, {3, "en"}, {7, "de"}}));
    EXPECT_EQ(GetLanguageParam(params, 3), "en");
    // Id 4 is not in the map, so the entry with the smallest id answers, here 2 with zh. An empty
    // map has none to fall back to and gives an empty string.
    EXPECT_EQ(GetLanguageParam(params, 4), "zh");
    EXPECT_EQ(GetLanguageParam(params, -1), "zh");
    EXPECT_EQ(GetLanguageParam({}, 3), "");
}

TEST_F(LanguageTest, LanguageEntriesComeInFileOrderWithEveryDuplicate) {
    // This is the raw reading before the list is built: duplicates and entries without a code
    // stay, and the order is that of the file. Blanks around key and value are dropped, and the
    // key x reads as id 0.
    WriteIni("[language]\n 2 = chs \n1=en-us\n02 = zz\nx = \n");
    const std::vector<ui::LanguageEntry> entries = ui::ReadLanguageEntries();
    ASSERT_EQ(entries.size(), 4u);
    const std::pair<std::int32_t, std::u16string_view> expected[] = {
        {2, u"chs"}, {1, u"en-us"}, {2, u"zz"}, {0, u""}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].id, expected[i].first) << i;
        EXPECT_EQ(entries[i].code, expected[i].second) << i;
    }
}

TEST_F(LanguageTest, LanguageIdsReadLikeSettingsNumbers) {
    // Reading stops at the first character that is not part of the number, and no digits at all
    // give 0. Values out of range stop at the 32-bit limits. The lowest limit is written as a
    // subtraction because its positive part does not fit an int literal.
    const std::pair<std::u16string_view, std::int32_t> cases[] = {
        {u"12", 12},
        {u" 3 ", 3},
        {u"-4", -4},
        {u"+5", 5},
        {u"7x", 7},
        {u"x7", 0},
        {u"", 0},
        {u"99999999999", 2147483647},
        {u"-99999999999", -2147483647 - 1},
    };
    for (const auto& [key, id] : cases) {
        EXPECT_EQ(ParseLanguageId(key), id) << platform::WideToUtf8(key);
    }
}

// The current id and the id left in the file are listed apart, because they can differ after the
// selection.
struct InitialCase {
    const char* what;
    const char* ini;
    std::int32_t id;
    std::u16string_view code;
    std::int32_t remembered; // [defaultlang] lang afterwards
};

// A stored 0 is replaced by 3 in the file before a code is looked up. In the third case id 3 has
// no code, so the first listed language, id 1, becomes current while the file keeps 3. With an
// empty list there is nothing to fall back to, and the stored 9 stays current with an empty code.
TEST_F(LanguageTest, InitialLanguageComesFromTheRememberedIdOrTheFirstListed) {
    const InitialCase cases[] = {
        {"remembered id with a code", "[defaultlang]\nlang = 2\n[language]\n1 = en-us\n2 = chs\n", 2, u"chs",
         2},
        {"zero becomes 3", "[defaultlang]\nlang = 0\n[language]\n1 = en-us\n3 = de\n", 3, u"de", 3},
        {"zero becomes 3 even without a code for 3",
         "[defaultlang]\nlang=0\n[language]\n2 = chs\n1 = en-us\n", 1, u"en-us", 3},
        {"nothing remembered", "[language]\n2 = chs\n1 = en-us\n", 1, u"en-us", -1},
        {"remembered id without a code and nothing listed", "[defaultlang]\nlang = 9\n[language]\n8 = xx\n",
         9, u"", 9},
    };
    for (const InitialCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteIni(c.ini);
        // Values that no case expects, so the checks show that both the id and the code were
        // really set.
        SetCurrentLanguage(-5, u"stale");
        const LanguageList list = BuildLanguageList(loginText_);
        // The list is ordered by id, so the first listed language is the one with the smallest id,
        // not the first in the file.
        EXPECT_EQ(SelectInitialLanguage(list), c.id);
        EXPECT_EQ(CurrentLanguageId(), c.id);
        EXPECT_EQ(CurrentLanguageCode(), c.code);
        EXPECT_EQ(IniDefaultLanguage(), c.remembered);
    }
}

TEST_F(LanguageTest, SaveLanguageRemembersTheIdAndLeavesTheCode) {
    WriteIni("; installation\n[defaultlang]\nlang = 1 ; first\n[language]\n1 = en-us\n2 = chs\n");
    SetCurrentLanguage(1, u"en-us");
    EXPECT_TRUE(SaveLanguage(2));
    EXPECT_EQ(CurrentLanguageId(), 2);
    // Only the id and the file change at once. The code in use stays en-us, so paths built from
    // the current code still lead to the old language.
    EXPECT_EQ(CurrentLanguageCode(), u"en-us");
    EXPECT_EQ(IniDefaultLanguage(), 2);
    // Writing the one value must keep the rest of the file, so the language section is still
    // readable.
    EXPECT_EQ(app::SystemIni::LanguageCode(2), u"chs");
}

TEST_F(LanguageTest, SaveLanguageReportsAFileItCannotWrite) {
    // Points the settings at a folder that was never created, so the file cannot be written there.
    const app::ScopedModuleFolder missing((folder_.Path() / "absent").string());
    EXPECT_FALSE(SaveLanguage(2));
    // The current id changes even when saving fails, so a false result does not mean that nothing
    // happened.
    EXPECT_EQ(CurrentLanguageId(), 2);
}

// Group elements carry defaults for their children; the bold flags sit in the chs subtree.
constexpr std::string_view kLooks = R"(<root txtSize="99">
  <en-us>
    <login frmbkclr1="0x102030" txtclr="0xFF8000" txtFont="Sans">
      <login_userlabel txtSize="10"/>
      <login_passwordlabel txtclr="255" txtSize="11" txtFont="Serif" frmbkclr1="0"/>
      <login_languagelist txtSize="9"/>
      <login_user txtHeight="14"/>
      <login_logo bkpic="res\img\logo.bmp"/>
    </login>
    <weblink frmbkclr2="0x00FF00"/>
  </en-us>
  <chs txtstrong="1"><login><login_userlabel/><login_passwordlabel txtstrong="0"/></login></chs>
</root>)";

TEST_F(LanguageTest, LooksFallBackToTheNearestAncestorThatHasThem) {
    xml::CXMLDoc looks;
    ASSERT_TRUE(looks.LoadBuffer(kLooks.data(), kLooks.size()));

    // The size is the label's own, and the rest comes from the login element. Colours swap their
    // red and blue bytes on reading, so 0xFF8000 becomes 0x0080FF.
    EXPECT_EQ(ReadTextLook(looks, u"root/en-us/login/login_userlabel"),
              (TextLook{0x0080FF, 0x302010, u"Sans", 10}));
    // The element's own attributes win, even with the value 0. The decimal 255 is 0x0000FF and
    // turns into 0xFF0000 by the same swap.
    EXPECT_EQ(ReadTextLook(looks, u"root/en-us/login/login_passwordlabel"),
              (TextLook{0xFF0000, 0, u"Serif", 11}));
    // A group element without a size of its own takes the one on root.
    EXPECT_EQ(ReadTextLook(looks, u"root/en-us/login"), (TextLook{0x0080FF, 0x302010, u"Sans", 99}));
    // A missing element reads as all defaults, although its ancestors hold every attribute.
    EXPECT_EQ(ReadTextLook(looks, u"root/en-us/login/login_cancel"), TextLook{});

    // The 14 is not the txtSize, which is 9 here. Neither the element nor an ancestor has a
    // txtHeight, so this is the height a list gets without one.
    EXPECT_EQ(ReadListLook(looks, u"root/en-us/login/login_languagelist"),
              (ListLook{u"Sans", 14, 0x0080FF, 0x302010}));
    EXPECT_EQ(ReadEditLook(looks, u"root/en-us/login/login_user"), (EditLook{u"Sans", 14}));
    EXPECT_EQ(ReadBackColour(looks, u"root/en-us/login"), 0x302010u);
    EXPECT_EQ(ReadFrameColour(looks, u"root/en-us/weblink"), 0x00FF00u);
    // The frame colour is read from frmbkclr2, which login and root do not have, so it is 0 even
    // though frmbkclr1 is set.
    EXPECT_EQ(ReadFrameColour(looks, u"root/en-us/login"), 0u);
    EXPECT_EQ(ReadPicture(looks, u"root/en-us/login/login_logo"), u"res\\img\\logo.bmp");
    // No picture attribute on the element or above it gives an empty path. The logo's picture
    // belongs to a sibling and is not inherited.
    EXPECT_EQ(ReadPicture(looks, u"root/en-us/login/login_user"), u"");
}

TEST_F(LanguageTest, BoldFlagsComeFromTheChsSubtree) {
    xml::CXMLDoc looks;
    ASSERT_TRUE(looks.LoadBuffer(kLooks.data(), kLooks.size()));
    // The path leads to the chs subtree whatever the current language is, so one set of bold flags
    // serves all languages.
    EXPECT_EQ(BoldFlagPath(u"login_language"), u"root/chs/login/login_language");
    EXPECT_TRUE(ReadBold(looks, BoldFlagPath(u"login_userlabel")));      // from root/chs
    EXPECT_FALSE(ReadBold(looks, BoldFlagPath(u"login_passwordlabel"))); // its own 0
    EXPECT_FALSE(ReadBold(looks, BoldFlagPath(u"login_language")));      // no such element
    // ReadBold itself takes any path. Neither this label nor its ancestors in en-us or root have
    // the flag, so it is not bold.
    EXPECT_FALSE(ReadBold(looks, u"root/en-us/login/login_userlabel"));
}

TEST(FontHeight, PointsBecomeRoundedNegativeHeights) {
    struct Case {
        std::int32_t points;
        std::int32_t dpi;
        std::int32_t height;
    };
    // The height is minus points times dpi over 72, rounded: 10 points at 120 dpi are 16.67, so
    // -17. Negative points turn the sign round and give 13.
    const Case cases[] = {{10, 96, -13}, {9, 96, -12}, {10, 120, -17},
                          {8, 72, -8},   {0, 96, 0},   {-10, 96, 13}};
    for (const Case& c : cases) {
        EXPECT_EQ(FontHeightFromPoints(c.points, c.dpi), c.height) << c.points << " pt at " << c.dpi;
    }
}

TEST(FontHeight, MulDivRoundsHalfAwayFromZeroAndRefusesWhatItCannotAnswer) {
    // The exact result is 1.5 in size, and halves go away from zero whichever operand carries the
    // sign. The case 5 / 4 = 1.25 shows that smaller parts are rounded down.
    EXPECT_EQ(MulDiv(3, 1, 2), 2);
    EXPECT_EQ(MulDiv(-3, 1, 2), -2);
    EXPECT_EQ(MulDiv(3, 1, -2), -2);
    EXPECT_EQ(MulDiv(5, 1, 4), 1);
    // The product is 2^32 and half of it 2^31, one more than a 32-bit signed result can hold, so
    // the answer is -1, the same as for a zero divisor.
    EXPECT_EQ(MulDiv(65536, 65536, 2), -1);
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
    EXPECT_EQ(LabelWeight(true), 700);
    EXPECT_EQ(LabelWeight(false), 400);
}

} // namespace
} // namespace ui
