#pragma once
// The Windows profile (INI) functions, with their semantics, on UTF-8 files.
//
// Sections and keys match without regard to case (ASCII and Unicode simple case folding); blanks
// around names and values are dropped; one pair of matching quotes around a value is removed; lines
// starting with ";" are comments; the first of duplicate sections or keys wins. Files may be UTF-8
// with or without a byte-order mark and use CR LF or LF line ends. Writes rewrite only the line they
// change and keep every other byte of the file as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The largest number of characters (UTF-16 code units) a profile read hands back.
inline constexpr std::size_t kProfileBufferChars = 32767;

// GetPrivateProfileString: the value of [section] key, or `defaultValue` (with trailing blanks removed)
// when the file, the section or the key is missing; cut to `bufferChars` - 1 characters.
std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, std::u16string_view file,
                                       std::size_t bufferChars = kProfileBufferChars + 1);

// GetPrivateProfileInt: leading blanks, an optional sign, decimal digits up to the first non-digit
// (or "0x" and hexadecimal digits); `defaultValue` when the key is missing; 0 when no digits.
std::int32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, std::int32_t defaultValue,
                                  std::u16string_view file);

// GetPrivateProfileSection: every line of the section that is not a comment or blank, trimmed, each
// ended by NUL, the whole ended by a second NUL; at most `bufferChars` characters in all, cut like
// Windows does (the last entries dropped, the text still double-NUL ended). Empty when the section is
// missing. `truncated` reports whether anything was dropped.
std::u16string GetPrivateProfileSection(std::u16string_view section, std::u16string_view file,
                                        std::size_t bufferChars = kProfileBufferChars + 1,
                                        bool* truncated = nullptr);

// WritePrivateProfileString: sets [section] key to value (adding the section or key at the end when
// missing); a missing key deletes the whole section, a missing value deletes the key. Creates a
// missing file; fails (false) when the folder is missing or the file cannot be written.
bool WritePrivateProfileString(std::u16string_view section, std::optional<std::u16string_view> key,
                               std::optional<std::u16string_view> value, std::u16string_view file);

} // namespace platform
