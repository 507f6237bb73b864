#pragma once
// An exclusive lock on a lock file, held while the object lives, so that two programs of the same user
// never change the same folder at once. The system drops it when the process ends, however it ends, and
// a program the holder replaces itself with (exec) does not inherit it.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

class FileLock {
public:
    // Opens (creating, mode 0600) `path` and waits until the lock is had; nullopt with `error` set when the
    // file cannot be opened or locked.
    static std::optional<FileLock> Acquire(std::string_view path, std::error_code* error = nullptr);

    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace platform
