#pragma once
// Files and folders with the attribute model the program expects (read-only flag, existence).

#include <cstdint>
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

bool RemoveFile(std::string_view path, std::error_code* error = nullptr);
bool RemoveFolder(std::string_view path, std::error_code* error = nullptr);
bool RenameFile(std::string_view from, std::string_view to, std::error_code* error = nullptr);

// Whole-file reads and writes; WriteWholeFile replaces the file through a temporary file in the same
// folder so a reader never sees half a file.
std::optional<std::string> ReadWholeFile(std::string_view path, std::error_code* error = nullptr);
bool WriteWholeFile(std::string_view path, std::string_view bytes, std::error_code* error = nullptr);

// Opens (creating when missing, never truncating) for reading and writing, or for writing only;
// closes it again at once. Used by the program-folder write test.
bool OpenOrCreate(std::string_view path, bool readWrite, std::error_code* error = nullptr);

// Creates an empty temporary file "<prefix>XXXXXX.tmp" in `folder` (TempFolder() when empty) and
// returns its full path; nullopt on failure.
std::optional<std::string> CreateTempFile(std::string_view prefix, std::string_view folder = {},
                                          std::error_code* error = nullptr);

// Names of the entries of a folder (without "." and ".."), sorted.
std::vector<std::string> ListFolder(std::string_view path);

} // namespace platform
