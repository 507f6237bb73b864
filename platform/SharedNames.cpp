#include "platform/SharedNames.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <semaphore.h>
#include <string>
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
