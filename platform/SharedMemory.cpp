#include "platform/SharedMemory.h"

#include "platform/SharedNames.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

std::string ObjectName(std::string_view name) {
    std::string result = "/";
    result += name;
    return result;
}

} // namespace

SharedMemoryBlock::~SharedMemoryBlock() {
    Close();
}

SharedMemoryBlock::SharedMemoryBlock(SharedMemoryBlock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)),
      owner_(std::exchange(other.owner_, false)), replacedLeftover_(other.replacedLeftover_),
      name_(std::move(other.name_)), lastError_(other.lastError_) {}

SharedMemoryBlock& SharedMemoryBlock::operator=(SharedMemoryBlock&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
        owner_ = std::exchange(other.owner_, false);
        replacedLeftover_ = other.replacedLeftover_;
        name_ = std::move(other.name_);
        lastError_ = other.lastError_;
    }
    return *this;
}

bool SharedMemoryBlock::Create(std::string_view name, std::size_t size) {
    Close();
    if (size == 0) {
        lastError_ = EINVAL;
        return false;
    }
    const std::string objectName = ObjectName(name);
    replacedLeftover_ = false;
    int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        if (ClearAbandonedForCreate(SharedObjectKind::Memory, name, &replacedLeftover_)) {
            fd = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }
    }
    if (fd < 0) {
        lastError_ = errno;
        replacedLeftover_ = false;
        return false;
    }
    // A new object has length 0; extending it fills it with zeros.
    int holdError = 0;
    if (!HoldSharedObject(fd, &holdError) || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        lastError_ = holdError != 0 ? holdError : errno;
        replacedLeftover_ = false;
        ::close(fd);
        ::shm_unlink(objectName.c_str());
        return false;
    }
    fd_ = fd;
    size_ = size;
    owner_ = true;
    name_ = objectName;
    lastError_ = 0;
    RegisterCreatedName(SharedObjectKind::Memory, name);
    return true;
}

bool SharedMemoryBlock::Open(std::string_view name, std::size_t size) {
    Close();
    if (size == 0) {
        lastError_ = EINVAL;
        return false;
    }
    const std::string objectName = ObjectName(name);
    const int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        lastError_ = errno;
        return false;
    }
    // Touching a mapping beyond the object's end raises SIGBUS, so a block smaller than the size
    // asked for is refused here.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        lastError_ = errno;
        ::close(fd);
        return false;
    }
    // A larger object is accepted, but only the requested size is recorded: opening a 4096-byte
    // object with 100 makes Size() return 100.
    if (static_cast<std::size_t>(st.st_size) < size) {
        lastError_ = EINVAL;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = size;
    owner_ = false;
    name_ = objectName;
    lastError_ = 0;
    return true;
}

void SharedMemoryBlock::Close() {
    if (fd_ >= 0) {
        // The name goes before the hold, so that nobody finds it unheld and takes it for a leftover.
        if (owner_) {
            ::shm_unlink(name_.c_str());
            ForgetCreatedName(SharedObjectKind::Memory, std::string_view(name_).substr(1));
        }
        ::close(fd_);
    }
    fd_ = -1;
    size_ = 0;
    owner_ = false;
    name_.clear();
}

// Each call makes a separate mapping, and failures return the default, invalid view.
SharedMemoryBlock::View SharedMemoryBlock::Map() {
    View view;
    if (fd_ < 0) {
        lastError_ = EBADF;
        return view;
    }
    void* data = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (data == MAP_FAILED) {
        lastError_ = errno;
        return view;
    }
    view.data_ = data;
    view.size_ = size_;
    return view;
}

SharedMemoryBlock::View::~View() {
    Unmap();
}

SharedMemoryBlock::View::View(View&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SharedMemoryBlock::View& SharedMemoryBlock::View::operator=(View&& other) noexcept {
    if (this != &other) {
        Unmap();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// A second call, or one on an empty view, reports EINVAL. The destructor and move assignment
// ignore the result.
bool SharedMemoryBlock::View::Unmap(int* error) {
    if (data_ == nullptr) {
        if (error != nullptr) {
            *error = EINVAL;
        }
        return false;
    }
    const int result = ::munmap(data_, size_);
    const int err = errno;
    // Cleared even when munmap fails, so the destructor does not try the same range again.
    data_ = nullptr;
    size_ = 0;
    if (result != 0) {
        if (error != nullptr) {
            *error = err;
        }
        return false;
    }
    return true;
}

} // namespace platform
