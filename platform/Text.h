#pragma once
// Conversions between the narrow text of files and logs (UTF-8) and the program's wide text (UTF-16).

#include <string>
#include <string_view>

namespace platform {

// Standard conversions; malformed input becomes U+FFFD, unpaired surrogates become U+FFFD.
std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

// Case folding for name matching (ASCII letters and the Latin-1/Greek/Cyrillic simple folds).
std::u16string FoldCase(std::u16string_view text);

} // namespace platform
