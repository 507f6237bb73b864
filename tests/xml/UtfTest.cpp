/*
 * Checks the two UTF conversions of XmlDoc.h against tables of exact bytes and units. Both take
 * the last argument as the room available and return the count produced in it; with a null output
 * they only count. They answer 0 when the whole input was converted, 1 when the output filled up
 * first, and UTF-8 input that is malformed gives -1.
 */
#include "xml/XmlDoc.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Converts in two calls, one to size the buffer and one to fill it, and requires both to agree on
// the byte count. EXPECT is used because ASSERT cannot leave a function that returns a value.
std::string Encode(std::u16string_view text) {
    std::size_t needed = 0;
    EXPECT_EQ(xml::Utf16ToUtf8(text.data(), text.size(), nullptr, needed), 0);
    std::string out(needed, '\0');
    std::size_t capacity = out.size();
    EXPECT_EQ(xml::Utf16ToUtf8(text.data(), text.size(), out.data(), capacity), 0);
    EXPECT_EQ(capacity, needed);
    return out;
}

struct EncodeCase {
    std::u16string text;
    std::string bytes;
};

// The length grows after U+007F, the last single byte, and after U+07FF, the last two-byte form.
// U+00E9 splits into 0xC0 | 0x03 and 0x80 | 0x29, giving C3 A9.
TEST(Utf16ToUtf8, EncodesOneTwoAndThreeByteForms) {
    const std::vector<EncodeCase> cases = {
        {u"A", "A"},
        {u"\u007F", "\x7F"},
        {u"\u0080", "\xC2\x80"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u03A9", "\xCE\xA9"},
        {u"\u07FF", "\xDF\xBF"},
        {u"\u0800", "\xE0\xA0\x80"},
        {u"\u4E2D", "\xE4\xB8\xAD"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
        // Surrogates are written one by one, three bytes each.
        {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
        {u"a\u00E9\u4E2D", "a\xC3\xA9\xE4\xB8\xAD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.text), c.bytes) << c.bytes;
    }
}

TEST(Utf16ToUtf8, StopsBeforeAUnitThatDoesNotFitWhole) {
    struct Case {
        std::u16string text;
        std::size_t capacity;
        int result;
        std::string written;
    };
    const std::vector<Case> cases = {
        {u"ab", 2, 0, "ab"},     // exactly full after the last unit is still complete
        {u"abc", 2, 1, "ab"},    // full before the next unit
        {u"a\u00E9", 2, 1, "a"}, // two-byte form with one byte left
        {u"a\u4E2D", 3, 1, "a"}, // three-byte form with two bytes left
        {u"a\u4E2D", 4, 0, "a\xE4\xB8\xAD"},
        {u"\u4E2D", 0, 1, ""},
        {u"", 0, 0, ""},
    };
    for (const auto& c : cases) {
        // The buffer is larger than the capacity passed in, so the '#' behind the written part can
        // be read and reveals an overrun.
        std::string out(8, '#');
        std::size_t capacity = c.capacity;
        EXPECT_EQ(xml::Utf16ToUtf8(c.text.data(), c.text.size(), out.data(), capacity), c.result)
            << c.written;
        ASSERT_EQ(capacity, c.written.size());
        EXPECT_EQ(out.substr(0, capacity), c.written);
        EXPECT_EQ(out[capacity], '#') << "no terminating zero or extra byte";
    }
}

// A wrong continuation byte is decoded, not refused: C3 29 gives (0x03 << 6) | 0x29 = 0xE9.
TEST(Utf8ToUtf16, DecodesAndCounts) {
    struct Case {
        std::string bytes;
        std::u16string text;
    };
    const std::vector<Case> cases = {
        {"A", u"A"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xCE\xA9", u"\u03A9"},
        {"\xE4\xB8\xAD", u"\u4E2D"},
        {"x\xE4\xB8\xADy\xC3\xA9", u"x\u4E2Dy\u00E9"},
        // Continuation bytes are taken without checking their top bits.
        {"\xC3\x29", u"\u00E9"},
        {"", u""},
    };
    for (const auto& c : cases) {
        std::size_t count = 0;
        EXPECT_EQ(xml::Utf8ToUtf16(c.bytes.data(), c.bytes.size(), nullptr, count), 0);
        EXPECT_EQ(count, c.text.size());
        // One spare unit lets the test see capacity drop from size + 1 to the real count.
        std::u16string out(c.text.size() + 1, u'#');
        std::size_t capacity = out.size();
        EXPECT_EQ(xml::Utf8ToUtf16(c.bytes.data(), c.bytes.size(), out.data(), capacity), 0);
        ASSERT_EQ(capacity, c.text.size());
        EXPECT_EQ(out.substr(0, capacity), c.text);
    }
}

TEST(Utf8ToUtf16, RejectsMalformedLeadBytesAndShortSequences) {
    const std::vector<std::string> cases = {
        "\xF0",             // four-byte lead byte
        "\xF0\x9F\x98\x80", // a whole four-byte form
        "a\xC3",            // two-byte lead as the last byte
        "\xE4\xB8",         // three-byte form cut off
        "\x80",             // continuation byte as lead
        "\xFF",
    };
    for (const auto& bytes : cases) {
        std::size_t count = 0;
        // Counting checks the input as well, so a caller learns of bad bytes before it allocates.
        EXPECT_EQ(xml::Utf8ToUtf16(bytes.data(), bytes.size(), nullptr, count), -1);
        std::u16string out(8, u'#');
        std::size_t capacity = out.size();
        EXPECT_EQ(xml::Utf8ToUtf16(bytes.data(), bytes.size(), out.data(), capacity), -1);
    }
}

TEST(Utf8ToUtf16, AnswersOneWhenTheOutputIsFull) {
    const std::string bytes = "ab\xC3\xA9";
    std::u16string out(2, u'#');
    std::size_t capacity = out.size();
    EXPECT_EQ(xml::Utf8ToUtf16(bytes.data(), bytes.size(), out.data(), capacity), 1);
    EXPECT_EQ(capacity, 2u);
    EXPECT_EQ(out, u"ab");

    // The last character takes one unit, so three units hold the text exactly, and exactly full
    // counts as success.
    capacity = 3;
    std::u16string exact(3, u'#');
    EXPECT_EQ(xml::Utf8ToUtf16(bytes.data(), bytes.size(), exact.data(), capacity), 0);
    EXPECT_EQ(exact, u"ab\u00E9");
}

} // namespace
