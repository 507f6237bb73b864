/*
 * Answers questions about the system and the user's rights, and prepares folders by creating them
 * and replacing their access lists. The version queries share one reader and return an empty name
 * or false when no version can be read. The folder rights overloads all collect their group ids
 * first and touch the access list only once every id is known. Nothing is cached between calls, so
 * each call asks the platform layer afresh.
 */
#include "app/SystemChecks.h"

#include "app/Settings.h"
#include "platform/Acl.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"

#include <array>
#include <cerrno>
#include <optional>
#include <vector>

namespace app {

namespace {

// The basic query is only a fallback for when the extended one yields nothing; the result is empty
// when both fail.
std::optional<platform::OsVersion> ReadOsVersion() {
    platform::OsVersionProvider& versions = platform::OsVersions();
    std::optional<platform::OsVersion> version = versions.ReadExtended();
    if (!version) {
        version = versions.ReadBasic();
    }
    return version;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

std::string OsName() {
    const std::optional<platform::OsVersion> version = ReadOsVersion();
    if (!version) {
        return {};
    }
    if (!version->platformNt) {
        return "Unknow OS";
    }
    // Version 5.1 gives "Microsoft Windows XP ", while 6.1 gives an empty string although
    // IsVistaOr7 accepts it. An empty result therefore means either an unlisted version or one
    // that could not be read.
    switch (version->major) {
    case 6:
        return version->minor == 0 ? "Windows Vista " : "";
    case 5:
        switch (version->minor) {
        case 0:
            return "Microsoft Windows 2000 ";
        case 1:
            return "Microsoft Windows XP ";
        case 2:
            return "Microsoft Windows Server 2003, ";
        default:
            return {};
        }
    default:
        return version->major <= 4 ? "Microsoft Windows NT " : "";
    }
}

bool IsVistaOr7() {
    const std::optional<platform::OsVersion> version = ReadOsVersion();
    return version && version->platformNt && version->major == 6 &&
           (version->minor == 0 || version->minor == 1);
}

bool CanWriteProgramFolder() {
    const std::string testFile = ModulePathNarrow("test.dll");
    bool opened = platform::OpenOrCreate(testFile, true);
    if (!opened) {
        // The outcome of clearing the read-only mark is not checked, because the second open
        // decides whether the file can be used.
        platform::SetReadOnly(testFile, false);
        opened = platform::OpenOrCreate(testFile, false);
    }
    // The delete runs in every case so that no test file is ever left behind.
    const bool removed = platform::RemoveFile(testFile);
    return opened && removed;
}

bool IsInBuiltinGroup(std::uint32_t rid) {
    const std::optional<platform::BuiltinGroup> group = platform::BuiltinGroupFromRid(rid);
    if (!group) {
        return false;
    }
    // A membership that cannot be determined counts as not being a member.
    return platform::Groups().IsMember(*group).value_or(false);
}

bool CreateDirectoryPath(std::u16string_view path) {
    std::string text = platform::WideToUtf8(path);
    if (text.empty()) {
        return false;
    }
    // Levels are created only where a separator is met, so the closing one makes the last level
    // count; it also guarantees that the search below ends.
    if (!IsSeparator(text.back())) {
        text.push_back('\\');
    }
    std::size_t position = 0;
    while (!IsSeparator(text[position])) {
        ++position;
    }
    // The root ("C:\" or a leading "/") is never created.
    if (position == 0 || text[position - 1] == ':') {
        ++position;
        while (position < text.size() && !IsSeparator(text[position])) {
            ++position;
        }
    }
    // For "C:\a\b" the walk starts at the separator after "a" and creates "C:\a\", then "C:\a\b\".
    // A relative "update\res\" starts with "update\". A bare root leaves nothing to create and
    // returns true.
    for (; position < text.size(); ++position) {
        if (!IsSeparator(text[position])) {
            continue;
        }
        const std::string level = text.substr(0, position + 1);
        switch (platform::CreateFolder(level)) {
        case platform::CreateFolderResult::Created:
            break;
        case platform::CreateFolderResult::AlreadyExists: {
            // A file of that name is not a level of the path.
            const auto attributes = platform::GetFileAttributes(level);
            // Attributes that cannot be read stop the walk too, since the level is then not known
            // to be a folder.
            if (!attributes || !attributes->isDirectory) {
                return false;
            }
            break;
        }
        case platform::CreateFolderResult::Failed:
            return false;
        }
    }
    return true;
}

bool My_SetFolderSecurity(std::u16string_view path) {
    int error = 0;
    // The error code is dropped here; callers that need it use the narrow overload.
    return My_SetFolderSecurity(platform::WideToUtf8(path), &error);
}

namespace {

// The groups the folder rights operation gives full access; false with EINVAL when one has no
// counterpart here.
bool FolderSecurityGroups(std::vector<std::uint32_t>& groupIds, int* error) {
    constexpr std::array kGroups = {platform::BuiltinGroup::PowerUsers,
                                    platform::BuiltinGroup::Administrators, platform::BuiltinGroup::Users,
                                    platform::BuiltinGroup::Guests};
    for (const platform::BuiltinGroup group : kGroups) {
        const std::optional<std::uint32_t> id = platform::Groups().GroupId(group);
        // Ids gathered before a failure stay in the vector, so callers must use it only after
        // true.
        if (!id) {
            if (error != nullptr) {
                *error = EINVAL;
            }
            return false;
        }
        groupIds.push_back(*id);
    }
    return true;
}

} // namespace

bool My_SetFolderSecurity(std::string_view path, int* error) {
    std::vector<std::uint32_t> groupIds;
    // The && keeps ReplaceAccess from running with an incomplete group list, which would shut out
    // the missing group.
    return FolderSecurityGroups(groupIds, error) &&
           platform::ReplaceAccess(platform::NativePath(path), groupIds, error);
}

bool My_SetFolderSecurity(const platform::AccessEntry& entry, int* error) {
    std::vector<std::uint32_t> groupIds;
    return FolderSecurityGroups(groupIds, error) && platform::ReplaceAccess(entry, groupIds, error);
}

} // namespace app
