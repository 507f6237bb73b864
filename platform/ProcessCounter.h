#pragma once
// A 32-bit counter shared by every process of one user running the same program file, in a 4-byte
// POSIX shared memory object (mode 0600) whose name comes from the user id and the program file's device
// and inode. Changed atomically; the object outlives the processes (see ProcessCounter.cpp for why).

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class ProcessCounter {
public:
    // `identityPath` names the program file whose copies share the counter (the running program by
    // default); tests pass a file of their own.
    explicit ProcessCounter(std::string_view identityPath = {});
    ~ProcessCounter();
    ProcessCounter(const ProcessCounter&) = delete;
    ProcessCounter& operator=(const ProcessCounter&) = delete;

    bool IsValid() const { return value_ != nullptr; }
    // Atomic add and subtract; the result is the value after the change (0 when invalid).
    std::int32_t Increment();
    std::int32_t Decrement();
    std::int32_t Value() const;
    // The shared memory name in use (for tests and diagnostics).
    const std::string& Name() const { return name_; }

private:
    std::int32_t* value_ = nullptr;
    std::string name_;
};

} // namespace platform
