#pragma once
// What platform's file functions share below their interface: turning the system's errno into their
// `error` out-parameter, whole reads and writes that survive short transfers and signals, and a file's
// identity from its status. It carries the system's types, so nothing outside platform/ includes it.

#include "platform/FileSystem.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform::file_calls {

inline bool Fail(std::error_code* error, int err = errno) {
    if (error != nullptr) {
        *error = std::error_code(err, std::generic_category());
    }
    return false;
}

inline bool Succeed(std::error_code* error) {
    if (error != nullptr) {
        error->clear();
    }
    return true;
}

// Writes all of `bytes`; false with errno set when the system refuses.
inline bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Appends what is left to read from `fd`; FileError::TooLarge once there is more than `maxBytes`.
inline bool ReadToEnd(int fd, std::size_t maxBytes, std::string& content, std::error_code* error) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Fail(error);
        }
        if (n == 0) {
            Succeed(error);
            return true;
        }
        if (static_cast<std::size_t>(n) > maxBytes - content.size()) {
            if (error != nullptr) {
                *error = make_error_code(FileError::TooLarge);
            }
            return false;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

inline std::int64_t Nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

inline FileIdentity IdentityOf(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size), Nanoseconds(st.st_mtim),
                        Nanoseconds(st.st_ctim)};
}

} // namespace platform::file_calls
