/*
 * Runs tables of short strings through the conversions between UTF-8 and UTF-16, the case folding
 * and the trimming of blanks. Each row carries an input and its expected result, and the loops
 * compare the whole output, so a lost or extra character shows as well as a wrong one. The
 * conversion tests share one row type and read its two text columns in opposite directions.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace {

using platform::FoldCase;
using platform::Utf8ToWide;
using platform::WideToUtf8;

// Decoding takes `utf8` as input and expects `wide`; encoding does the reverse. The views point
// into string literals, which live as long as the program.
struct DecodeCase {
    const char* name;
    std::string_view utf8;
    std::u16string_view wide;
};

TEST(Utf8ToWideTest, DecodesAndReplacesEachIllFormedSubsequenceOnce) {
    // The longest valid beginning of a sequence becomes one U+FFFD. E2 82 could have gone on, so
    // "\xE2\x82x" gives one replacement and keeps the x. In E0 80 AF the 80 may not follow E0, so
    // none of the three bytes belongs to another and each gets its own.
    const DecodeCase cases[] = {
        {"empty", "", u""},
        {"ascii", "Port=80", u"Port=80"},
        {"two bytes", "caf\xC3\xA9", u"caf\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes become a surrogate pair", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
        {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
        {"lead byte cut by the end", "a\xC3", u"a\uFFFD"},
        {"lead byte followed by ascii", "\xC3(", u"\uFFFD("},
        {"cut three-byte sequence keeps the next character", "\xE2\x82x", u"\uFFFDx"},
        {"cut four-byte sequence is one replacement", "\xF0\x9F\x98!", u"\uFFFD!"},
        {"overlong two-byte form", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"bytes that never occur", "\xFE\xFF", u"\uFFFD\uFFFD"},
        {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
    }
}

TEST(WideToUtf8Test, EncodesAndReplacesUnpairedSurrogates) {
    // Each unpaired surrogate becomes EF BF BD, the UTF-8 form of U+FFFD, so the reversed pair
    // gives two. The NUL row needs explicit lengths, because a view built from a plain pointer
    // ends at the first NUL.
    const DecodeCase cases[] = {
        {"ascii", "abc", u"abc"},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"lone high surrogate at the end", "a\xEF\xBF\xBD", std::u16string_view(u"a\xD83D", 2)},
        {"lone low surrogate", "\xEF\xBF\xBDz", std::u16string_view(u"\xDE00z", 2)},
        {"reversed pair", "\xEF\xBF\xBD\xEF\xBF\xBD", std::u16string_view(u"\xDE00\xD83D", 2)},
        {"embedded NUL kept", std::string_view("a\0b", 3), std::u16string_view(u"a\0b", 3)},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
    }
}

TEST(Utf8ToWideTest, ValidTextSurvivesTheRoundTrip) {
    // Mixes sequences of one to four bytes and holds a genuine U+FFFD at the end, which must come
    // back as itself. Ill-formed text could not survive this, since replacement loses the original
    // bytes.
    const std::string text = "ASCII \xC3\xA9\xC3\x9F \xD0\xAF \xE4\xB8\xAD \xF0\x9F\x98\x80 \xEF\xBF\xBD";
    EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
}

struct FoldCaseCase {
    const char* name;
    std::u16string_view text;
    std::u16string_view folded;
};

TEST(FoldCaseTest, FoldsTheSupportedScriptsAndLeavesOthers) {
    // The row "@[`{" holds the direct neighbours of A-Z and a-z and catches a range that is one
    // too wide. Latin Extended-A needs more than adding one: U+0100 goes to U+0101, but U+0178 to
    // U+00FF and U+017F to a plain s.
    const FoldCaseCase cases[] = {
        {"ascii", u"Agent Server_09", u"agent server_09"},
        {"ascii neighbours of the letters", u"@[`{", u"@[`{"},
        {"latin-1 letters", u"\u00C0\u00C9\u00DE", u"\u00E0\u00E9\u00FE"},
        {"multiplication sign and sharp s stay", u"\u00D7\u00DF", u"\u00D7\u00DF"},
        {"micro sign folds to mu", u"\u00B5", u"\u03BC"},
        {"latin extended-a", u"\u0100\u0139\u014A\u0178\u017D\u017F", u"\u0101\u013A\u014B\u00FF\u017Es"},
        {"dotted and dotless i stay", u"\u0130\u0131", u"\u0130\u0131"},
        {"greek capitals and final sigma", u"\u03A3\u0391\u03C2", u"\u03C3\u03B1\u03C3"},
        {"greek with tonos", u"\u0386\u0388\u038C\u038F", u"\u03AC\u03AD\u03CC\u03CE"},
        {"cyrillic", u"\u0401\u0416\u042F", u"\u0451\u0436\u044F"},
        {"cyrillic extended pairs", u"\u0462\u04C1\u04C0\u04D0", u"\u0463\u04C2\u04CF\u04D1"},
        {"lower case stays", u"\u0430\u03B1\u00E9z", u"\u0430\u03B1\u00E9z"},
        {"other scripts stay", u"\u4E2D\u6587", u"\u4E2D\u6587"},
    };
    for (const FoldCaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FoldCase(c.text), c.folded);
    }
}

TEST(TrimBlanksTest, DropsOnlySpacesAndTabsAtEitherEnd) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    // Carriage return and line feed are not blanks here, so they also shield the spaces inside
    // them.
    const Case cases[] = {
        {"", ""},
        {" \t ", ""},
        {"a", "a"},
        {" \ta b\t ", "a b"},
        {"a\t\tb", "a\t\tb"},
        {"\r x \n", "\r x \n"},
        {"\u00a0a ", "\u00a0a"}, // a no-break space is no blank here
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::TrimBlanks(c.text), c.trimmed) << '"' << c.text << '"';
        // Puts the same row through the UTF-16 form, so both forms have to agree.
        EXPECT_EQ(platform::TrimBlanks(Utf8ToWide(c.text)), Utf8ToWide(c.trimmed)) << '"' << c.text << '"';
    }
}

} // namespace
