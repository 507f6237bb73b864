#pragma once
// Read-only access to the client's XML documents (description files, settings, web replies) with the
// small path dialect the client's queries use, and the UTF-8 conversions used wherever wide text
// crosses into UTF-8 bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace xml {

// Converts UTF-16 code units to UTF-8 (surrogates one by one, three bytes each). With `out` null only
// counts. `capacity` is in: bytes available, out: bytes written (or needed). 0 = all converted,
// 1 = the output was full.
int Utf16ToUtf8(const char16_t* text, std::size_t count, char* out, std::size_t& capacity);
// Converts UTF-8 (one to three byte forms) to UTF-16. `capacity` in characters, in/out as above.
// 0 = done, 1 = the output was full, -1 = malformed lead byte or short sequence.
int Utf8ToUtf16(const char* bytes, std::size_t count, char16_t* out, std::size_t& capacity);

// The byte scrambler of the description files; the same call scrambles and unscrambles.
void ScrambleInPlace(std::span<std::byte> bytes);
void ScrambleInPlace(std::string& bytes);

class CXMLDoc {
public:
    CXMLDoc();
    virtual ~CXMLDoc();
    CXMLDoc(const CXMLDoc&) = delete;
    CXMLDoc& operator=(const CXMLDoc&) = delete;

    // Reads a scrambled description file, unscrambles it and parses it.
    bool LoadFile(std::u16string_view path);
    // Parses plain XML bytes; the encoding comes from a byte-order mark or the declaration (legacy
    // code pages through iconv), UTF-8 otherwise.
    bool LoadBuffer(const void* bytes, std::size_t length);
    // Parses the UTF-8 form of `text`, of which at most 2048 bytes are taken.
    bool LoadText(std::u16string_view text);

    // Text content (own and descendant character data) of the first node the path matches.
    std::u16string GetNodeText(std::u16string_view path);
    // The attribute on the first node the path matches, without looking at ancestors; on failure the
    // reason is left as the last error.
    std::optional<std::u16string> LookupAttribute(std::u16string_view path, std::u16string_view name);
    // The attribute on the node or, when only the attribute is missing, on its ancestors.
    std::u16string GetAttribute(std::u16string_view path, std::u16string_view name);
    // Hexadecimal when the text holds "0x" anywhere, else decimal; 0 when empty or missing.
    std::int32_t GetAttributeInt(std::u16string_view path, std::u16string_view name);
    // 0xRRGGBB in the file becomes a Windows colour value (red in the lowest byte).
    std::uint32_t GetAttributeColor(std::u16string_view path, std::u16string_view name);
    // True exactly when the integer value is 1 ("true" and "yes" are false).
    bool GetAttributeBool(std::u16string_view path, std::u16string_view name);
    std::u16string TakeLastError();

private:
    // NoAttributes and NoSuchAttribute (the node exists) let the attribute search go on to the parent.
    enum class LookupFailure { None, NoNode, NotElement, NoAttributes, NoSuchAttribute };

    void Fail(LookupFailure failure, std::u16string text);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::u16string lastError_;
    LookupFailure lastFailure_ = LookupFailure::None;
};

} // namespace xml
