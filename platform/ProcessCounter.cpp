#include "platform/ProcessCounter.h"

#include "platform/Paths.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Byte 0 is the gate: whoever joins or leaves holds it, so that the last copy's leaving (its clean-up
// and the removal of the name) and a new copy's arrival never interleave. Bytes from 1 on are the
// copies' own. The locks are open-file-description locks: they belong to the descriptor, not to the
// process, so two counters in one process are two copies, and closing one leaves the other's lock.
constexpr off_t kGate = 0;
constexpr off_t kFirstSlot = 1;

bool SetLock(int fd, short type, off_t start, off_t length, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    int result = 0;
    do {
        result = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Whether another descriptor holds a lock on a byte of [start, start + length); length 0: to the end.
bool OthersHold(int fd, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Whether `name` still names the object open on `fd`: a copy that left last removes the name, and an
// object without it is shared with nobody who starts later.
bool StillNamed(int fd, const std::string& name) {
    struct stat mine {};
    struct stat named {};
    const int check = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (check < 0) {
        return false;
    }
    const bool same = ::fstat(fd, &mine) == 0 && ::fstat(check, &named) == 0 && mine.st_dev == named.st_dev &&
                      mine.st_ino == named.st_ino;
    ::close(check);
    return same;
}

// The name prefix of this user's counters.
std::string UserPrefix() {
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "vestibar-copies-%lx-", static_cast<unsigned long>(::getuid()));
    return prefix;
}

int OthersCounted(int fd);

// Removes this user's counters that no copy holds: those of a program file whose last copy was killed
// or ended without its destructors, and those of program files that are gone. The same gate guards
// them, so a copy that is just arriving finds the name gone and makes a fresh one.
void RemoveUnheldCounters(const std::string& except) {
    const std::string prefix = UserPrefix();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/dev/shm"), &::closedir);
    if (!dir) {
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = std::string("/") + entry->d_name;
        if (name.compare(1, prefix.size(), prefix) == 0 && name != except) {
            names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        const int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
        struct stat object {};
        if (fd < 0) {
            continue;
        }
        if (::fstat(fd, &object) == 0 && object.st_uid == ::getuid() &&
            SetLock(fd, F_WRLCK, kGate, 1, false) && OthersCounted(fd) == 0 && StillNamed(fd, name)) {
            ::shm_unlink(name.c_str());
        }
        ::close(fd);
    }
}

int OthersCounted(int fd) {
    int count = 0;
    for (off_t slot = kFirstSlot; OthersHold(fd, slot, 0); ++slot) {
        count += OthersHold(fd, slot, 1) ? 1 : 0;
    }
    return count;
}

} // namespace

ProcessCounter::ProcessCounter(std::string_view identityPath) {
    const std::string path = identityPath.empty() ? ExecutablePath() : NativePath(identityPath);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return;
    }
    // The user id is part of the name because the object is private to its user (mode 0600); a copy
    // run by another user would otherwise be refused.
    char name[96];
    std::snprintf(name, sizeof name, "/vestibar-copies-%lx-%llx-%llx", static_cast<unsigned long>(::getuid()),
                  static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    // A few rounds at most: each repeat means a last copy removed the name just as this one opened it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::shm_open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return;
        }
        struct stat object {};
        // An object someone else made under this user's name is no count of this user's copies.
        if (::fstat(fd, &object) != 0 || object.st_uid != ::getuid() ||
            !SetLock(fd, F_WRLCK, kGate, 1, true)) {
            ::close(fd);
            return;
        }
        if (!StillNamed(fd, name)) {
            ::close(fd); // lets go of the gate as well
            continue;
        }
        for (off_t slot = kFirstSlot;; ++slot) {
            if (SetLock(fd, F_WRLCK, slot, 1, false)) {
                slot_ = slot;
                break;
            }
            if (errno != EAGAIN && errno != EACCES) {
                ::close(fd);
                return;
            }
        }
        SetLock(fd, F_UNLCK, kGate, 1, false);
        fd_ = fd;
        name_ = name;
        return;
    }
}

ProcessCounter::~ProcessCounter() {
    Leave();
}

int ProcessCounter::Value() const {
    return fd_ < 0 ? 0 : 1 + OthersCounted(fd_);
}

int ProcessCounter::Leave(const std::function<void()>& whenLast) {
    if (fd_ < 0) {
        return 0;
    }
    const int fd = fd_;
    fd_ = -1;
    int left = 0;
    if (SetLock(fd, F_WRLCK, kGate, 1, true)) {
        SetLock(fd, F_UNLCK, slot_, 1, false);
        left = OthersCounted(fd);
        if (left == 0) {
            if (whenLast) {
                whenLast();
            }
            if (StillNamed(fd, name_)) {
                ::shm_unlink(name_.c_str());
            }
            RemoveUnheldCounters(name_);
        }
    }
    // Closing the descriptor lets go of the gate; a copy waiting for it then finds the name gone.
    ::close(fd);
    return left;
}

} // namespace platform
