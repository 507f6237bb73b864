#pragma once
// Strict UTF-8 pieces used inside the XML module (DOM text, document cleaning); the byte-exact
// conversions of the client's own format are Utf16ToUtf8 and Utf8ToUtf16 in XmlDoc.h. Wide text is
// turned into UTF-8 with platform::WideToUtf8 and code points with platform::AppendUtf8.

#include <cstddef>
#include <string>
#include <string_view>

namespace xml::detail {

// Malformed bytes become U+FFFD, one per byte, and encoded surrogates pass through; platform::Utf8ToWide
// follows other rules, so the two are not interchangeable.
std::u16string ToUtf16(std::string_view text);

struct Decoded {
    char32_t codePoint;
    std::size_t size; // 0 when the bytes do not start with a well-formed sequence
};
// Decodes one shortest-form sequence of up to four bytes; surrogate code points are passed through.
Decoded DecodeUtf8(std::string_view bytes);

} // namespace xml::detail
