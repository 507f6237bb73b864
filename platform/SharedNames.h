#pragma once
// The names of shared memory objects and named semaphores beyond one block or event: who owns an
// existing one, removing one, and removing the names this process created when it ends. Unlike the
// Windows objects they stand for, these names outlive a process that did not close them, so a process
// ended by a signal or killed leaves them behind until reboot.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

enum class SharedObjectKind { Memory, Semaphore };

class SharedObjectOwnerProvider {
public:
    virtual ~SharedObjectOwnerProvider() = default;
    // The user id that owns the existing object `name` (without the leading "/"); nullopt when there
    // is none of that name or it cannot be examined.
    virtual std::optional<std::uint32_t> OwnerOf(SharedObjectKind kind, std::string_view name) = 0;
};

// The provider in use (the real one until replaced; nullptr restores it). Tests set it before use.
SharedObjectOwnerProvider& SharedObjectOwners();
void SetSharedObjectOwnerProvider(std::shared_ptr<SharedObjectOwnerProvider> provider);

// Shortcut for SharedObjectOwners().OwnerOf(kind, name).
std::optional<std::uint32_t> SharedObjectOwner(SharedObjectKind kind, std::string_view name);
// The effective user id of this process, the owner of the objects it creates.
std::uint32_t CurrentUserId();
// Removes the name; objects that are open stay usable to those who hold them. False (errno in
// `error`) when it cannot be removed.
bool RemoveSharedObject(SharedObjectKind kind, std::string_view name, int* error = nullptr);

// The creator of a block or event holds it for as long as it keeps it open: an exclusive flock on the
// object's file, which the kernel drops when the creator's process ends however it ends. Processes that
// only open an object take no hold, so an object nobody holds is one whose creator has ended; nothing
// reads it any more (only the creator waits on its event and reads what a sub-lobby leaves in its
// blocks), and a process that still has it mapped keeps its mapping when the name goes.
//
// Takes the hold on the object's file descriptor `fd`; false (errno in `error`) when it cannot.
bool HoldSharedObject(int fd, int* error = nullptr);
// Opens the file of an existing semaphore and takes the hold on it: the descriptor to keep open while
// the event is kept, -1 (errno in `error`) on failure.
int HoldSemaphore(std::string_view name, int* error = nullptr);

enum class LeftoverCheck {
    Removed,   // nobody held it: the name is gone
    Held,      // its creator still holds it
    OtherUser, // another user owns it: never removed
    Missing,   // no object of that name
    Failed,    // it could not be examined or removed (errno in `error`)
};
// Removes the object `name` when it is this user's and nobody holds it.
LeftoverCheck RemoveIfAbandoned(SharedObjectKind kind, std::string_view name, int* error = nullptr);
// For a create that found `name` taken (EEXIST): removes it when it is a leftover of this user that
// nobody holds. True when the create is to be tried again, with `replaced` set when a leftover went;
// false with errno EEXIST when the name stays taken (held, another user's, or not to be examined).
bool ClearAbandonedForCreate(SharedObjectKind kind, std::string_view name, bool* replaced);

// Objects named `prefix` followed by a decimal process id.
struct SharedNamePattern {
    SharedObjectKind kind;
    std::string_view prefix;
};
// Removes, in one read of the folder that holds the names, every object that matches one of the
// patterns, belongs to this user, carries the id of a process that no longer runs and is held by
// nobody. Returns how many were removed.
std::size_t SweepAbandonedObjects(std::span<const SharedNamePattern> patterns);

// The names this process created and has not closed yet. The blocks and events register their own
// names; at an ordinary end (exit) and, once RemoveCreatedNamesOnFatalSignals ran, on SIGTERM, SIGINT
// and SIGHUP every name still registered is removed. Only the process that registered a name removes
// it, never a forked child. At most kMaxCreatedNames are kept; further ones are not removed at the end.
inline constexpr std::size_t kMaxCreatedNames = 16;
void RegisterCreatedName(SharedObjectKind kind, std::string_view name);
void ForgetCreatedName(SharedObjectKind kind, std::string_view name);
// Installs the handlers: each removes the registered names and then ends the process by the same
// signal, as it would have ended without a handler. A signal that is ignored stays ignored.
void RemoveCreatedNamesOnFatalSignals();

} // namespace platform
