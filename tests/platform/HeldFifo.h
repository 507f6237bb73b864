#pragma once
// A FIFO the test holds open at both ends: a program writing into it never waits for a reader, and what it
// wrote is read back without blocking, so a write that went elsewhere fails the test instead of hanging it.

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::testing {

class HeldFifo {
public:
    explicit HeldFifo(const std::filesystem::path& path) {
        if (::mkfifo(path.c_str(), 0600) == 0) {
            fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        }
    }
    ~HeldFifo() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    HeldFifo(const HeldFifo&) = delete;
    HeldFifo& operator=(const HeldFifo&) = delete;

    bool Ok() const { return fd_ >= 0; }
    // Everything written so far.
    std::string Drain() const {
        std::string bytes;
        char chunk[4096];
        for (ssize_t n; (n = ::read(fd_, chunk, sizeof chunk)) > 0;) {
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
        return bytes;
    }

private:
    int fd_ = -1;
};

} // namespace platform::testing
