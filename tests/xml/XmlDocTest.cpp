/*
 * Loads small documents into CXMLDoc from a byte buffer, UTF-16 text or a scrambled file, then
 * asks for text and attributes by path. A load replaces the document and a failed one leaves it
 * empty, so the getters answer an empty string, 0 or false instead of old content. GetAttribute
 * searches upwards through existing ancestors, while LookupAttribute looks at one node and leaves
 * a reason that TakeLastError hands out once. The integer, colour and flag getters read the
 * attribute's text as a number.
 */
#include "xml/XmlDoc.h"

#include "tests/platform/ScratchFolder.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string Narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

// Passes the length with the bytes, so a zero inside the text reaches the parser instead of ending
// the text.
bool LoadBytes(xml::CXMLDoc& doc, std::string_view bytes) {
    return doc.LoadBuffer(bytes.data(), bytes.size());
}

// Looks in the style of the login description file: group elements carry defaults for their children.
constexpr std::string_view kLooks = R"(<?xml version="1.0" encoding="UTF-8"?>
<root font="Arial" text="Root">
  <en-us text="Lang">
    <login>
      <login_logo/>
      <login_userlabel x="10"/>
    </login>
  </en-us>
  <attribute/>
  <p a="1"><![CDATA[section]]></p>
</root>)";

class LooksTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadBytes(doc_, kLooks)); }
    xml::CXMLDoc doc_;
};

// The value nearest to the node wins. For login_logo, "font" passes login and en-us and is found
// on root as Arial, while "text" stops at en-us with Lang and never reaches root's own. The start
// node must exist too, so nologin/login_logo gives an empty string.
TEST_F(LooksTest, AttributeSearchGoesUpOnlyWhileTheNodesExist) {
    struct Case {
        std::u16string path;
        std::u16string name;
        std::u16string value;
    };
    // This search accepts slashes at the end of a path; GetNodeText does not, and finds nothing
    // for r/t/.
    const std::vector<Case> cases = {
        {u"root/en-us/login/login_userlabel", u"x", u"10"},
        // Nodes without attributes and nodes without this attribute both pass the search upwards...
        {u"root/en-us/login/login_logo", u"font", u"Arial"},
        {u"root/en-us/login/login_userlabel", u"font", u"Arial"},
        // ...and it ends at the first node that holds it.
        {u"root/en-us/login/login_logo", u"text", u"Lang"},
        {u"/root/en-us/login/login_logo", u"font", u"Arial"},
        {u"root/en-us/login/login_logo///", u"font", u"Arial"},
        {u"root/en-us/login/login_userlabel/", u"x", u"10"},
        {u"root/en-us/login/login_logo", u"missing", u""},
        // A node missing on the way ends the search although root holds the attribute.
        {u"root/en-us/nologin/login_logo", u"font", u""},
        {u"root/fr-fr/login/login_logo", u"font", u""},
        {u"root/attribute/missing", u"font", u""},
        {u"root/%Language%/login/login_logo", u"font", u""},
        // A CDATA section has no attribute collection: the search stops there.
        {u"root/p/cdata()", u"a", u""},
        {u"root/p", u"a", u"1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(doc_.GetAttribute(c.path, c.name), c.value) << Narrow(c.path) << " @" << Narrow(c.name);
        EXPECT_EQ(doc_.TakeLastError(), u"") << "the search takes its own errors";
    }
}

// The messages tell apart a missing node, a node kind that cannot have attributes, an element with
// none, and an element without this one. A path that does not parse, such as root/%Language%, is
// reported as a missing node.
TEST_F(LooksTest, SingleLookupLeavesTheReasonAsLastError) {
    struct Case {
        std::u16string path;
        std::u16string name;
        std::u16string error;
    };
    const std::vector<Case> cases = {
        {u"root/none", u"x", u"Can't find the Node [root/none]"},
        {u"root/%Language%", u"x", u"Can't find the Node [root/%Language%]"},
        {u"root/p/cdata()", u"a", u"if ( pAttribs == NULL )"},
        {u"root/en-us/login", u"x", u"This Node don't have attributes!"},
        {u"root/en-us", u"font", u"Can't find the attribute [font] !"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(doc_.LookupAttribute(c.path, c.name).has_value()) << Narrow(c.path);
        EXPECT_EQ(doc_.TakeLastError(), c.error) << Narrow(c.path);
        EXPECT_EQ(doc_.TakeLastError(), u"");
    }
    EXPECT_EQ(doc_.LookupAttribute(u"root/en-us/login/login_userlabel", u"font"), std::nullopt)
        << "the single lookup does not look at ancestors";
    EXPECT_EQ(doc_.LookupAttribute(u"root", u"font"), u"Arial");
}

TEST_F(LooksTest, NodeTextJoinsAllCharacterDataBelowTheNode) {
    // This load replaces kLooks. Entities are decoded, the text of the inner b is joined in its
    // place, and white space at both ends stays because nothing is trimmed.
    ASSERT_TRUE(LoadBytes(doc_, "<r><t>  a &amp; <b>b</b><![CDATA[<c>]]>\n</t><e/></r>"));
    EXPECT_EQ(doc_.GetNodeText(u"r/t"), u"  a & b<c>\n");
    EXPECT_EQ(doc_.GetNodeText(u"r/t/cdata()"), u"<c>");
    EXPECT_EQ(doc_.GetNodeText(u"r/e"), u"");
    EXPECT_EQ(doc_.GetNodeText(u"r/none"), u"");
    EXPECT_EQ(doc_.GetNodeText(u"r/t/"), u"");
}

// Indexes start at 0, unlike XPath, and count only siblings of the same name: prop comes first
// under msg, yet bonus[1] is still the second bonus, b. An index past the end matches nothing.
TEST(CXMLDoc, BonusReplyPathsCountFromZero) {
    xml::CXMLDoc doc;
    ASSERT_TRUE(doc.LoadText(u"<req><msg><prop><![CDATA[first]]></prop>"
                             u"<bonus id=\"a\"/><bonus id=\"b\"/></msg></req>"));
    EXPECT_EQ(doc.GetAttribute(u"req[0]/msg[0]/bonus[1]", u"id"), u"b");
    EXPECT_EQ(doc.GetAttribute(u"req[0]/msg[0]/bonus[0]", u"id"), u"a");
    EXPECT_EQ(doc.GetAttribute(u"req[0]/msg[0]/bonus[2]", u"id"), u"");
    EXPECT_EQ(doc.GetNodeText(u"/req/msg/prop/cdata()"), u"first");
    EXPECT_EQ(doc.GetNodeText(u"req//prop"), u"first");
}

struct NumberCase {
    std::u16string text;
    std::int32_t value;
};

// The value goes into the XML unescaped, so a case must not hold a quote, '<' or '&'.
std::int32_t IntOf(std::u16string_view value) {
    xml::CXMLDoc doc;
    EXPECT_TRUE(doc.LoadText(u"<n v=\"" + std::u16string(value) + u"\"/>"));
    return doc.GetAttributeInt(u"n", u"v");
}

// Leading spaces and a sign are accepted, and reading stops at the first character that is no
// digit of the chosen base. Hexadecimal saturates at 32 unsigned bits and is then taken as signed:
// 0x1FFFFFFFF is held at 0xFFFFFFFF, which is -1. Decimal saturates at the signed limits.
TEST(CXMLDoc, IntegerReadsHexWhenTheTextHoldsZeroX) {
    const std::vector<NumberCase> cases = {
        {u"0x1F", 31},
        {u"31", 31},
        {u"FF", 0}, // hexadecimal letters without 0x
        {u"1F", 1},
        {u"", 0},
        {u"  -12abc", -12},
        {u"+7", 7},
        {u" 0x10", 16},
        {u"0xFFFFFFFF", -1},
        {u"0x80000000", INT32_MIN},
        {u"0x1FFFFFFFF", -1}, // out of range saturates
        {u"-0x1", -1},
        {u"ab0x1", 0xAB0}, // "0x" anywhere selects hexadecimal; reading stops at the "x"
        {u"0X1F", 0},      // an upper-case X does not
        {u"0x", 0},
        {u"0xg", 0},
        {u"99999999999", INT32_MAX},
        {u"-99999999999", INT32_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IntOf(c.text), c.value) << Narrow(c.text);
    }
    xml::CXMLDoc doc;
    ASSERT_TRUE(doc.LoadText(u"<n/>"));
    // An absent attribute cannot be told from "0" here; LookupAttribute makes that difference.
    EXPECT_EQ(doc.GetAttributeInt(u"n", u"v"), 0);
}

// The text means 0xRRGGBB and the result is 0x00BBGGRR, so the outer bytes swap and green stays:
// 0xFF8000 has red FF, green 80 and blue 00, and becomes 0x0080FF.
TEST(CXMLDoc, ColourMovesRedToTheLowestByte) {
    struct Case {
        std::u16string text;
        std::uint32_t colour;
    };
    const std::vector<Case> cases = {
        {u"0xFF8000", 0x0080FFu}, {u"0", 0u},
        {u"16711680", 0x0000FFu},                             // decimal for 0xFF0000: pure red
        {u"0x0000FF", 0xFF0000u}, {u"0x12345678", 0x785634u}, // the top byte is dropped
    };
    for (const auto& c : cases) {
        xml::CXMLDoc doc;
        ASSERT_TRUE(doc.LoadText(u"<n c=\"" + c.text + u"\"/>"));
        EXPECT_EQ(doc.GetAttributeColor(u"n", u"c"), c.colour) << Narrow(c.text);
    }
}

// The text counts as a number, not as a word: "01" and "0x1" both read as 1, while "true" starts
// with no digit and reads as 0.
TEST(CXMLDoc, FlagIsTrueExactlyForTheNumberOne) {
    struct Case {
        std::u16string text;
        bool flag;
    };
    const std::vector<Case> cases = {
        {u"1", true},    {u"01", true}, {u"0x1", true}, {u"true", false},
        {u"yes", false}, {u"2", false}, {u"0", false},  {u"", false},
    };
    for (const auto& c : cases) {
        xml::CXMLDoc doc;
        ASSERT_TRUE(doc.LoadText(u"<n f=\"" + c.text + u"\"/>"));
        EXPECT_EQ(doc.GetAttributeBool(u"n", u"f"), c.flag) << Narrow(c.text);
    }
}

// The limit counts UTF-8 bytes: 3 + 2041 + 4 = 2048 just fits, and one more letter pushes out the
// final '>'. Cutting is no error in itself. The load fails only when the rest is not well formed,
// so a character lost after a complete root goes unnoticed.
TEST(CXMLDoc, TextIsCutBeforeTheFirstCharacterBeyond2048Bytes) {
    struct Case {
        std::u16string text;
        bool loads;
    };
    const std::u16string root = u"<r/>";
    const std::vector<Case> cases = {
        {u"<r>" + std::u16string(2990, u'a') + u"</r>", false}, // 3000 characters: the end tag is cut off
        {u"<r>" + std::u16string(2041, u'a') + u"</r>", true},  // 2048 bytes exactly
        {u"<r>" + std::u16string(2042, u'a') + u"</r>", false},
        // 2047 bytes and then a two-byte character: only the whole document is left.
        {root + std::u16string(2043, u' ') + u"\u00E9", true},
        // The same character still fits at 2046 bytes and makes the text malformed.
        {root + std::u16string(2042, u' ') + u"\u00E9", false},
        // A three-byte character with two bytes left.
        {root + std::u16string(2042, u' ') + u"\u4E2D", true},
    };
    for (const auto& c : cases) {
        xml::CXMLDoc doc;
        EXPECT_EQ(doc.LoadText(c.text), c.loads) << c.text.size();
    }
}

// Utf16ToUtf8 alone writes a surrogate pair as two three-byte forms, which LoadBuffer refuses as
// UTF-8, so this holds LoadText to keeping the pair as one character.
TEST(CXMLDoc, TextKeepsCharactersOutsideTheBasicPlane) {
    xml::CXMLDoc doc;
    ASSERT_TRUE(doc.LoadText(u"<r t=\"\U0001F600\u00E9\"/>"));
    EXPECT_EQ(doc.GetAttribute(u"r", u"t"), u"\U0001F600\u00E9");
}

TEST(CXMLDoc, MalformedDocumentsFailAndLeaveNothingBehind) {
    // The last case gives its length because a plain literal would end at the embedded zero.
    const std::vector<std::string> cases = {
        "",           "<a><b></a>",   "<a/><b/>",
        "plain text", "<a/>trailing", "<a>",
        "<a x=1/>",   "<a>\x01</a>",  std::string("<a>\0</a>", 8),
    };
    for (const auto& bytes : cases) {
        xml::CXMLDoc doc;
        ASSERT_TRUE(LoadBytes(doc, "<a x=\"1\">old</a>"));
        EXPECT_FALSE(LoadBytes(doc, bytes)) << bytes;
        EXPECT_EQ(doc.GetNodeText(u"a"), u"") << bytes;
        EXPECT_EQ(doc.GetAttributeInt(u"a", u"x"), 0) << bytes;
    }
}

TEST(CXMLDoc, QueriesOnADocumentNeverLoadedAnswerEmpty) {
    xml::CXMLDoc doc;
    EXPECT_EQ(doc.GetNodeText(u"a"), u"");
    EXPECT_EQ(doc.GetAttribute(u"a", u"x"), u"");
    EXPECT_EQ(doc.GetAttributeInt(u"a", u"x"), 0);
    EXPECT_EQ(doc.GetAttributeColor(u"a", u"x"), 0u);
    EXPECT_FALSE(doc.GetAttributeBool(u"a", u"x"));
    EXPECT_FALSE(doc.LookupAttribute(u"a", u"x"));
    // A document that was never loaded acts like one in which no path matches, so the lookup just
    // above leaves the ordinary message.
    EXPECT_EQ(doc.TakeLastError(), u"Can't find the Node [a]");
}

// ---- Encodings ----

std::string Utf16Bytes(std::u16string_view text, bool bigEndian) {
    // The mark is U+FEFF in the same byte order as the units after it. Surrogates are split like
    // other units, which lets a test build text with a lone one.
    std::string out = bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    for (char16_t u : text) {
        const char high = static_cast<char>(u >> 8);
        const char low = static_cast<char>(u & 0xFF);
        out += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return out;
}

// Encoding names are matched without regard to case. A mark is enough without a declaration, and
// with neither the bytes are read as UTF-8. In the last case substr(2) removes the mark, so UTF-16
// has to be recognised from the bytes of the text itself.
TEST(CXMLDoc, DecodesByteOrderMarksAndDeclaredCodePages) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string attribute; // r@t
        std::u16string text;      // r
    };
    const std::vector<Case> cases = {
        {"GB2312",
         "<?xml version=\"1.0\" encoding=\"GB2312\"?><r t=\"\xD6\xD0\xCE\xC4\">\xBC\xF2\xCC\xE5</r>",
         u"\u4E2D\u6587", u"\u7B80\u4F53"},
        // The second byte of the last character is a backslash in ASCII.
        {"Big5",
         "<?xml version=\"1.0\" encoding=\"Big5\"?><r t=\"\xA4\xA4\xA4\xE5\">\xC1\x63\xC5\xE9\xB3\x5C</r>",
         u"\u4E2D\u6587", u"\u7E41\u9AD4\u8A31"},
        // Files declared GB2312 are read with the wider Windows table, and Big5 files hold the euro sign.
        {"GB2312 with a GBK character", "<?xml version=\"1.0\" encoding=\"gb2312\"?><r t=\"\xE9\x46\">x</r>",
         u"\u9555", u"x"},
        {"Big5 with the euro sign", "<?xml version=\"1.0\" encoding=\"big5\"?><r t=\"\xA3\xE1\">x</r>",
         u"\u20AC", u"x"},
        {"gbk lower case", "<?xml version='1.0' encoding='gbk' ?><r t=\"\xD6\xD0\">x</r>", u"\u4E2D", u"x"},
        // 0x80 is the euro sign in windows-1252, a control character in ISO-8859-1.
        {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r t=\"caf\xE9\">\x80</r>",
         u"caf\u00E9", u"\u20AC"},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r t=\"\xE9\">\xFF</r>", u"\u00E9",
         u"\u00FF"},
        {"UTF-8 BOM", "\xEF\xBB\xBF<r t=\"\xC3\xA9\">\xE4\xB8\xAD</r>", u"\u00E9", u"\u4E2D"},
        {"no declaration", "<r t=\"\xC3\xA9\">\xF0\x9F\x98\x80</r>", u"\u00E9", u"\U0001F600"},
        {"UTF-16LE BOM",
         Utf16Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r t=\"\u00E9\">\u4E2D\U0001F600</r>",
                    false),
         u"\u00E9", u"\u4E2D\U0001F600"},
        {"UTF-16BE BOM", Utf16Bytes(u"<r t=\"\u00E9\">\u4E2D</r>", true), u"\u00E9", u"\u4E2D"},
        {"UTF-16LE declaration without BOM",
         Utf16Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r t=\"\u00E9\">\u4E2D</r>", false)
             .substr(2),
         u"\u00E9", u"\u4E2D"},
    };
    for (const auto& c : cases) {
        xml::CXMLDoc doc;
        ASSERT_TRUE(LoadBytes(doc, c.bytes)) << c.what;
        EXPECT_EQ(doc.GetAttribute(u"r", u"t"), c.attribute) << c.what;
        EXPECT_EQ(doc.GetNodeText(u"r"), c.text) << c.what;
    }
}

// Bad bytes fail the whole load; they are not replaced or skipped. D6 opens a two-byte character,
// but '<' (3C) cannot be its second byte. The GBK//IGNORE case holds the same bad byte and would
// load if the suffix were obeyed as an iconv option that drops invalid input.
TEST(CXMLDoc, UnknownEncodingsAndInvalidBytesFail) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"unknown name", "<?xml version=\"1.0\" encoding=\"x-no-such-charset\"?><r>a</r>"},
        {"GB2312 lead byte before '<'", "<?xml version=\"1.0\" encoding=\"GB2312\"?><r>\xD6</r>"},
        {"Big5 cut off", "<?xml version=\"1.0\" encoding=\"Big5\"?><r/>\xA4"},
        {"converter options in the name", "<?xml version=\"1.0\" encoding=\"GBK//IGNORE\"?><r>\xD6</r>"},
        {"invalid UTF-8", "<r>\xC3\x28</r>"},
        {"overlong UTF-8", "<r>\xC0\xAF</r>"},
        {"UTF-8 surrogate", "<r>\xED\xA0\x80</r>"},
        {"UTF-16 declared in a byte file", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>"},
        {"lone surrogate in UTF-16", Utf16Bytes(u"<r>\xD800</r>", false)},
        {"odd UTF-16 length", Utf16Bytes(u"<r/>", false) + "x"},
    };
    for (const auto& c : cases) {
        xml::CXMLDoc doc;
        EXPECT_FALSE(LoadBytes(doc, c.bytes)) << c.what;
    }
}

// ---- Files ----

class FileTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(folder_.Path() / "res"); }

    // Takes bytes by value because scrambling changes them in place. The returned path has a
    // backslash before the name, so LoadFile has to accept that separator on whatever platform
    // runs the tests.
    std::u16string Write(const std::string& name, std::string bytes, bool scramble = true) {
        if (scramble) {
            xml::ScrambleInPlace(bytes);
        }
        // Binary mode keeps Windows from altering scrambled bytes that equal a line feed. The
        // stream is a temporary, so the file is flushed and closed at the end of this statement,
        // before a test loads it.
        std::ofstream(folder_.Path() / "res" / name, std::ios::binary) << bytes;
        const std::string path =
            (folder_.Path() / "res").string() + "\\" + name; // the program's own separator
        // Widens byte by byte, which is right only while the folder's path is ASCII.
        return std::u16string(path.begin(), path.end());
    }

    platform::testing::ScratchFolder folder_;
};

// Unscrambling has to come before decoding, since the declaration that names the encoding is
// scrambled as well.
TEST_F(FileTest, LoadsAScrambledDescriptionFile) {
    const std::u16string path =
        Write("set.xml", "<?xml version=\"1.0\" encoding=\"GB2312\"?><root><a value=\"\xD6\xD0\"/></root>");
    xml::CXMLDoc doc;
    ASSERT_TRUE(doc.LoadFile(path));
    EXPECT_EQ(doc.GetAttribute(u"root/a", u"value"), u"\u4E2D");
}

// A plain file fails because the masks are applied to it all the same: its '<' (3C) turns into 8C
// and no root tag is left.
TEST_F(FileTest, MissingEmptyPlainAndMalformedFilesFail) {
    xml::CXMLDoc doc;
    EXPECT_FALSE(doc.LoadFile(Write("empty.xml", "")));
    EXPECT_FALSE(doc.LoadFile(Write("plain.xml", "<root/>", false)));
    EXPECT_FALSE(doc.LoadFile(Write("broken.xml", "<root>")));
    const std::string missing = (folder_.Path() / "res" / "missing.xml").string();
    EXPECT_FALSE(doc.LoadFile(std::u16string(missing.begin(), missing.end())));
    const std::string folder = (folder_.Path() / "res").string();
    EXPECT_FALSE(doc.LoadFile(std::u16string(folder.begin(), folder.end())));
}

// A caller that wants to keep the old text when a reload fails has to load into a second document.
TEST_F(FileTest, AFailedReloadEmptiesTheDocument) {
    xml::CXMLDoc doc;
    ASSERT_TRUE(doc.LoadFile(Write("lobby_text_en-us.xml", "<root><t>hello</t></root>")));
    EXPECT_EQ(doc.GetNodeText(u"root/t"), u"hello");
    EXPECT_FALSE(doc.LoadFile(Write("lobby_text_zh-cn.xml", "")));
    EXPECT_EQ(doc.GetNodeText(u"root/t"), u"");
}

} // namespace
