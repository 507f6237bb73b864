/*
 * Decides whether a version file is accepted, answers which digest a listed file must have, and
 * writes the sections that carry this data. Check goes through signature, serial, expiry and
 * digests in that order; the first of the first three to fail is recorded as the problem and ends
 * the work, while a bad digest entry only spoils its own key. WithSignedSections produces the
 * sections that Check reads, with the expiry written by FormatExpiry in the form ParseExpiry
 * takes. The date helpers use plain integer arithmetic in UTC and depend on no time zone setting.
 */
#include "update/SignedVersionFile.h"

#include "app/Settings.h"
#include "app/Sha256.h"
#include "platform/FileSystem.h"
#include "platform/Parse.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "update/UpdateErrors.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace update {

namespace {

constexpr std::u16string_view kSignedSection = u"signed";
constexpr std::u16string_view kDigestSection = u"sha256";

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March here, so January and February belong to the year before and a
    // leap day comes last in its year.
    y -= m <= 2 ? 1 : 0;
    // Integer division truncates towards zero. Moving negative years down first makes the 400-year
    // era round downwards, which keeps yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year, from 0: 1 March gives 2 / 5 + 0 = 0, and 1 January gives
    // (153 * 10 + 2) / 5 + 0 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days. For 1970-01-01 the year is 1969, era 4, yoe 369, doy 306 and doe
    // 135080; 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Undoes DaysFromCivil step by step. Day 0 becomes 719468, which is era 4 and doe 135080, then
    // yoe 369, doy 306 and mp 10, and so 1 January 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The leap days are taken out before the division by 365; otherwise the last day of a leap
    // year could be counted into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// The month indexes the table, so it must be from 1 to 12. By the leap rule 2000 has a 29 February
// and 1900 has none.
unsigned DaysInMonth(std::int64_t year, unsigned month) {
    static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Only the header is folded to lower case, and only its ASCII letters, so the name passed in must
// already be lower case.
bool SameSectionName(std::string_view header, std::string_view name) {
    if (header.size() != name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < header.size(); ++i) {
        char c = header[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != name[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

TrustedKeys DefaultTrustedKeys() {
    TrustedKeys trusted;
    trusted.keys = BuiltInPublicKeys();
    const char* extra = std::getenv(kTrustVariable);
    if (extra != nullptr) {
        // These keys are added to the built-in ones, which stay trusted even when the variable is
        // malformed. A variable holding nothing but separators is an empty list, not a malformed
        // one.
        if (const auto keys = ParsePublicKeys(extra)) {
            trusted.keys.insert(trusted.keys.end(), keys->begin(), keys->end());
        } else {
            trusted.environmentMalformed = true;
        }
    }
    return trusted;
}

std::int32_t ErrorCodeOf(VersionFileProblem problem) {
    switch (problem) {
    case VersionFileProblem::None:
        return kNoError;
    case VersionFileProblem::SignatureMissing:
    case VersionFileProblem::SignatureInvalid:
        return kVersionFileUnsigned;
    // Serial, expiry and kept-serial problems share this code. A problem added to the enum lands
    // here too unless it gets its own case.
    default:
        return kVersionFileStale;
    }
}

std::string_view Describe(VersionFileProblem problem) {
    switch (problem) {
    case VersionFileProblem::None:
        return "accepted";
    case VersionFileProblem::SignatureMissing:
        return "signature missing (no .sig beside it on the servers)";
    case VersionFileProblem::SignatureInvalid:
        return "signature invalid (not 64 bytes, not by a trusted key, or over other bytes)";
    case VersionFileProblem::SerialMissing:
        return "[signed] serial missing";
    case VersionFileProblem::SerialMalformed:
        return "[signed] serial malformed (not plain decimal digits from 1 to 2^63-1)";
    case VersionFileProblem::SerialBelowKept:
        return "[signed] serial lower than the one already accepted (an older version file)";
    case VersionFileProblem::ExpiryMissing:
        return "[signed] expires missing";
    case VersionFileProblem::ExpiryMalformed:
        return "[signed] expires malformed (not YYYY-MM-DDTHH:MM:SSZ)";
    case VersionFileProblem::Expired:
        return "[signed] expires is in the past (the version file has expired)";
    case VersionFileProblem::KeptSerialUnreadable:
        return "the kept serial cannot be read (the state file is unreadable or corrupt)";
    case VersionFileProblem::KeptSerialNotWritten:
        return "the accepted serial cannot be kept (the state file cannot be written)";
    }
    // The switch has no default, so a compiler can warn when a new problem is left without a
    // sentence.
    return "unknown";
}

SignedVersionFile SignedVersionFile::Check(std::string_view path, const std::optional<std::string>& signature,
                                           std::span<const PublicKey> keys, std::int64_t now) {
    // A new object starts with SignatureMissing as its problem, so it is not Ok() until the last
    // step sets None.
    SignedVersionFile file;
    if (!signature) {
        file.problem_ = VersionFileProblem::SignatureMissing;
        return file;
    }
    const std::span<const unsigned char> signatureBytes(
        reinterpret_cast<const unsigned char*>(signature->data()), signature->size());
    std::optional<std::string> content = platform::ReadWholeFile(path);
    // A file that cannot be read and an empty key list both end as SignatureInvalid, since any_of
    // over no keys is false. One matching key is enough.
    const bool signedByTrusted =
        content && std::ranges::any_of(keys, [&](const PublicKey& key) {
            return Verify(std::span(reinterpret_cast<const unsigned char*>(content->data()), content->size()),
                          signatureBytes, key);
        });
    if (!signedByTrusted) {
        file.problem_ = VersionFileProblem::SignatureInvalid;
        return file;
    }
    app::CIniFile ini;
    ini.SetFile(platform::Utf8ToWide(path));
    const auto value = [&](std::u16string_view key) -> std::optional<std::string> {
        // The default u"\x01" marks an absent key, which an empty default could not tell from an
        // empty value. Blanks are trimmed, so a value of blanks is reported as missing rather than
        // malformed.
        const std::u16string text = ini.GetString(kSignedSection, key, u"\x01", false);
        if (text == u"\x01") {
            return std::nullopt;
        }
        return platform::TrimBlanks(platform::WideToUtf8(text));
    };
    const std::optional<std::string> serial = value(u"serial");
    const std::optional<std::string> expires = value(u"expires");
    if (!serial || serial->empty()) {
        file.problem_ = VersionFileProblem::SerialMissing;
        return file;
    }
    const std::optional<std::uint64_t> serialValue = ParseSerial(*serial);
    if (!serialValue) {
        file.problem_ = VersionFileProblem::SerialMalformed;
        return file;
    }
    if (!expires || expires->empty()) {
        file.problem_ = VersionFileProblem::ExpiryMissing;
        return file;
    }
    const std::optional<std::int64_t> expiresValue = ParseExpiry(*expires);
    if (!expiresValue) {
        file.problem_ = VersionFileProblem::ExpiryMalformed;
        return file;
    }
    // The expiry second itself still counts as valid: with now at 1000, an expiry of 1000 passes
    // and 999 does not.
    if (*expiresValue < now) {
        file.problem_ = VersionFileProblem::Expired;
        return file;
    }
    file.serial_ = *serialValue;
    file.expires_ = *expiresValue;

    std::u16string key;
    std::u16string digest;
    for (bool more = ini.NextKeyValue(kDigestSection, key, digest); more;
         more = ini.NextKeyValue({}, key, digest)) {
        const std::string name = platform::TrimBlanks(platform::WideToUtf8(key));
        const std::string text = platform::TrimBlanks(platform::WideToUtf8(digest));
        const auto listed = file.digests_.find(name);
        // A key listed twice with two digests names no single file content: neither is taken.
        if (!platform::IsSha256Text(text) || (listed != file.digests_.end() && listed->second != text)) {
            file.malformed_[name] = true;
            continue;
        }
        // For a key repeated with the same digest, emplace keeps the first entry and changes
        // nothing.
        file.digests_.emplace(name, text);
    }
    // Removal waits until the section has been read to its end. A good value may stand before or
    // after the bad one for the same key, and either way it must not stay usable.
    for (const auto& [name, bad] : file.malformed_) {
        file.digests_.erase(name);
    }
    file.bytes_ = std::move(*content);
    file.problem_ = VersionFileProblem::None;
    return file;
}

// Does not ask Ok(): a refused file has both maps empty, so each key of it is Missing.
DigestState SignedVersionFile::StateOf(std::string_view key) const {
    if (malformed_.contains(key)) {
        return DigestState::Malformed;
    }
    return digests_.contains(key) ? DigestState::Listed : DigestState::Missing;
}

std::optional<std::string> SignedVersionFile::DigestOf(std::string_view key) const {
    if (!Ok()) {
        return std::nullopt;
    }
    const auto it = digests_.find(key);
    return it == digests_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<std::uint64_t> ParseSerial(std::string_view text) {
    // Leading zeros are accepted but count towards the 19 digits: "007" gives 7.
    if (text.empty() || text.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // 19 digits stay below 2^64, so the test after the loop sees every value exactly.
    if (value == 0 || value > kMaxSerial) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> ParseExpiry(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SSZ
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != kShape.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A 'd' in the shape asks for a digit and any other character for itself, so a lower-case
        // "t" or "z" fails. After this loop, number can convert its positions without further
        // tests.
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) {
            return std::nullopt;
        }
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        unsigned value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return value;
    };
    const std::int64_t year = number(0, 4);
    const unsigned month = number(5, 2);
    const unsigned day = number(8, 2);
    const unsigned hour = number(11, 2);
    const unsigned minute = number(14, 2);
    const unsigned second = number(17, 2);
    // The month is tested before DaysInMonth uses it as an index. 2023-02-29 is refused and
    // 2024-02-29 passes; second 60 is refused, so a leap second cannot be given.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    // 1970-01-02T00:00:01Z gives 1 * 86400 + 1 = 86401.
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string FormatExpiry(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Before 1970 the remainder is negative, so one day is borrowed: -1 gives day -1 and 86399
    // seconds, which is 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days, year, month, day);
    char text[96];
    // The 4 is a minimum width. A year above 9999 takes five digits, and ParseExpiry refuses such
    // text.
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                  month, day, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return text;
}

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::string> FileDigest(std::string_view path) {
    std::ifstream in(platform::NativePath(path), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    app::Sha256 digest;
    std::array<char, 65536> buffer{};
    while (in) {
        in.read(buffer.data(), buffer.size());
        // The last read normally comes up short and fails the stream, but gcount still tells how
        // many bytes arrived. They are added before the loop tests the stream again.
        digest.Add(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    // Reaching the end sets the fail bit as well, so only bad() tells a real read error from a
    // finished file.
    if (in.bad()) {
        return std::nullopt;
    }
    return digest.Hex();
}

std::string BytesDigest(std::string_view bytes) {
    app::Sha256 digest;
    digest.Add(bytes);
    // A failed digest becomes an empty string here, while FileDigest passes the nullopt on.
    return digest.Hex().value_or(std::string());
}

bool FileMatchesDigest(std::string_view path, std::string_view expected) {
    // An expected text that is no digest is refused without opening the file.
    if (!platform::IsSha256Text(expected)) {
        return false;
    }
    const std::optional<std::string> actual = FileDigest(path);
    return actual && *actual == expected;
}

std::string WithSignedSections(std::string_view text, std::uint64_t serial, std::int64_t expires,
                               const std::vector<std::pair<std::string, std::string>>& digests) {
    // A single "\r\n" anywhere decides the line ends of the added lines; a text without one gets
    // "\n".
    const std::string_view lineEnd = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::string out;
    bool dropping = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(start, end - start);
        start = end;
        // Headers are recognised on this trimmed copy. The line itself keeps its blanks and line
        // end, so what is kept goes out byte for byte.
        std::string bare = platform::TrimBlanks(line.substr(0, line.find_first_of("\r\n")));
        // A byte order mark in front of the first header would hide it from the test below. It is
        // skipped in the copy only and stays in a line that is kept.
        if (out.empty() && bare.starts_with("\xEF\xBB\xBF")) {
            bare = platform::TrimBlanks(bare.substr(3));
        }
        // Blanks inside the brackets and text after them do not matter: "[ Signed ] x" is still
        // the signed section.
        if (bare.size() >= 2 && bare.front() == '[' && bare.find(']') != std::string::npos) {
            const std::string name =
                platform::TrimBlanks(std::string_view(bare).substr(1, bare.find(']') - 1));
            // Decided anew at each header, so repeated copies of the two sections go as well,
            // along with the comments and blank lines inside them. Any other header turns copying
            // on again.
            dropping = SameSectionName(name, "signed") || SameSectionName(name, "sha256");
        }
        if (!dropping) {
            out.append(line);
        }
    }
    // Without this, "[signed]" would be joined to a last line that has no line end and would not
    // be read as a header.
    if (!out.empty() && out.back() != '\n') {
        out.append(lineEnd);
    }
    out.append("[signed]").append(lineEnd);
    out.append("serial=").append(std::to_string(serial)).append(lineEnd);
    out.append("expires=").append(FormatExpiry(expires)).append(lineEnd);
    out.append("[sha256]").append(lineEnd);
    for (const auto& [key, digest] : digests) {
        out.append(key).append("=").append(digest).append(lineEnd);
    }
    return out;
}

} // namespace update
