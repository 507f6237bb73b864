/*
 * Turns an INI key file into an AgentKeys value, or into a description of the first fault found.
 * ReadAgentKeys first has SettingsFileProblem rule out a file that cannot be read, then takes the
 * hexadecimal texts of [keys] and the number lists of [challenge] in table order and returns at
 * the first bad entry. The parsing helpers answer with a plain false; the caller knows the section
 * and key and words the message through Problem. Values collect in a local AgentKeys that moves
 * into the result at the very end, so a failed result carries none of them.
 */
#include "app/AgentKeys.h"

#include "app/Settings.h"
#include "platform/Parse.h"
#include "platform/Text.h"

#include <charconv>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace app {

namespace {

// One row of the [keys] table. The digit count is that of the file, twice the length of the
// decoded text: 48 digits for the 24 characters of header. The member pointer lets one loop fill
// five different strings.
struct HexKey {
    const char* key;
    std::size_t hexDigits;
    std::string AgentKeys::*field;
};

constexpr HexKey kHexKeys[] = {
    {"header", 48, &AgentKeys::header}, {"seed", 52, &AgentKeys::seed},
    {"piece1", 48, &AgentKeys::piece1}, {"piece2", 16, &AgentKeys::piece2},
    {"piece3", 32, &AgentKeys::piece3},
};

using platform::HexValue;

// The ASCII text of a hexadecimal value; false when a digit is not hexadecimal or a byte is not
// ASCII (NUL included, as the keys are used as C strings).
bool DecodeHexAscii(std::string_view hex, std::string& text) {
    text.clear();
    // Two digits make one character. An odd last digit would be passed over here, but the caller
    // has already compared the length with an even count.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = HexValue(hex[i]);
        const int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // "4" and "1" give 4 * 16 + 1 = 65, the letter A.
        const int byte = high * 16 + low;
        if (byte == 0 || byte > 0x7F) {
            return false;
        }
        text.push_back(static_cast<char>(byte));
    }
    return true;
}

// Narrows the view without copying, so the result lives as long as the caller's text. A part of
// blanks alone becomes empty, which ParseNumbers refuses.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// "a,b,c": exactly `out.size()` decimal integers from 1 to 2^32 - 1.
bool ParseNumbers(std::string_view text, std::span<std::uint32_t> out) {
    std::size_t index = 0;
    for (;;) {
        const std::size_t comma = text.find(',');
        // Without a further comma the count is npos, and substr then takes all that is left.
        const std::string_view part = TrimBlanks(text.substr(0, comma));
        // The index test comes before the write below, so a fourth number for a span of three is
        // refused instead of stored past its end. The empty test catches "1,,3" and a trailing
        // comma.
        if (index == out.size() || part.empty()) {
            return false;
        }
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first character it cannot use, so "12x" is caught by the end
        // test. 4294967296 does not fit the type and comes back as an error.
        if (error != std::errc() || end != part.data() + part.size() || value == 0) {
            return false;
        }
        out[index++] = value;
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    // Too few numbers end here: "1,2" for a span of three leaves index at 2.
    return index == out.size();
}

AgentKeysResult Problem(AgentKeysError error, std::string section, std::string key, std::string message) {
    AgentKeysResult result;
    result.error = error;
    result.section = std::move(section);
    result.key = std::move(key);
    result.message = std::move(message);
    return result;
}

} // namespace

AgentKeysResult ReadAgentKeys(std::u16string_view path) {
    const std::string shownPath = platform::WideToUtf8(path);
    // A folder or device of that name "exists" for SetFile but reads as empty; say what it is instead
    // of naming the first key as missing.
    if (const std::optional<std::string> problem = SettingsFileProblem(path)) {
        // SettingsFileProblem gives words for the operator, not a code, so existence is asked
        // separately to choose between the two error values. A folder of that name exists and
        // counts as unusable.
        const bool missing = !FileExists(path);
        return Problem(missing ? AgentKeysError::FileMissing : AgentKeysError::FileUnusable, "", "",
                       "the agent key file " + shownPath + " " + *problem);
    }
    CIniFile ini;
    ini.SetFile(path);
    AgentKeys keys;
    for (const HexKey& hexKey : kHexKeys) {
        const std::string name = hexKey.key;
        // Reading with trim drops a ";" remark and outer white space. An absent key and a blank
        // one both arrive as empty text and are reported as missing.
        const std::string value =
            platform::WideToUtf8(ini.GetString(u"keys", platform::Utf8ToWide(name), u"", true));
        if (value.empty()) {
            return Problem(AgentKeysError::KeyMissing, "keys", name, "[keys] " + name + " is missing");
        }
        if (value.size() != hexKey.hexDigits) {
            return Problem(AgentKeysError::KeyMalformed, "keys", name,
                           "[keys] " + name + " must have " + std::to_string(hexKey.hexDigits) +
                               " hexadecimal digits, it has " + std::to_string(value.size()) + " characters");
        }
        if (!DecodeHexAscii(value, keys.*hexKey.field)) {
            return Problem(AgentKeysError::KeyMalformed, "keys", name,
                           "[keys] " + name + " is not the hexadecimal form of an ASCII text");
        }
    }

    // The spans point into the arrays of `keys`, so ParseNumbers writes straight into them and its
    // size follows the array: three numbers for t0 to t2, two for t3. `keys` must stay in place
    // until the loop is done.
    struct Challenge {
        const char* key;
        std::span<std::uint32_t> numbers;
    };
    const Challenge challenges[] = {{"t0", keys.t0}, {"t1", keys.t1}, {"t2", keys.t2}, {"t3", keys.t3}};
    for (const Challenge& challenge : challenges) {
        const std::string name = challenge.key;
        const std::string value =
            platform::WideToUtf8(ini.GetString(u"challenge", platform::Utf8ToWide(name), u"", true));
        if (value.empty()) {
            return Problem(AgentKeysError::KeyMissing, "challenge", name,
                           "[challenge] " + name + " is missing");
        }
        if (!ParseNumbers(value, challenge.numbers)) {
            return Problem(AgentKeysError::KeyMalformed, "challenge", name,
                           "[challenge] " + name + " must be " + std::to_string(challenge.numbers.size()) +
                               " positive whole numbers below 4294967296, separated by commas");
        }
    }
    AgentKeysResult result;
    result.keys = std::move(keys);
    return result;
}

AgentKeysResult ReadInstalledAgentKeys() {
    return ReadAgentKeys(ModulePath(u"agent.ini"));
}

} // namespace app
