/*
 * Copies and reads regular files in blocks, syncs folders and holds an advisory lock on a lock
 * file. Reading and copying share one path: a helper admits regular files only, then a loop hands
 * each block to a callback. A copy is finished in a fixed order, bytes, permission bits, sync,
 * close, and a failing step among these removes the target. A caller that renames the copy into
 * place syncs the folder afterwards, because syncing a file does not cover the entry that names
 * it.
 */
#include "platform/FileCopy.h"

#include "platform/FileCalls.h"
#include "platform/FileLock.h"
#include "platform/Handles.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

using file_calls::Fail;
using file_calls::Succeed;
using file_calls::WriteAll;

// Opens a regular file for reading; anything else (a folder, a FIFO that would block) is refused.
int OpenRegular(const std::string& path, std::error_code* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        Fail(error);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // `info` starts zeroed, so a failed fstat is reported as EINVAL, just as a FIFO is; a
        // folder gives EISDIR.
        const int err = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        Fail(error, err);
        return -1;
    }
    return fd;
}

// Passes on at most 65536 bytes at a time. The span points into one reused buffer, so it holds
// good only during the call. An `onBlock` that returns false must have set `error` itself, because
// the loop then stops without touching it.
template <typename OnBlock> bool ReadBlocks(int fd, OnBlock&& onBlock, std::error_code* error) {
    std::array<unsigned char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Fail(error);
        }
        if (n == 0) {
            return true;
        }
        if (!onBlock(std::span<const unsigned char>(buffer.data(), static_cast<std::size_t>(n)))) {
            return false;
        }
    }
}

} // namespace

bool ReadFileBlocks(std::string_view path, const std::function<void(std::span<const unsigned char>)>& onBytes,
                    std::error_code* error) {
    Descriptor in(OpenRegular(std::string(path), error));
    if (in.get() < 0) {
        return false;
    }
    if (!ReadBlocks(
            in.get(),
            [&](std::span<const unsigned char> block) {
                onBytes(block);
                return true;
            },
            error)) {
        return false;
    }
    return Succeed(error);
}

bool CopyNewFile(std::string_view from, std::string_view to, unsigned mode,
                 const std::function<void(std::span<const unsigned char>)>& onBytes, std::error_code* error) {
    Descriptor in(OpenRegular(std::string(from), error));
    if (in.get() < 0) {
        return false;
    }
    const std::string target(to);
    // O_EXCL turns an existing target into an error here, before the clean-up below exists, so
    // that clean-up only deletes a file made by this call. Mode 0600 keeps the unfinished copy
    // private until fchmod.
    Descriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) {
        return Fail(error);
    }
    // The error number comes in by value because close and unlink may overwrite errno.
    const auto failAndRemove = [&](int err) {
        out.Close();
        ::unlink(target.c_str());
        return Fail(error, err);
    };
    const bool copied = ReadBlocks(
        in.get(),
        [&](std::span<const unsigned char> block) {
            onBytes(block);
            return WriteAll(out.get(),
                            std::string_view(reinterpret_cast<const char*>(block.data()), block.size())) ||
                   Fail(error);
        },
        error);
    if (!copied) {
        return failAndRemove(error != nullptr ? error->value() : EIO);
    }
    // The bits are set before fsync so that the sync covers them as well as the bytes.
    if (::fchmod(out.get(), static_cast<mode_t>(mode & 07777)) != 0 || ::fsync(out.get()) != 0) {
        return failAndRemove(errno);
    }
    // Closing can still report a failed write, on a network file system for instance, so its
    // result counts.
    if (!out.Close()) {
        const int err = errno;
        ::unlink(target.c_str());
        return Fail(error, err);
    }
    return Succeed(error);
}

std::optional<std::string> CreateTempFolder(std::string_view parent, std::string_view prefix,
                                            std::error_code* error) {
    std::string pattern(parent);
    if (pattern.empty() || pattern.back() != '/') {
        pattern.push_back('/');
    }
    pattern.append(prefix).append("XXXXXX");
    // mkdtemp replaces the six X in place, so `pattern` is the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        Fail(error);
        return std::nullopt;
    }
    Succeed(error);
    return pattern;
}

bool SyncFolder(std::string_view folder, std::error_code* error) {
    Descriptor fd(::open(std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        return Fail(error);
    }
    return Succeed(error);
}

bool SetPermissionBits(std::string_view path, unsigned mode, std::error_code* error) {
    if (::chmod(std::string(path).c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
        return Fail(error);
    }
    return Succeed(error);
}

std::optional<FileLock> FileLock::Acquire(std::string_view path, std::error_code* error) {
    const int fd = ::open(std::string(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Fail(error);
        return std::nullopt;
    }
    // Waits without a time limit; a signal only restarts the wait. The lock belongs to this
    // opening of the file, so a second Acquire of the same path within one process waits too.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            Fail(error, err);
            return std::nullopt;
        }
    }
    Succeed(error);
    return FileLock(fd);
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        // The old lock is given up before the new one is taken over, and -1 keeps `other` from
        // closing it.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

} // namespace platform
