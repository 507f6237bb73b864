/*
 * Signs the version files below a folder and checks such a tree against a set of keys. Signing and
 * checking both use VersionFiles to find the version files and ListedKeys to learn which names
 * need a digest, so the two agree on what has to be covered. Signing hashes the listed files,
 * builds the new text with a raised serial, signs it in memory and then writes the text and its
 * detached signature. Checking runs SignedVersionFile::Check and then compares the files with
 * their signed digests. A problem with one version file is noted as a message and the next one is
 * still handled.
 */
#include "update/TreeSigning.h"

#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/Text.h"
#include "update/SignedVersionFile.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace update {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVersionFileName = "version.ini";
constexpr std::string_view kSettingsName = "system.ini";

// Every version file below `tree`, in name order.
std::vector<fs::path> VersionFiles(const std::string& tree) {
    std::vector<fs::path> found;
    std::error_code ec;
    // With an error code in place of exceptions, a tree that cannot be opened gives an empty list,
    // which SignTree and VerifyTree both report.
    for (auto it = fs::recursive_directory_iterator(tree, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() == kVersionFileName && it->is_regular_file(ec)) {
            found.push_back(it->path());
        }
    }
    // Directory iteration has no set order; sorting keeps the messages in the same order from run
    // to run.
    std::sort(found.begin(), found.end());
    return found;
}

// The keys of the files a version file lets the client fetch, as the client names them: each [hall]
// key, "system.ini" and the Flash file of [Flash] ocx.
std::vector<std::string> ListedKeys(const fs::path& versionFile) {
    app::CIniFile ini;
    ini.SetFile(platform::Utf8ToWide(versionFile.string()));
    std::vector<std::string> keys;
    std::u16string key;
    std::u16string value;
    for (bool more = ini.NextKeyValue(u"hall", key, value); more; more = ini.NextKeyValue({}, key, value)) {
        const std::string name = platform::TrimBlanks(platform::WideToUtf8(key));
        if (!name.empty()) {
            keys.push_back(name);
        }
    }
    keys.emplace_back(kSettingsName);
    // The file name is the part before the first colon: "a.ocx:1" gives "a.ocx". A value without a
    // colon, or with only blanks before it, adds no name.
    const std::string ocx = platform::WideToUtf8(ini.GetString(u"Flash", u"ocx", u"", true));
    if (const std::size_t colon = ocx.find(':');
        colon != std::string::npos && !platform::TrimBlanks(ocx.substr(0, colon)).empty()) {
        keys.push_back(platform::TrimBlanks(ocx.substr(0, colon)));
    }
    // A name given twice would be hashed and reported twice, so only its first place is kept.
    // Names are compared exactly, so two that differ in case both stay.
    std::vector<std::string> unique;
    for (const std::string& k : keys) {
        if (std::find(unique.begin(), unique.end(), k) == unique.end()) {
            unique.push_back(k);
        }
    }
    return unique;
}

// Used for messages: falls back to the full path when no relative one can be worked out, and
// otherwise writes forward slashes on every platform.
std::string Relative(const fs::path& path, const std::string& tree) {
    std::error_code ec;
    const fs::path relative = fs::relative(path, tree, ec);
    return ec ? path.string() : relative.generic_string();
}

std::string ShownKey(const fs::path& folder, const std::string& key, const std::string& tree) {
    return Relative(folder / platform::NativePath(key), tree);
}

} // namespace

std::optional<PrivateKey> ReadSigningKeyFile(std::string_view keyFile) {
    const std::optional<std::string> text = platform::ReadWholeFile(keyFile);
    // An unreadable file becomes empty text, which fails the length test below and so ends like a
    // malformed key.
    std::string hex = text.value_or(std::string());
    // Editors and shell tools often leave a line end after the key. Only the end is trimmed; a
    // blank in front makes the decoding fail.
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' ')) {
        hex.pop_back();
    }
    // Seed and public key: a public key file (or a damaged key file) is refused here, rather than
    // giving signatures that no client accepts.
    constexpr std::size_t kSeedBytes = std::tuple_size_v<PrivateKey>;
    const auto bytes = FromHex(hex);
    // The file must hold 64 bytes, written as 128 digits: the 32-byte seed first, then its 32-byte
    // public key.
    if (!bytes || bytes->size() != kSeedBytes + std::tuple_size_v<PublicKey>) {
        return std::nullopt;
    }
    PrivateKey key{};
    std::copy_n(bytes->begin(), kSeedBytes, key.begin());
    const std::optional<PublicKey> derived = PublicKeyOf(key);
    if (!derived || !std::equal(derived->begin(), derived->end(), bytes->begin() + kSeedBytes)) {
        return std::nullopt;
    }
    return key;
}

TreeSigningResult SignTree(const std::string& tree, const PrivateKey& key, std::int64_t expires) {
    TreeSigningResult result;
    const std::vector<fs::path> files = VersionFiles(tree);
    if (files.empty()) {
        result.problems.push_back("no version.ini below " + tree);
        return result;
    }
    // Starts as true once there is something to sign; any later problem turns it to false for the
    // whole run, even if other version files are signed.
    result.ok = true;
    for (const fs::path& versionFile : files) {
        const fs::path folder = versionFile.parent_path();
        const std::string shown = Relative(versionFile, tree);
        const std::optional<std::string> text = platform::ReadWholeFile(versionFile.string());
        if (!text) {
            result.problems.push_back(shown + ": cannot be read");
            result.ok = false;
            continue;
        }
        std::vector<std::pair<std::string, std::string>> digests;
        for (const std::string& name : ListedKeys(versionFile)) {
            // A name for which no path below the folder results is never hashed, and it is
            // reported in the same way as a file that is not there.
            const std::optional<std::string> local = platform::PathBelow(folder.string(), name);
            std::optional<std::string> digest;
            if (local) {
                digest = FileDigest(*local);
            }
            if (digest) {
                digests.emplace_back(name, *digest);
            } else if (name != kSettingsName) {
                // The settings file is only fetched for a refresh; every other listed file is fetched.
                result.problems.push_back(ShownKey(folder, name, tree) + ": listed by " + shown +
                                          " but not in the tree, so it has no digest");
                // The loop goes on, so the version file is still signed, without an entry for this
                // name; the caller has to look at ok to learn of it.
                result.ok = false;
            }
        }
        // An absent or malformed serial counts as 0. With the clock at 1000, an old serial of 41
        // gives 1000 and one of 1500 gives 1501.
        const std::string serialText =
            platform::TrimBlanks(platform::WideToUtf8(platform::GetPrivateProfileString(
                u"signed", u"serial", u"", platform::Utf8ToWide(versionFile.string()))));
        // Raised past the one there and never below the clock's seconds, so that a tree made afresh (a
        // version file copied again from its source) still gets a serial above every earlier one.
        const std::uint64_t serial =
            std::max<std::uint64_t>(ParseSerial(serialText).value_or(0) + 1,
                                    static_cast<std::uint64_t>(std::max<std::int64_t>(NowSeconds(), 1)));
        // ParseSerial returns at most 2^63 - 1, so adding 1 cannot overflow the 64-bit value. The
        // sum 2^63 has to be stopped here, because ParseSerial would refuse it when the file is
        // checked.
        if (serial > kMaxSerial) {
            result.problems.push_back(shown + ": its serial cannot be raised any further");
            result.ok = false;
            continue;
        }
        const std::string signedText = WithSignedSections(*text, serial, expires, digests);
        const auto signature = Sign(
            std::span(reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size()), key);
        // Signing comes before writing, so a failed signature leaves both files as they were. The
        // signature file is written only after its version file was written.
        if (!signature || !platform::WriteWholeFile(versionFile.string(), signedText) ||
            !platform::WriteWholeFile(
                versionFile.string() + std::string(kSignatureSuffix),
                std::string_view(reinterpret_cast<const char*>(signature->data()), signature->size()))) {
            result.problems.push_back(shown + ": cannot be signed or written");
            result.ok = false;
            continue;
        }
        result.signedFiles.push_back(shown + " serial " + std::to_string(serial));
    }
    return result;
}

// An empty result means that nothing was refused. A tree without version files is itself a
// refusal, so a mistyped folder does not pass as correct.
std::vector<std::string> VerifyTree(const std::string& tree, std::span<const PublicKey> keys,
                                    std::int64_t now) {
    std::vector<std::string> refusals;
    const std::vector<fs::path> files = VersionFiles(tree);
    if (files.empty()) {
        refusals.push_back("no version.ini below " + tree);
    }
    for (const fs::path& versionFile : files) {
        const fs::path folder = versionFile.parent_path();
        const std::string shown = Relative(versionFile, tree);
        // A nullopt goes on to Check, which reports it as a missing signature, so it needs no test
        // here.
        const std::optional<std::string> signature =
            platform::ReadWholeFile(versionFile.string() + std::string(kSignatureSuffix));
        const SignedVersionFile checked =
            SignedVersionFile::Check(versionFile.string(), signature, keys, now);
        if (!checked.Ok()) {
            refusals.push_back(shown + ": " + std::string(Describe(checked.Problem())));
            // A refused version file holds no digests, so going through its listed names would
            // only add a follow-on message for the files present.
            continue;
        }
        for (const std::string& name : ListedKeys(versionFile)) {
            const std::string file = ShownKey(folder, name, tree);
            const std::optional<std::string> local = platform::PathBelow(folder.string(), name);
            const bool present = local && fs::is_regular_file(*local);
            if (name == kSettingsName && !present) {
                continue; // nothing to refresh from
            }
            // Inside this switch, continue moves to the next name, while break only leaves the
            // switch. Only a Listed name reaches the comparison below.
            switch (checked.StateOf(name)) {
            case DigestState::Missing:
                refusals.push_back(file + ": no [sha256] entry in " + shown);
                continue;
            case DigestState::Malformed:
                refusals.push_back(file + ": its [sha256] entry in " + shown +
                                   " is malformed (not 64 lower-case hex digits)");
                continue;
            case DigestState::Listed:
                break;
            }
            if (!present) {
                // A present file has a local path, and a Listed name in an accepted version file
                // has a digest, so both values dereferenced in the next branch are set.
                refusals.push_back(file + ": listed by " + shown + " but not in the tree");
            } else if (!FileMatchesDigest(*local, *checked.DigestOf(name))) {
                refusals.push_back(file + ": its digest differs from the one signed in " + shown);
            }
        }
    }
    return refusals;
}

} // namespace update
