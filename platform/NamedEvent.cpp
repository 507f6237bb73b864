#include "platform/NamedEvent.h"

#include "platform/SharedNames.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

sem_t* Sem(void* p) {
    return static_cast<sem_t*>(p);
}

std::string ObjectName(std::string_view name) {
    std::string result = "/";
    result += name;
    return result;
}

} // namespace

NamedEvent::~NamedEvent() {
    Close();
}

NamedEvent::NamedEvent(NamedEvent&& other) noexcept
    : sem_(std::exchange(other.sem_, nullptr)), holdFd_(std::exchange(other.holdFd_, -1)),
      owner_(std::exchange(other.owner_, false)), replacedLeftover_(other.replacedLeftover_),
      name_(std::move(other.name_)), lastError_(other.lastError_) {}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
    if (this != &other) {
        Close();
        sem_ = std::exchange(other.sem_, nullptr);
        holdFd_ = std::exchange(other.holdFd_, -1);
        owner_ = std::exchange(other.owner_, false);
        replacedLeftover_ = other.replacedLeftover_;
        name_ = std::move(other.name_);
        lastError_ = other.lastError_;
    }
    return *this;
}

bool NamedEvent::Create(std::string_view name) {
    Close();
    const std::string objectName = ObjectName(name);
    replacedLeftover_ = false;
    sem_t* sem = ::sem_open(objectName.c_str(), O_CREAT | O_EXCL, 0600, 0U);
    if (sem == SEM_FAILED && errno == EEXIST) {
        if (ClearAbandonedForCreate(SharedObjectKind::Semaphore, name, &replacedLeftover_)) {
            sem = ::sem_open(objectName.c_str(), O_CREAT | O_EXCL, 0600, 0U);
        }
    }
    if (sem == SEM_FAILED) {
        lastError_ = errno;
        replacedLeftover_ = false;
        return false;
    }
    const int holdFd = HoldSemaphore(name, &lastError_);
    if (holdFd < 0) {
        ::sem_close(sem);
        ::sem_unlink(objectName.c_str());
        replacedLeftover_ = false;
        return false;
    }
    sem_ = sem;
    holdFd_ = holdFd;
    owner_ = true;
    name_ = objectName;
    lastError_ = 0;
    RegisterCreatedName(SharedObjectKind::Semaphore, name);
    return true;
}

bool NamedEvent::Open(std::string_view name) {
    Close();
    const std::string objectName = ObjectName(name);
    sem_t* sem = ::sem_open(objectName.c_str(), 0);
    if (sem == SEM_FAILED) {
        lastError_ = errno;
        return false;
    }
    sem_ = sem;
    // Not the owner: closing this object leaves the name for its creator to remove.
    owner_ = false;
    name_ = objectName;
    lastError_ = 0;
    return true;
}

void NamedEvent::Close() {
    if (sem_ != nullptr) {
        ::sem_close(Sem(sem_));
        // The name goes before the hold, so that nobody finds it unheld and takes it for a leftover.
        if (owner_) {
            ::sem_unlink(name_.c_str());
            ForgetCreatedName(SharedObjectKind::Semaphore, std::string_view(name_).substr(1));
        }
    }
    if (holdFd_ >= 0) {
        ::close(holdFd_);
    }
    holdFd_ = -1;
    sem_ = nullptr;
    owner_ = false;
    name_.clear();
}

bool NamedEvent::Signal() {
    // Without this test a closed object would hand sem_post a null pointer.
    if (sem_ == nullptr) {
        lastError_ = EBADF;
        return false;
    }
    if (::sem_post(Sem(sem_)) != 0) {
        lastError_ = errno;
        return false;
    }
    return true;
}

NamedEvent::WaitResult NamedEvent::Wait(int milliseconds) {
    if (sem_ == nullptr) {
        lastError_ = EBADF;
        return WaitResult::Failed;
    }
    int result = 0;
    if (milliseconds == 0) {
        do {
            result = ::sem_trywait(Sem(sem_));
        } while (result != 0 && errno == EINTR);
        // EAGAIN means the count was zero, which is a normal answer to a test and not an error.
        if (result != 0 && errno == EAGAIN) {
            return WaitResult::TimedOut;
        }
    } else if (milliseconds < 0) {
        do {
            result = ::sem_wait(Sem(sem_));
        } while (result != 0 && errno == EINTR);
    } else {
        // A monotonic deadline, so that a change of the wall clock neither cuts nor stretches the wait.
        timespec deadline{};
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        // With 1500 ms and a clock at 10 s and 700000000 ns, this gives 11 s and 1200000000 ns,
        // carried below to 12 s and 200000000 ns. The wait rejects a nanosecond part of a full
        // second or more.
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        // The deadline is absolute, so a retry after a signal handler does not lengthen the wait.
        do {
            result = ::sem_clockwait(Sem(sem_), CLOCK_MONOTONIC, &deadline);
        } while (result != 0 && errno == EINTR);
        if (result != 0 && errno == ETIMEDOUT) {
            return WaitResult::TimedOut;
        }
    }
    if (result != 0) {
        lastError_ = errno;
        return WaitResult::Failed;
    }
    return WaitResult::Signalled;
}

} // namespace platform
