#pragma once
// Replacing a folder's access list: the given groups get full access, nothing else is merged in.

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// Replaces the POSIX access ACL of `folder` with: the owner rwx, the owning group and others none, each
// of `groupIds` rwx (mask rwx); and sets the same as the default ACL so that files and folders created
// in it later inherit it. False when the folder is missing or the ACL cannot be set; the earlier ACL
// stays then.
bool ReplaceFolderAccess(std::string_view folder, std::span<const std::uint32_t> groupIds,
                         int* error = nullptr);

// The same for a path that may also name a file: a folder as above, anything else only its access ACL
// (a file has no default list).
bool ReplaceAccess(std::string_view path, std::span<const std::uint32_t> groupIds, int* error = nullptr);

} // namespace platform
