#pragma once
// How platform's file functions turn the system's errno into their `error` out-parameter, and a write that
// survives short writes and signals; shared by the files that call the system directly, so nothing
// outside platform/ includes this header.

#include <cerrno>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace platform::errno_result {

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

} // namespace platform::errno_result
