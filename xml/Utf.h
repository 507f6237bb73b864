#pragma once
// Strict, general UTF-8 and UTF-16 conversions used inside the XML module (paths, DOM text); the
// byte-exact conversions of the client's own format are Utf16ToUtf8 and Utf8ToUtf16 in XmlDoc.h.

#include <cstddef>
#include <string>
#include <string_view>

namespace xml::detail {

// Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);
// Malformed bytes become U+FFFD, one per byte.
std::u16string ToUtf16(std::string_view text);

void AppendUtf8(std::string& out, char32_t c);

struct Decoded {
    char32_t codePoint;
    std::size_t size; // 0 when the bytes do not start with a well-formed sequence
};
// Decodes one shortest-form sequence of up to four bytes; surrogate code points are passed through.
Decoded DecodeUtf8(std::string_view bytes);

} // namespace xml::detail
