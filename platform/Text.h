#pragma once
// Conversions between the narrow text of files and logs (UTF-8) and the program's wide text (UTF-16), and
// the few text helpers every reader of settings needs.

#include <string>
#include <string_view>

namespace platform {

// Standard conversions. Each maximal ill-formed UTF-8 subsequence (overlong forms, encoded surrogates,
// values above U+10FFFF, cut sequences) becomes one U+FFFD; unpaired surrogates become U+FFFD.
std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);
// Appends the shortest UTF-8 form of a code point below U+110000 (surrogates are not checked for).
void AppendUtf8(std::string& out, char32_t codePoint);

// Case folding for name matching: the simple folds of ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic, one UTF-16 unit for one (other characters stay as they are).
std::u16string FoldCase(std::u16string_view text);

// `text` without the spaces and tabs at either end, as settings and version files take their values.
std::string TrimBlanks(std::string_view text);
std::u16string TrimBlanks(std::u16string_view text);

} // namespace platform
