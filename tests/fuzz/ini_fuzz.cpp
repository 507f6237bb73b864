// Puts arbitrary bytes on disk as a settings file and runs the profile engine's reads and writes on it,
// with names taken from the file itself so that the writes meet existing sections and keys. Besides
// memory faults it checks the engine's promises: a write that reports success reads back, a deleted
// key or section is gone, and an entry of another section is left as it was.

#include "platform/ProfileIni.h"
#include "platform/Text.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzzing::Expect;

// The names in "[...]" headers and before "=" on the file's lines, as raw bytes.
struct Names {
    std::vector<std::string> sections;
    std::vector<std::string> keys;
};

Names NamesOf(std::string_view text) {
    Names names;
    std::size_t start = 0;
    while (start < text.size() && names.sections.size() + names.keys.size() < 64) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        const std::size_t open = line.find('[');
        const std::size_t close = line.find(']');
        if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
            names.sections.emplace_back(line.substr(open + 1, close - open - 1));
        } else if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
            names.keys.emplace_back(line.substr(0, equals));
        }
        start = end + 1;
    }
    return names;
}

// The engine's blanks, which it drops around names and values.
constexpr std::u16string_view kBlanks = u" \t\v\f\r\n";

std::u16string Trimmed(std::u16string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::u16string_view::npos) {
        return {};
    }
    return std::u16string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

// A name the engine accepts for a write and finds again by the same text.
bool UsableName(std::u16string_view name, bool isKey) {
    const std::u16string trimmed = Trimmed(name);
    if (trimmed.empty() || trimmed != name) {
        return false;
    }
    for (char16_t c : name) {
        if (c == u'\n' || c == u'\r' || c == 0 || c == u']' || c == u'[' || (isKey && c == u'=')) {
            return false;
        }
    }
    return !(isKey && name.front() == u';');
}

std::u16string Pick(const std::vector<std::string>& from, std::size_t index, std::u16string_view fallback) {
    if (from.empty()) {
        return std::u16string(fallback);
    }
    return platform::Utf8ToWide(from[index % from.size()]);
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    return platform::FoldCase(Trimmed(a)) == platform::FoldCase(Trimmed(b));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = (fuzzing::Scratch() / "fuzz.ini").string();
    static const std::u16string file = platform::Utf8ToWide(path);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzzing::WriteFile(path, text);

    const Names names = NamesOf(text);
    const std::size_t choice = size == 0 ? 0 : data[size / 2];
    const std::u16string section = Pick(names.sections, choice, u"s");
    const std::u16string key = Pick(names.keys, choice / 3, u"k");
    const std::u16string other = Pick(names.sections, choice / 5 + 1, u"t");
    const std::u16string otherKey = Pick(names.keys, choice / 7 + 1, u"k2");

    // Every read, with small buffers too, on the file as it came.
    (void)platform::GetPrivateProfileString(section, key, u" default ", file);
    (void)platform::GetPrivateProfileString(section, key, u"", file, 1 + choice % 9);
    (void)platform::GetPrivateProfileInt(section, key, -1, file);
    bool truncated = false;
    (void)platform::GetPrivateProfileSection(section, file, 1 + choice % 40, &truncated);
    (void)platform::GetPrivateProfileSection(other, file);

    const bool checkable = UsableName(section, false) && UsableName(key, true);
    const bool otherCheckable =
        checkable && UsableName(other, false) && UsableName(otherKey, true) && !SameName(other, section);
    const std::optional<std::u16string> otherBefore =
        otherCheckable ? platform::FindPrivateProfileString(other, otherKey, file) : std::nullopt;
    const auto otherUnchanged = [&](const char* what) {
        if (otherCheckable) {
            Expect(platform::FindPrivateProfileString(other, otherKey, file) == otherBefore, what);
        }
    };

    // Set a value, read it back.
    const std::u16string value =
        u"fuzz value " + std::u16string(1, static_cast<char16_t>(u'0' + choice % 10));
    if (platform::WritePrivateProfileString(section, key, value, file) && checkable) {
        Expect(platform::GetPrivateProfileString(section, key, u"", file) == value,
               "written value reads back");
        otherUnchanged("a write changed another section");
    }
    // A value that needs its quotes kept.
    if (platform::WritePrivateProfileString(section, key, u"\"  padded  \"", file) && checkable) {
        (void)platform::GetPrivateProfileString(section, key, u"", file);
    }
    // Delete the key, then the section.
    if (platform::WritePrivateProfileString(section, key, std::nullopt, file) && checkable) {
        Expect(!platform::FindPrivateProfileString(section, key, file).has_value(), "deleted key is gone");
        otherUnchanged("deleting a key changed another section");
    }
    if (platform::WritePrivateProfileString(section, std::nullopt, std::nullopt, file) && checkable) {
        Expect(platform::GetPrivateProfileSection(section, file).empty(), "deleted section is gone");
        otherUnchanged("deleting a section changed another section");
    }
    // A new section at the end of whatever the file has become.
    if (platform::WritePrivateProfileString(u"fuzz new", u"key", u"1", file)) {
        Expect(platform::GetPrivateProfileInt(u"fuzz new", u"key", 0, file) == 1,
               "appended section reads back");
    }
    return 0;
}
