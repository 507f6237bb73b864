#include "platform/ProcessCounter.h"

#include "platform/Paths.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// The object's name is never removed. Removing it when the count reaches 0 would race with a copy
// that is just starting: it may open the old object after the name is gone while a third copy
// creates a new one, and the copies would no longer share one counter. What stays behind is one
// 4-byte object per program file until the machine restarts.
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
    const int fd = ::shm_open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    // Extending a new object from 0 to 4 bytes zero-fills it; on an object that already has its
    // 4 bytes this changes nothing, so concurrent starts cannot reset the count.
    struct stat objectStat {};
    const bool sized =
        ::fstat(fd, &objectStat) == 0 && (objectStat.st_size >= static_cast<off_t>(sizeof(std::int32_t)) ||
                                          ::ftruncate(fd, sizeof(std::int32_t)) == 0);
    void* data =
        sized ? ::mmap(nullptr, sizeof(std::int32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (data == MAP_FAILED) {
        return;
    }
    value_ = static_cast<std::int32_t*>(data);
    name_ = name;
}

ProcessCounter::~ProcessCounter() {
    if (value_ != nullptr) {
        ::munmap(value_, sizeof(std::int32_t));
    }
}

std::int32_t ProcessCounter::Increment() {
    if (value_ == nullptr) {
        return 0;
    }
    return std::atomic_ref<std::int32_t>(*value_).fetch_add(1) + 1;
}

std::int32_t ProcessCounter::Decrement() {
    if (value_ == nullptr) {
        return 0;
    }
    return std::atomic_ref<std::int32_t>(*value_).fetch_sub(1) - 1;
}

std::int32_t ProcessCounter::Value() const {
    if (value_ == nullptr) {
        return 0;
    }
    return std::atomic_ref<std::int32_t>(*value_).load();
}

} // namespace platform
