/*
 * Remembers, in a small text file per installation and version file, the highest serial accepted
 * so far. PathOf derives the file's name from a digest of both, Load reads the file and checks
 * that it belongs to them, and Raise goes through Load before it writes, so a readable kept serial
 * is not lowered. An empty folder_ means there is nowhere to keep anything: Load then reports a
 * problem and Raise gives false.
 */
#include "update/KeptSerials.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "update/SignedVersionFile.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace update {

namespace {

constexpr std::string_view kSerialKey = "serial=";
constexpr std::string_view kInstallationKey = "installation=";
constexpr std::string_view kVersionFileKey = "version file=";

// Links and ".." are resolved and the end is always one "/", so that two spellings of the same
// program folder lead to the same state file. When resolving fails, the native path is used as it
// stands.
std::string Installation(std::string_view folder) {
    std::error_code ec;
    std::string path = std::filesystem::weakly_canonical(platform::NativePath(folder), ec).string();
    if (ec || path.empty()) {
        path = platform::NativePath(folder);
    }
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    return path;
}

std::string Content(const std::string& installation, std::string_view versionFile, std::uint64_t serial) {
    return std::string(kSerialKey) + std::to_string(serial) + "\n" + std::string(kInstallationKey) +
           installation + "\n" + std::string(kVersionFileKey) + std::string(versionFile) + "\n";
}

// The serial of a state file written by Raise for this installation and version file; nothing for
// anything else, which counts as corrupt.
std::optional<std::uint64_t> Parse(std::string_view text, const std::string& installation,
                                   std::string_view versionFile) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos || !text.starts_with(kSerialKey)) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> serial =
        ParseSerial(text.substr(kSerialKey.size(), end - kSerialKey.size()));
    // Rebuilding the whole text and comparing it refuses what the number alone would let pass:
    // "serial=007", extra bytes at the end, or a file copied from another installation.
    if (!serial || Content(installation, versionFile, *serial) != text) {
        return std::nullopt;
    }
    return serial;
}

} // namespace

KeptSerials::KeptSerials(std::string folder) : folder_(std::move(folder)) {
    if (folder_.empty()) {
        const std::string state = platform::UserStateFolder();
        folder_ = state.empty() ? std::string() : state + "vestibar/update-serials/";
    }
    if (!folder_.empty() && folder_.back() != '/') {
        folder_.push_back('/');
    }
}

std::string KeptSerials::PathOf(std::string_view installation, std::string_view versionFile) const {
    if (folder_.empty()) {
        return {};
    }
    // The version file's text goes into the key unchanged, so callers must spell it the same way
    // each time; another spelling starts again at serial 0.
    const std::string key = Installation(installation) + "\n" + std::string(versionFile);
    return folder_ + BytesDigest(key).substr(0, 32) + ".serial";
}

KeptSerials::Kept KeptSerials::Load(std::string_view installation, std::string_view versionFile) const {
    Kept kept;
    const std::string path = PathOf(installation, versionFile);
    if (path.empty()) {
        kept.problem = "no state folder (neither XDG_STATE_HOME nor HOME is set)";
        return kept;
    }
    std::error_code error;
    const std::optional<std::string> text = platform::ReadWholeFile(path, &error);
    if (!text) {
        // Only a missing file may count as serial 0. Any other read error leaves readable false,
        // so that an unreadable file does not pass for a first installation.
        if (error == std::errc::no_such_file_or_directory) {
            kept.readable = true; // never accepted one: a fresh installation
            return kept;
        }
        kept.problem = path + " cannot be read: " + error.message();
        return kept;
    }
    const std::optional<std::uint64_t> serial = Parse(*text, Installation(installation), versionFile);
    if (!serial) {
        kept.problem = path + " is corrupt";
        return kept;
    }
    kept.readable = true;
    kept.serial = *serial;
    return kept;
}

bool KeptSerials::Raise(std::string_view installation, std::string_view versionFile,
                        std::uint64_t serial) const {
    const std::string path = PathOf(installation, versionFile);
    if (path.empty()) {
        return false;
    }
    // Each missing level made owner-only; an existing one is used as it is.
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    // folder_ ends with "/", so the first parent_path only drops that and yields the folder
    // itself. The levels are gathered deepest first, which is why they are created in reverse.
    for (std::filesystem::path level = std::filesystem::path(folder_).parent_path();
         !level.empty() && !std::filesystem::exists(std::filesystem::symlink_status(level, ec));
         level = level.parent_path()) {
        missing.push_back(level);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (platform::CreatePrivateFolder(it->string()) == platform::CreateFolderResult::Failed) {
            return false;
        }
    }
    const Kept kept = Load(installation, versionFile);
    if (!kept.readable) {
        return false;
    }
    // With 12 kept, raising to 9 or 12 succeeds without touching the file, and 13 rewrites it.
    if (kept.serial >= serial) {
        return true;
    }
    return platform::WriteWholeFile(path, Content(Installation(installation), versionFile, serial));
}

} // namespace update
