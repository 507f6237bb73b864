#pragma once
// Holders for platform's own sources of a file descriptor and of an access list, each released on every
// exit path. They carry the system's types, so nothing outside platform/ includes this header.

#include <sys/acl.h>
#include <unistd.h>
#include <utility>

namespace platform {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now so that a failing close (data not written) can be reported.
    bool Close() {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

class AclHandle {
public:
    explicit AclHandle(acl_t acl) : acl_(acl) {}
    ~AclHandle() {
        if (acl_ != nullptr) {
            ::acl_free(acl_);
        }
    }
    AclHandle(const AclHandle&) = delete;
    AclHandle& operator=(const AclHandle&) = delete;
    acl_t get() const { return acl_; }

private:
    acl_t acl_;
};

} // namespace platform
