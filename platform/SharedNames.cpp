#include "platform/SharedNames.h"

#include "platform/Handles.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Where the C library keeps both kinds of object: shared memory "/x" is /dev/shm/x, a named semaphore
// "/x" is /dev/shm/sem.x.
std::string FilePath(SharedObjectKind kind, std::string_view name) {
    std::string path = kind == SharedObjectKind::Memory ? "/dev/shm/" : "/dev/shm/sem.";
    path += name;
    return path;
}

std::string ObjectName(std::string_view name) {
    std::string result = "/";
    result += name;
    return result;
}

constexpr const char* kObjectFolder = "/dev/shm";
constexpr std::string_view kSemaphorePrefix = "sem.";

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a process of that id runs (or exists as another user's, which kill refuses).
bool ProcessRuns(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The process id that follows `prefix` in `name`, when the rest is only decimal digits.
std::optional<pid_t> PidAfter(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix ||
        name.size() - prefix.size() > 9) {
        return std::nullopt;
    }
    pid_t pid = 0;
    for (const char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        pid = pid * 10 + (c - '0');
    }
    return pid > 0 ? std::optional(pid) : std::nullopt;
}

class RealOwnerProvider final : public SharedObjectOwnerProvider {
public:
    std::optional<std::uint32_t> OwnerOf(SharedObjectKind kind, std::string_view name) override {
        // lstat needs no right on the object itself, so another user's object of mode 0600 is seen too.
        struct stat st {};
        if (::lstat(FilePath(kind, name).c_str(), &st) != 0) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(st.st_uid);
    }
};

struct OwnerState {
    std::mutex mutex;
    std::shared_ptr<SharedObjectOwnerProvider> provider = std::make_shared<RealOwnerProvider>();
};

OwnerState& Owners() {
    static OwnerState state;
    return state;
}

// The registry lives in static storage of fixed size, so that a signal handler can walk it: a slot is
// filled before it is marked used, and the handler reads only slots marked used.
struct Slot {
    std::atomic<bool> used{false};
    char path[300] = {};
};
std::array<Slot, kMaxCreatedNames> g_slots;
std::atomic<pid_t> g_registeringProcess{0};
std::mutex g_registryMutex;

constexpr int kFatalSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Async-signal-safe: only getpid and unlink.
void RemoveRegisteredNames() {
    if (g_registeringProcess.load() != ::getpid()) {
        return;
    }
    for (Slot& slot : g_slots) {
        if (slot.used.load()) {
            ::unlink(slot.path);
        }
    }
}

void OnFatalSignal(int signal) {
    const int savedErrno = errno;
    RemoveRegisteredNames();
    // The handler was installed with SA_RESETHAND: the default action is back, and the signal, blocked
    // while the handler runs, ends the process as soon as the handler returns.
    ::raise(signal);
    errno = savedErrno;
}

void RemoveAtExit() {
    RemoveRegisteredNames();
}

} // namespace

SharedObjectOwnerProvider& SharedObjectOwners() {
    OwnerState& state = Owners();
    const std::lock_guard lock(state.mutex);
    return *state.provider;
}

void SetSharedObjectOwnerProvider(std::shared_ptr<SharedObjectOwnerProvider> provider) {
    OwnerState& state = Owners();
    const std::lock_guard lock(state.mutex);
    state.provider = provider ? std::move(provider) : std::make_shared<RealOwnerProvider>();
}

std::optional<std::uint32_t> SharedObjectOwner(SharedObjectKind kind, std::string_view name) {
    return SharedObjectOwners().OwnerOf(kind, name);
}

std::uint32_t CurrentUserId() {
    return static_cast<std::uint32_t>(::geteuid());
}

bool RemoveSharedObject(SharedObjectKind kind, std::string_view name, int* error) {
    const std::string objectName = ObjectName(name);
    const int result = kind == SharedObjectKind::Memory ? ::shm_unlink(objectName.c_str())
                                                        : ::sem_unlink(objectName.c_str());
    if (result != 0) {
        if (error != nullptr) {
            *error = errno;
        }
        return false;
    }
    return true;
}

bool HoldSharedObject(int fd, int* error) {
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && error != nullptr) {
        *error = errno;
    }
    return result == 0;
}

int HoldSemaphore(std::string_view name, int* error) {
    const int fd = ::open(FilePath(SharedObjectKind::Semaphore, name).c_str(),
                          O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (error != nullptr) {
            *error = errno;
        }
        return -1;
    }
    if (!HoldSharedObject(fd, error)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

LeftoverCheck RemoveIfAbandoned(SharedObjectKind kind, std::string_view name, int* error) {
    const std::string path = FilePath(kind, name);
    // Read-only is enough for the lock; a link or a special file is nobody's block.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) {
            return LeftoverCheck::Missing;
        }
        if (error != nullptr) {
            *error = err;
        }
        // Another user's object of mode 0600 cannot be opened.
        const std::optional<std::uint32_t> owner = RealOwnerProvider().OwnerOf(kind, name);
        return owner && *owner != CurrentUserId() ? LeftoverCheck::OtherUser : LeftoverCheck::Failed;
    }
    const Descriptor closeAtEnd(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        if (error != nullptr) {
            *error = errno;
        }
        return LeftoverCheck::Failed;
    }
    if (static_cast<std::uint32_t>(opened.st_uid) != CurrentUserId()) {
        return LeftoverCheck::OtherUser;
    }
    if (!S_ISREG(opened.st_mode)) {
        if (error != nullptr) {
            *error = EINVAL;
        }
        return LeftoverCheck::Failed;
    }
    int lockError = 0;
    if (!HoldSharedObject(fd, &lockError)) {
        if (lockError == EWOULDBLOCK) {
            return LeftoverCheck::Held;
        }
        if (error != nullptr) {
            *error = lockError;
        }
        return LeftoverCheck::Failed;
    }
    // Between the open and the lock the name may have been removed and made anew by a creator that now
    // holds the new object: only the object we hold is removed.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        return LeftoverCheck::Missing;
    }
    if (!SameFile(opened, named)) {
        return LeftoverCheck::Held;
    }
    int removeError = 0;
    if (!RemoveSharedObject(kind, name, &removeError)) {
        if (removeError == ENOENT) {
            return LeftoverCheck::Missing;
        }
        if (error != nullptr) {
            *error = removeError;
        }
        return LeftoverCheck::Failed;
    }
    return LeftoverCheck::Removed;
}

bool ClearAbandonedForCreate(SharedObjectKind kind, std::string_view name, bool* replaced) {
    int error = 0;
    switch (RemoveIfAbandoned(kind, name, &error)) {
    case LeftoverCheck::Removed:
        *replaced = true;
        return true;
    case LeftoverCheck::Missing:
        return true;
    case LeftoverCheck::Held:
    case LeftoverCheck::OtherUser:
    case LeftoverCheck::Failed:
        break;
    }
    errno = EEXIST;
    return false;
}

std::size_t SweepAbandonedObjects(std::span<const SharedNamePattern> patterns) {
    DIR* folder = ::opendir(kObjectFolder);
    if (folder == nullptr) {
        return 0;
    }
    std::size_t removed = 0;
    const std::uint32_t user = CurrentUserId();
    while (const dirent* entry = ::readdir(folder)) {
        std::string_view fileName = entry->d_name;
        for (const SharedNamePattern& pattern : patterns) {
            std::string_view name = fileName;
            if (pattern.kind == SharedObjectKind::Semaphore) {
                if (name.substr(0, kSemaphorePrefix.size()) != kSemaphorePrefix) {
                    continue;
                }
                name.remove_prefix(kSemaphorePrefix.size());
            }
            const std::optional<pid_t> pid = PidAfter(name, pattern.prefix);
            if (!pid) {
                continue;
            }
            // A creator takes its hold just after the create: the id of a running process keeps its
            // objects out of the sweep in that moment. A running process that merely reuses the id of a
            // dead one costs only a leftover that a later sweep removes.
            struct stat st {};
            if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                static_cast<std::uint32_t>(st.st_uid) != user || ProcessRuns(*pid)) {
                break;
            }
            if (RemoveIfAbandoned(pattern.kind, name) == LeftoverCheck::Removed) {
                ++removed;
            }
            break;
        }
    }
    ::closedir(folder);
    return removed;
}

void RegisterCreatedName(SharedObjectKind kind, std::string_view name) {
    const std::string path = FilePath(kind, name);
    const std::lock_guard lock(g_registryMutex);
    static const bool atExit = std::atexit(RemoveAtExit) == 0;
    (void)atExit;
    // Names registered by the process this one was forked from are not this process's to remove.
    if (g_registeringProcess.load() != ::getpid()) {
        for (Slot& slot : g_slots) {
            slot.used.store(false);
        }
        g_registeringProcess.store(::getpid());
    }
    if (path.size() >= sizeof(Slot::path)) {
        return;
    }
    for (Slot& slot : g_slots) {
        if (!slot.used.load()) {
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.used.store(true);
            return;
        }
    }
}

void ForgetCreatedName(SharedObjectKind kind, std::string_view name) {
    const std::string path = FilePath(kind, name);
    const std::lock_guard lock(g_registryMutex);
    if (g_registeringProcess.load() != ::getpid()) {
        return;
    }
    for (Slot& slot : g_slots) {
        if (slot.used.load() && path == slot.path) {
            slot.used.store(false);
            return;
        }
    }
}

void RemoveCreatedNamesOnFatalSignals() {
    for (const int signal : kFatalSignals) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = OnFatalSignal;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace platform
