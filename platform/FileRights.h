#pragma once
// Program files that nobody but their owner can change: setting a downloaded program file's rights to
// owner-only write (no group, other or access-list entry that writes), and reading a file for a check
// only when it is that way, so that what is checked is what is then put in place.

#include "platform/FileSystem.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Makes the regular file at `path` (never through a symbolic link) mode 0755 when `executable`, else
// 0644, and drops every access-list entry beyond those bits (such as one a folder's default list gave
// it). False with `error` set when it is not a regular file or its rights cannot be set.
bool RestrictToOwnerWrite(std::string_view path, bool executable, int* error = nullptr);

struct OwnerOnlyFile {
    std::string bytes;     // read through the same descriptor that was checked
    FileIdentity identity; // of that file
};

// Reads the regular file at `path` (never through a symbolic link) when only its owner can write it and
// that owner is the current user or root; otherwise nothing, with the reason in `problem`.
std::optional<OwnerOnlyFile> ReadOwnerOnlyFile(std::string_view path, std::string* problem);

} // namespace platform
