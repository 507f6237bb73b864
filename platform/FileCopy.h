#pragma once
// Copying files so that a crash or a full disk never leaves a copy that looks whole: the bytes are synced
// before the caller renames them into place, and every failing step reports the system's reason.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Copies the regular file `from` to `to`, which must not exist yet, with the permission bits `mode` (less
// nothing: the umask does not apply), and syncs it to disk. `onBytes` sees every block read, in order, so
// the caller can digest the copy while it is made. On failure `to` is removed again and `error` says why
// (ENOSPC for a full disk, EACCES for an unreadable source, ...).
bool CopyNewFile(std::string_view from, std::string_view to, unsigned mode,
                 const std::function<void(std::span<const unsigned char>)>& onBytes,
                 std::error_code* error = nullptr);

// Reads the regular file `path` block by block into `onBytes`; false with `error` set when it cannot.
bool ReadFileBlocks(std::string_view path, const std::function<void(std::span<const unsigned char>)>& onBytes,
                    std::error_code* error = nullptr);

// Makes a new folder "<parent>/<prefix>XXXXXX" that only its owner can enter; its path, or nullopt.
std::optional<std::string> CreateTempFolder(std::string_view parent, std::string_view prefix,
                                            std::error_code* error = nullptr);

// Writes the folder's own entry list to disk, so a rename into it outlives a crash.
bool SyncFolder(std::string_view folder, std::error_code* error = nullptr);

// Sets the permission bits of an existing file or folder (links not followed for folders).
bool SetPermissionBits(std::string_view path, unsigned mode, std::error_code* error = nullptr);

} // namespace platform
