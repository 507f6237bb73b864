/*
 * Converts text between UTF-8 and UTF-16, folds case and trims blanks, keeping no state between
 * calls. Going wide, each sequence is decoded to a code point, which AppendCodePoint splits into a
 * surrogate pair where one unit is too small; going narrow, such pairs are joined again and passed
 * to AppendUtf8. Damaged input does not make a conversion fail: it turns into replacement
 * characters and the work goes on behind it. Folding maps one unit to one, so it never changes the
 * length of a text.
 */
#include "platform/Text.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';

void AppendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
        return;
    }
    // Above U+FFFF the value less 0x10000 fits in 20 bits, ten for each surrogate. U+1F600 leaves
    // 0xF600: the upper ten bits give 0xD800 + 0x3D = 0xD83D, the lower ten 0xDC00 + 0x200 =
    // 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

// Simple case folding of the blocks the program's names use; pairs laid out upper/lower in turn
// are handled by their parity, the rest by offset.
char16_t FoldChar(char16_t c) {
    if (c < 0x80) {
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
    }
    // Latin-1: A-grave to Thorn, except the multiplication sign; the micro sign folds to Greek mu.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {
        return static_cast<char16_t>(c + 0x20);
    }
    if (c == 0xB5) {
        return 0x03BC;
    }
    // Latin Extended-A.
    if ((c >= 0x0100 && c <= 0x012F) || (c >= 0x0132 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177)) {
        // The capital is the even code in these runs, so setting the lowest bit turns 0x0100 into
        // 0x0101 and leaves the small letter 0x0101 as it is.
        return static_cast<char16_t>(c | 1);
    }
    if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E)) {
        // Here the capital is the odd code: 0x0139 becomes 0x013A, while the even 0x013A is
        // already the small letter.
        return (c & 1) != 0 ? static_cast<char16_t>(c + 1) : c;
    }
    // The small letter of this capital lies back in Latin-1, so the parity rule of its neighbours
    // would give a wrong partner.
    if (c == 0x0178) {
        return 0x00FF;
    }
    if (c == 0x017F) {
        return u's';
    }
    // Greek.
    if (c >= 0x0391 && c <= 0x03AB && c != 0x03A2) {
        return static_cast<char16_t>(c + 0x20);
    }
    if (c >= 0x0370 && c <= 0x03FF) {
        // Greek letters without a common offset: accented capitals, and variant forms such as the
        // final sigma 0x03C2, which folds to the ordinary sigma 0x03C3 so that both spellings
        // match.
        switch (c) {
        case 0x0370:
        case 0x0372:
        case 0x0376:
            return static_cast<char16_t>(c + 1);
        case 0x037F:
            return 0x03F3;
        case 0x0386:
            return 0x03AC;
        case 0x0388:
        case 0x0389:
        case 0x038A:
            return static_cast<char16_t>(c + 0x25);
        case 0x038C:
            return 0x03CC;
        case 0x038E:
        case 0x038F:
            return static_cast<char16_t>(c + 0x3F);
        case 0x03C2:
            return 0x03C3;
        case 0x03CF:
            return 0x03D7;
        case 0x03D0:
            return 0x03B2;
        case 0x03D1:
            return 0x03B8;
        case 0x03D5:
            return 0x03C6;
        case 0x03D6:
            return 0x03C0;
        case 0x03F0:
            return 0x03BA;
        case 0x03F1:
            return 0x03C1;
        case 0x03F4:
            return 0x03B8;
        case 0x03F5:
            return 0x03B5;
        case 0x03F7:
        case 0x03FA:
            return static_cast<char16_t>(c + 1);
        case 0x03F9:
            return 0x03F2;
        case 0x03FD:
        case 0x03FE:
        case 0x03FF:
            return static_cast<char16_t>(c - 0x82);
        default:
            break;
        }
        if (c >= 0x03D8 && c <= 0x03EF) {
            return static_cast<char16_t>(c | 1);
        }
        return c;
    }
    if (c == 0x0345) {
        return 0x03B9;
    }
    // Cyrillic.
    if (c >= 0x0400 && c <= 0x040F) {
        return static_cast<char16_t>(c + 0x50);
    }
    if (c >= 0x0410 && c <= 0x042F) {
        return static_cast<char16_t>(c + 0x20);
    }
    if ((c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) || (c >= 0x04D0 && c <= 0x052F)) {
        return static_cast<char16_t>(c | 1);
    }
    // The small form of this letter sits at the far end of the run, at 0x04CF, which is why the
    // pairs in between have their capitals on odd codes.
    if (c == 0x04C0) {
        return 0x04CF;
    }
    if (c >= 0x04C1 && c <= 0x04CE) {
        return (c & 1) != 0 ? static_cast<char16_t>(c + 1) : c;
    }
    return c;
}

} // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    // The first byte tells the length by its leading one bits, and each byte after it carries six
    // bits of the value. U+20AC needs three bytes: 0xE2, 0x82, 0xAC.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::u16string Utf8ToWide(std::string_view text) {
    std::u16string out;
    // Enough for any input: a four-byte sequence gives two units, and a shorter or damaged one
    // gives a single unit.
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < n) {
        const unsigned char lead = byteAt(i);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // Each maximal ill-formed subsequence becomes one replacement character, so a damaged sequence
        // never swallows the valid characters after it.
        std::size_t length = 0;
        char32_t cp = 0;
        // Bounds for the second byte, narrowed below for four lead bytes: 0xE0 and 0xF0 would
        // otherwise admit overlong forms, 0xED surrogates and 0xF4 values above U+10FFFF. Later
        // bytes use the full range 0x80 to 0xBF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t used = 1;
        bool ok = true;
        while (used < length) {
            if (i + used >= n) {
                ok = false;
                break;
            }
            const unsigned char c = byteAt(i + used);
            const unsigned char lo = used == 1 ? low : 0x80;
            const unsigned char hi = used == 1 ? high : 0xBF;
            // The offending byte is not counted in `used`, so the outer loop looks at it again as
            // a possible lead. E2 82 41 gives one replacement character for the first two bytes
            // and then "A".
            if (c < lo || c > hi) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
            ++used;
        }
        if (ok) {
            AppendCodePoint(out, cp);
        } else {
            out.push_back(kReplacement);
        }
        i += used;
    }
    return out;
}

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A high surrogate forms a pair only with a low one right behind it; the length test comes
        // first so that the last unit is never read past.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            const char32_t cp =
                0x10000 + ((static_cast<char32_t>(c - 0xD800) << 10) | (text[i + 1] - 0xDC00u));
            AppendUtf8(out, cp);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::u16string FoldCase(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        c = FoldChar(c);
    }
    return out;
}

namespace {

template <class Char> std::basic_string<Char> Trimmed(std::basic_string_view<Char> text) {
    // The closing zero ends the set for the search functions, which read it as a zero-terminated
    // string; it does not count as a blank itself.
    constexpr Char kBlanks[] = {Char(' '), Char('\t'), Char(0)};
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::basic_string_view<Char>::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(kBlanks);
    return std::basic_string<Char>(text.substr(first, last - first + 1));
}

} // namespace

std::string TrimBlanks(std::string_view text) {
    return Trimmed(text);
}

std::u16string TrimBlanks(std::u16string_view text) {
    return Trimmed(text);
}

} // namespace platform
