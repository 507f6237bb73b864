#pragma once
// Text in the Windows legacy code pages ("ANSI"), in which installations prepared on Windows hold the
// settings files that are not Unicode.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kDefaultLegacyCodePage = "windows-1252";

// Turns bytes of one code page into UTF-16. Not for use by two threads at once.
class CodePageDecoder {
public:
    // `name`: a Windows code page number ("936"), "windows-" or "cp" and the number, or a name the
    // system's converter knows ("GBK"); nullopt when the system cannot convert from it.
    static std::optional<CodePageDecoder> Open(std::string_view name);
    // windows-1252, which needs no converter and cannot fail.
    CodePageDecoder();
    ~CodePageDecoder();
    CodePageDecoder(CodePageDecoder&&) noexcept;
    CodePageDecoder& operator=(CodePageDecoder&&) noexcept;

    // The name as the system's converter knows it ("CP936"; "windows-1252" for the built-in page).
    const std::string& Name() const { return name_; }
    // Every byte sequence the page does not define becomes U+FFFD; windows-1252 defines all 256
    // bytes (the five it leaves unassigned map to the control characters of the same value, as
    // Windows maps them).
    std::u16string Decode(std::string_view bytes) const;

private:
    struct Converter;
    std::string name_;
    std::unique_ptr<Converter> converter_; // none for windows-1252
};

} // namespace platform
