#include "dialog/ErrorCatalogue.h"

#include "platform/Text.h"
#include "ui/Language.h"
#include "xml/XmlDoc.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

namespace dialog {
namespace {

struct NameCase {
    std::int32_t code;
    // No value means that the catalogue does not list the code.
    std::optional<std::string_view> name;
};

// The first and last code of every family, the codes that break their family's rule, and the gaps.
TEST(ErrorCatalogue, CodesMapToTheirNames) {
    const NameCase cases[] = {
        {9900000, std::nullopt},
        {9900001, "U101"},
        {9900013, "U113"},
        {9900014, "U114"},
        {9900015, "U115"},
        {9900016, "U116"},
        {9900023, "U123"},
        {9900024, std::nullopt},
        {10101, "A101"},
        {10104, "A104"},
        {10105, "AF101"},
        {70101, "G101"},
        {70110, "G110"},
        {30105, "C105"},
        {301051, "C105_1"},
        {301053, "C105_3"},
        {301055, "C105_5"},
        {30106, "C106"},
        {30107, "C107"},
        {160103, "P103"},
        {120101, "L101"},
        {120106, "L106"},
        {120177, "L107"},
        {120178, "INVALIDUSERNAME"},
        {120107, "L201"},
        {120121, "L215"},
        {120122, "L301"},
        {120124, "L303"},
        {120125, std::nullopt},
        {120126, "L305"},
        {120142, "L321"},
        {120143, "L401"},
        {130101, "P2P301"},
        {130102, "P2P302"},
        {130111, "P2P302_1"},
        {130118, "P2P302_8"},
        {270001, std::nullopt},
        {270002, "EMPTYNAME"},
        {270003, std::nullopt},
        {270004, "DEALEROUTOFSVR"},
        {270005, "NOLIMIT"},
        {270006, "NOTADMINSTRATOR"},
        {270007, "NOTACCEPTAGREEMENT"},
        {140101, "AL101"},
        {140106, "AL106"},
        {110101, "LM101"},
        {110108, "LM108"},
        {110601, "LM601"},
        {141101, "AS101"},
        {0, std::nullopt},
        {-120114, std::nullopt},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(FindErrorName(c.code), c.name) << c.code;
    }
}

TEST(ErrorCatalogue, CodesTheClientRaisesCarryTheirNames) {
    using namespace error_code;
    // The names are written out here and not read from the catalogue, so a constant with a wrong
    // number turns up under another row's name. kL208, for instance, has to be 120114.
    const std::pair<std::int32_t, std::string_view> cases[] = {
        {kU101, "U101"},
        {kU102, "U102"},
        {kU103, "U103"},
        {kU104, "U104"},
        {kU105, "U105"},
        {kU106, "U106"},
        {kU107, "U107"},
        {kU108, "U108"},
        {kU109, "U109"},
        {kU110, "U110"},
        {kU111, "U111"},
        {kU112, "U112"},
        {kU113, "U113"},
        {kU123, "U123"},
        {kC106, "C106"},
        {kC107, "C107"},
        {kL107, "L107"},
        {kInvalidUserName, "INVALIDUSERNAME"},
        {kL208, "L208"},
        {kL209, "L209"},
        {kL210, "L210"},
        {kL211, "L211"},
        {kL212, "L212"},
        {kL213, "L213"},
        {kL214, "L214"},
        {kL302, "L302"},
        {kL307, "L307"},
        {kL308, "L308"},
        {kL309, "L309"},
        {kL310, "L310"},
        {kEmptyName, "EMPTYNAME"},
        {kNotAdminstrator, "NOTADMINSTRATOR"},
        {kNotAcceptAgreement, "NOTACCEPTAGREEMENT"},
        {kAL101, "AL101"},
        {kAL102, "AL102"},
        {kAL103, "AL103"},
    };
    for (const auto& [code, name] : cases) {
        EXPECT_EQ(FindErrorName(code), name) << code;
    }
}

// A repeated code would hide the later row from every look-up, a repeated name would show two codes
// with one text.
TEST(ErrorCatalogue, NoCodeOrNameIsListedTwice) {
    std::set<std::int32_t> codes;
    std::set<std::string_view> names;
    for (const ErrorCatalogueRow& row : ErrorCatalogue()) {
        EXPECT_TRUE(codes.insert(row.code).second) << "code " << row.code;
        EXPECT_TRUE(names.insert(row.name).second) << "name " << row.name;
        EXPECT_FALSE(row.name.empty()) << row.code;
        EXPECT_NE(row.name, kUnknownErrorName);
    }
    EXPECT_EQ(codes.size(), 122u);
}

// The irregularities are needed by the cases below: en-us has a text on the folder itself and an
// L302 without one, chs has no UNKNOWN, and one L208 stands directly under the root.
constexpr std::string_view kTexts = R"(<root>
  <en-us content="General failure">
    <error_L208 content="Connection timed out"/>
    <error_UNKNOWN content="Unknown error"/>
    <error_L302/>
  </en-us>
  <chs><error_L208 content="连接超时"/></chs>
  <error_L208 content="Outside every language"/>
</root>)";

class ErrorTextTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(texts_.LoadBuffer(kTexts.data(), kTexts.size())); }
    // The current language is global, so it is cleared to keep it from leaking into later tests.
    void TearDown() override { ui::SetCurrentLanguage(0, u""); }

    xml::CXMLDoc texts_;
};

TEST_F(ErrorTextTest, TextComesFromTheCurrentLanguageFolder) {
    struct Case {
        std::u16string_view language;
        std::int32_t code;
        bool inLanguageFolder;
        std::u16string_view text;
    };
    const Case cases[] = {
        {u"en-us", 120114, true, u"Connection timed out"},
        {u"chs", 120114, true, u"连接超时"},
        {u"en-us", 120114, false, u"Outside every language"},
        {u"en-us", 120125, true, u"Unknown error (120125)"},
        {u"en-us", 270003, true, u"Unknown error (270003)"},
        {u"en-us", 0, true, u"Unknown error (0)"},
        {u"en-us", -42, true, u"Unknown error (-42)"},
        {u"en-us", -2147483647 - 1, true, u"Unknown error (-2147483648)"},
        // No text for UNKNOWN in this language: the suffix alone.
        {u"chs", 9, true, u" (9)"},
        // The element lacks the text, so its language folder's text stands in.
        {u"en-us", 120123, true, u"General failure"},
        // No element at all: nothing, although the folder holds a text.
        {u"en-us", 30107, true, u""},
        // No current language yet: the empty step searches every folder in document order.
        {u"", 120114, true, u"Connection timed out"},
        // The update's trust codes came after this file: their words are built in, per language, instead of
        // the language folder's general text.
        {u"en-us", 9900014, true,
         u"Error [U114]! The update could not be trusted: its signature is missing or not valid. Nothing was "
         u"changed."},
        {u"chs", 9900015, true, u"错误 [U115]！无法信任此更新：它比已安装的版本旧或已过期。未做任何更改。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.language) + " " + std::to_string(c.code));
        ui::SetCurrentLanguageCode(c.language);
        EXPECT_EQ(GetErrorText(texts_, c.code, c.inLanguageFolder), c.text);
    }
}

TEST_F(ErrorTextTest, ConnectionErrorAppendsTheResponseCodeInLowerCaseHex) {
    ui::SetCurrentLanguageCode(u"en-us");
    // The text is that of L208. Unlike the decimal suffix, this one follows without a space, and
    // it is not padded: 0 gives 0x0. The second value has its top bit set and must still print as
    // an unsigned number.
    EXPECT_EQ(GetConnectionErrorText(texts_, 0x10031), u"Connection timed out(0x10031)");
    EXPECT_EQ(GetConnectionErrorText(texts_, 0xABCDEF01u), u"Connection timed out(0xabcdef01)");
    ui::SetCurrentLanguageCode(u"chs");
    EXPECT_EQ(GetConnectionErrorText(texts_, 0), u"连接超时(0x0)");
}

// The demo installation's login texts hold a text for every code, and for codes outside the catalogue,
// in each of its languages.
TEST(DemoInstallation, LoginTextsHoldEveryErrorText) {
    std::ifstream in(std::string(VESTIBAR_SOURCE_DIR) + "/demo/res/xml/login_text.xml", std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    const std::string bytes = read.str();
    xml::CXMLDoc texts;
    ASSERT_TRUE(texts.LoadBuffer(bytes.data(), bytes.size()));
    for (const std::u16string_view language : {u"en-us", u"chs"}) {
        // Started afresh for each language: a text may recur in another language but not within
        // the same one.
        std::set<std::u16string> seen;
        // A failed ASSERT returns from the lambda only, so the loop goes on and one run reports
        // every name with a missing text.
        auto check = [&](std::string_view name) {
            const std::u16string path = ErrorTextPath(name, language, true);
            // Without the ancestor rule, so that a text on the folder cannot hide a missing one.
            const std::optional<std::u16string> text = texts.LookupAttribute(path, u"content");
            ASSERT_TRUE(text.has_value()) << platform::WideToUtf8(path);
            EXPECT_FALSE(text->empty()) << platform::WideToUtf8(path);
            EXPECT_TRUE(seen.insert(*text).second) << "same text again: " << platform::WideToUtf8(path);
        };
        for (const ErrorCatalogueRow& row : ErrorCatalogue()) {
            check(row.name);
        }
        // Not a catalogue row, so the loop above does not cover it.
        check(kUnknownErrorName);
    }
}

} // namespace
} // namespace dialog
