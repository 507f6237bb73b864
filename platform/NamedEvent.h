#pragma once
// A named auto-reset event that another process opens by name and signals.
// It is a POSIX named semaphore "/" + name, mode 0600, initial value 0: signal = post, a wait takes
// one signal. Unlike a Windows event, signals made while nobody waits add up (each lets one wait
// through); the hand-off with a sub-lobby signals once. The creator removes the name when it closes
// the event, and at the process's end for an event still open (SharedNames.h).

#include <string>
#include <string_view>

namespace platform {

class NamedEvent {
public:
    enum class WaitResult { Signalled, TimedOut, Failed };

    NamedEvent() = default;
    ~NamedEvent();
    NamedEvent(NamedEvent&& other) noexcept;
    NamedEvent& operator=(NamedEvent&& other) noexcept;
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Creates a new event, not signalled; false when one of that name exists or on failure.
    bool Create(std::string_view name);
    bool Open(std::string_view name);
    void Close();
    bool IsOpen() const { return sem_ != nullptr; }
    int LastError() const { return lastError_; }

    bool Signal();
    // 0 milliseconds only tests (try-wait); a negative value waits without limit.
    WaitResult Wait(int milliseconds);

private:
    void* sem_ = nullptr; // sem_t*
    bool owner_ = false;
    std::string name_;
    int lastError_ = 0;
};

} // namespace platform
