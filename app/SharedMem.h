#pragma once
// The named shared blocks and event through which the client hands logon data to a sub-lobby and learns
// how it ended. Blocks hold NUL-terminated "key=value;" text.

#include "app/Logger.h"
#include "platform/NamedEvent.h"
#include "platform/Parse.h"
#include "platform/SharedMemory.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

// Sizes of the two blocks every client creates at start-up, counting the terminating NUL.
inline constexpr std::uint32_t kSharedBlockSize = 255;
inline constexpr std::uint32_t kLcSharedBlockSize = 4096;

// Names of the client's three shared objects; `pid` is the client's process id.
std::string SharedBlockName(int pid);   // "GLOBAL_SHARED_MEMORY_" + pid
std::string SharedEventName(int pid);   // "GLOBAL_SHARED_EVENT_" + pid
std::string LcSharedBlockName(int pid); // "GLOBAL_SHARED_LCMEMORY_" + pid

// Removes the three objects of every client of this user that has ended without removing them, leaving
// alone any that their creator still holds. Returns how many were removed.
std::size_t RemoveLeftoverSharedObjects();

// How a create of a name that only this process should hold went. A name left behind by an ended
// process of the same user (nobody holds it) is removed and created again; one that a live process
// holds fails the create; one of another user is left alone.
enum class SharedCreateResult { Created, ReplacedStale, OtherUser, Failed };

// Parses block text by the reading rule: pieces between ";" , each split at "=", one or two parts kept.
std::vector<std::pair<std::string, std::string>> ParseSharedText(std::string_view text);
// The text with the value of every "certificate" pair replaced by asterisks of the same length.
std::string MaskCertificate(std::string_view text);

class CSharedMem {
public:
    CSharedMem() = default;
    virtual ~CSharedMem();
    CSharedMem(const CSharedMem&) = delete;
    CSharedMem& operator=(const CSharedMem&) = delete;

    void SetLogger(CLogger* logger) { logger_ = logger; }
    // Fails when a live process holds a block of that name; a block held before is closed first.
    bool Create(std::string_view name, std::uint32_t size);
    // Create, telling a replaced leftover of this user and a name of another user apart.
    SharedCreateResult CreateReplacingStale(std::string_view name, std::uint32_t size);
    bool Open(std::string_view name, std::uint32_t size);
    // Zero-fills the block, then copies the bytes. Fails without writing when they would not leave the
    // block NUL-terminated (more than the block size, or exactly the block size without a NUL).
    bool setMemory(const void* bytes, std::size_t length);
    // Copies up to `length` bytes of the block; the part of the buffer beyond the block is zeroed.
    bool getMemory(void* buffer, std::size_t length);
    void Close();
    std::uint32_t Size() const { return size_; }

protected:
    void LogLine(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    platform::SharedMemoryBlock block_;
    CLogger* logger_ = nullptr;
    std::uint32_t size_ = 0;
};

// One key and its value, for writing several in one pass.
struct SharedPair {
    std::string_view key;
    std::string value;
};

class CSharedMemMap : public CSharedMem {
public:
    bool Clear();
    // Fails without writing when the key is empty, when key or value holds ";", "=" or NUL (they would
    // break the pair structure), or when the resulting text does not fit the block.
    bool SetString(std::string_view key, std::string_view value);
    bool SetInt(std::string_view key, std::int32_t value);
    // The block as a SetString of each pair in turn leaves it, read and written once. False when the
    // block cannot be read or written or any pair was refused (the others are still written).
    bool SetStrings(std::span<const SharedPair> pairs);
    std::string GetString(std::string_view key);
    std::int32_t GetInt(std::string_view key);
};

// Reads text as a decimal integer: leading blanks and one sign accepted, reading stops at the first
// non-digit, 0 when no digit follows; values beyond the 32-bit range are clamped to it.
using platform::ParseDecimal;

class CSharedEvent {
public:
    // Creates a new auto-reset event, not signalled; fails when a live process holds one of that name.
    bool Create(std::string_view name);
    // Create, with the rule of CSharedMem::CreateReplacingStale for an existing event of that name.
    SharedCreateResult CreateReplacingStale(std::string_view name);
    // 0 milliseconds only tests whether the event is signalled, and takes the signal when it is.
    platform::NamedEvent::WaitResult Wait(int milliseconds);
    void Close();

private:
    platform::NamedEvent event_;
};

} // namespace app
