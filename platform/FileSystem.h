#pragma once
// Files and folders with the attribute model the program expects (read-only flag, existence).

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

struct FileAttributes {
    bool isDirectory = false;
    bool readOnly = false; // no write bit for the owner
};

// All functions take program paths: "\\" is accepted as a separator (see NativePath).

// Attributes of an existing file or folder; nullopt with `error` set (ENOENT for a missing one).
std::optional<FileAttributes> GetFileAttributes(std::string_view path, std::error_code* error = nullptr);

// Sets or clears the read-only attribute (the owner's write bit). "Hidden" has no meaning here.
bool SetReadOnly(std::string_view path, bool readOnly, std::error_code* error = nullptr);

enum class CreateFolderResult { Created, AlreadyExists, Failed };
// Creates one folder level (mode 0777 less umask).
CreateFolderResult CreateFolder(std::string_view path, std::error_code* error = nullptr);
// The same, readable and writable by its owner only (mode 0700).
CreateFolderResult CreatePrivateFolder(std::string_view path, std::error_code* error = nullptr);
// Whether the current user may create and remove entries in the existing folder.
bool CanWriteInFolder(std::string_view path);
// The permission bits (0777 at most) of an existing file or folder.
std::optional<unsigned> PermissionBits(std::string_view path);
// Appends `bytes` with one write, creating the file with the permission bits `createMode` (less umask)
// when it is missing; false when it cannot be opened or written.
bool AppendToFile(std::string_view path, std::string_view bytes, unsigned createMode);

// Whether `path` is a folder, not a link to one, that only this user can change: owned by this user or
// the superuser, and without write rights for its group or others.
bool IsTrustedFolder(std::string_view path);
// Appends `bytes` with one write to the file `relative` ("a\\b\\file", "\\" or "/") below the folder
// `root`, making missing folders on the way for the owner only. Every folder below `root` must be a
// trusted folder (IsTrustedFolder, checked on the folder opened, each opened from the one before without
// following a link), and the file is opened without following a link and written only when it is a
// regular file (created with `createMode`, less umask). False when any of that fails.
bool AppendBelowTrustedFolders(std::string_view root, std::string_view relative, std::string_view bytes,
                               unsigned createMode);

bool RemoveFile(std::string_view path, std::error_code* error = nullptr);
bool RemoveFolder(std::string_view path, std::error_code* error = nullptr);
bool RenameFile(std::string_view from, std::string_view to, std::error_code* error = nullptr);

// Whole-file reads and writes; WriteWholeFile replaces the file through a temporary file in the same
// folder so a reader never sees half a file. Through a symbolic link it replaces the file the link ends at
// (made in that file's folder when missing) and keeps the link; a device or a pipe is written as it is.
std::optional<std::string> ReadWholeFile(std::string_view path, std::error_code* error = nullptr);
bool WriteWholeFile(std::string_view path, std::string_view bytes, std::error_code* error = nullptr);

// Why a settings file could not be read whole, beside the system's own error numbers.
enum class FileError {
    NotRegularFile = 1, // a folder, FIFO, device, socket: nothing a settings file can be
    TooLarge,           // above the limit the caller gave
};
const std::error_category& FileErrorCategory();
std::error_code make_error_code(FileError error);

// What tells one version of a file from another without reading it: a replaced, grown or touched
// file has another identity. Times in nanoseconds.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names (links followed); nullopt with `error` set when it has none.
std::optional<FileIdentity> GetFileIdentity(std::string_view path, std::error_code* error = nullptr);

struct RegularFileContent {
    std::string bytes;
    FileIdentity identity; // of the file the bytes were read from
};

// Reads a regular file of at most `maxBytes` whole. Anything else is refused before it is read (a FIFO
// would block the read for ever, a device never end): EISDIR for a folder, FileError::NotRegularFile
// for the rest, FileError::TooLarge for a file above the limit or one that grows past it while read.
std::optional<RegularFileContent> ReadRegularFile(std::string_view path, std::size_t maxBytes,
                                                  std::error_code* error = nullptr);

// Opens (creating when missing, never truncating) for reading and writing, or for writing only;
// closes it again at once. Used by the program-folder write test.
bool OpenOrCreate(std::string_view path, bool readWrite, std::error_code* error = nullptr);

// Creates an empty temporary file "<prefix>XXXXXX.tmp" in `folder` (TempFolder() when empty) and
// returns its full path; nullopt on failure.
std::optional<std::string> CreateTempFile(std::string_view prefix, std::string_view folder = {},
                                          std::error_code* error = nullptr);

// Creates the file `path`, which must not exist yet (not even as a symbolic link), with exactly the
// permission bits `mode` whatever the umask, open for writing; nullptr with errno left when it cannot.
std::FILE* CreateNewFile(std::string_view path, unsigned mode);

// A new file without a name in `folder`, open for writing with exactly the permission bits `mode`: nobody
// sees it before LinkUnnamedFile names it, and the system removes it when it is closed unnamed (also when
// the process is killed). nullptr when the file system has no unnamed files, /proc is missing (they could
// not be named) or the file cannot be made.
std::FILE* CreateUnnamedFile(std::string_view folder, unsigned mode);

// A path that reads the file `file` is open on, as long as it stays open (also a file without a name).
std::string OpenFilePath(std::FILE* file);

// Gives the unnamed file `file` (flushed) the name `path`, in one step; false with errno left when it
// cannot, EEXIST when `path` exists already (also as a symbolic link, which is not followed).
bool LinkUnnamedFile(std::FILE* file, std::string_view path);

// Whether the entry `path` names (not followed when a symbolic link) belongs to the current user.
bool IsOwnedByCurrentUser(std::string_view path);

// Names of the entries of a folder (without "." and ".."), sorted.
std::vector<std::string> ListFolder(std::string_view path);

// The file-system path of `relative` (a path named by a server or a settings file, "\\" or "/" between
// folders) below `base`, or nullopt when it could leave `base`: an absolute path, a drive, "..", or a step
// through a symbolic link that exists already.
std::optional<std::string> PathBelow(const std::string& base, std::string_view relative);

} // namespace platform

template <> struct std::is_error_code_enum<platform::FileError> : std::true_type {};
