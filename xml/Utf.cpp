/*
 * Converts between UTF-16 and UTF-8 under two sets of rules. Utf16ToUtf8 and Utf8ToUtf16 handle
 * one 16-bit unit at a time in forms of one to three bytes, so each half of a surrogate pair gets
 * a form of its own. ToUtf16 and DecodeUtf8 accept sequences of up to four bytes, ToUtf16 calling
 * DecodeUtf8 at each position. No state is kept between calls.
 */
#include "xml/Utf.h"

#include "xml/XmlDoc.h"

namespace xml {

// With a null `out` this only measures, and `capacity` receives the bytes needed. Otherwise
// `capacity` is the room on entry and the bytes written on return, and a result of 1 means the
// text did not fit.
int Utf16ToUtf8(const char16_t* text, std::size_t count, char* out, std::size_t& capacity) {
    if (out == nullptr) {
        std::size_t needed = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char16_t u = text[i];
            needed += u < 0x80 ? 1 : (u < 0x800 ? 2 : 3);
        }
        capacity = needed;
        return 0;
    }
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t u = text[i];
        const std::size_t size = u < 0x80 ? 1 : (u < 0x800 ? 2 : 3);
        // The whole form must fit before its first byte is written, so a full buffer ends after a
        // complete form and not inside one.
        if (written == capacity || size > capacity - written) {
            capacity = written;
            return 1;
        }
        if (size == 1) {
            out[written++] = static_cast<char>(u);
        } else if (size == 2) {
            out[written++] = static_cast<char>(0xC0 | (u >> 6));
            out[written++] = static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out[written++] = static_cast<char>(0xE0 | (u >> 12));
            out[written++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out[written++] = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    capacity = written;
    return 0;
}

namespace {

// Length of the form that `lead` starts, or 0 for a lead byte the conversion does not accept.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    return 0;
}

} // namespace

// Returns 0 when all input is used, 1 when `out` is full and -1 at a refused lead byte or a form
// cut off by the end. `capacity` then holds the units produced up to that point; with a null `out`
// it is not read, only set.
int Utf8ToUtf16(const char* bytes, std::size_t count, char16_t* out, std::size_t& capacity) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t written = 0;
    std::size_t i = 0;
    int result = 0;
    while (i < count) {
        // Tested before the lead byte, so a bad byte behind a full buffer is reported as 1, not
        // -1.
        if (out != nullptr && written == capacity) {
            result = 1;
            break;
        }
        const std::size_t size = SequenceLength(in[i]);
        if (size == 0 || size > count - i) {
            result = -1;
            break;
        }
        if (out != nullptr) {
            char16_t unit = 0;
            if (size == 1) {
                unit = in[i];
            } else if (size == 2) {
                unit = static_cast<char16_t>((in[i] & 0x1F) << 6 | (in[i + 1] & 0x3F));
            } else {
                unit = static_cast<char16_t>((in[i] & 0x0F) << 12 | (in[i + 1] & 0x3F) << 6 |
                                             (in[i + 2] & 0x3F));
            }
            out[written] = unit;
        }
        ++written;
        i += size;
    }
    capacity = written;
    return result;
}

namespace detail {

std::u16string ToUtf16(std::string_view text) {
    std::u16string out;
    // No sequence yields more units than it has bytes, so this is enough for any input.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto [c, size] = DecodeUtf8(text.substr(i));
        if (size == 0) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // U+1F600 leaves 0xF600 after the subtraction, which splits into 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += size;
    }
    return out;
}

Decoded DecodeUtf8(std::string_view bytes) {
    if (bytes.empty()) {
        return {0, 0};
    }
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t size = 0;
    char32_t c = 0;
    // The smallest value that needs this length: C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    char32_t minimum = 0;
    if (lead < 0x80) {
        return {lead, 1};
    } else if ((lead & 0xE0) == 0xC0) {
        size = 2;
        c = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        size = 3;
        c = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        size = 4;
        c = lead & 0x07;
        minimum = 0x10000;
    } else {
        return {0, 0};
    }
    if (bytes.size() < size) {
        return {0, 0};
    }
    for (std::size_t k = 1; k < size; ++k) {
        const auto b = static_cast<unsigned char>(bytes[k]);
        if ((b & 0xC0) != 0x80) {
            return {0, 0};
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Surrogate code points are returned as such; the caller decides whether a pair of them is acceptable.
    if (c < minimum || c > 0x10FFFF) {
        return {0, 0};
    }
    return {c, size};
}

} // namespace detail

} // namespace xml
