#pragma once
// A named auto-reset event that another process opens by name and signals.
// It is a POSIX named semaphore "/" + name, mode 0600, initial value 0: signal = post, a wait takes
// one signal. Unlike a Windows event, signals made while nobody waits add up (each lets one wait
// through); the hand-off with a sub-lobby signals once. A leftover of this user that nobody holds
// (SharedNames.h) does not stop a create: it is removed and the event created anew. The creator removes the
// name when it closes the event, and at the process's end for an event still open (SharedNames.h).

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

    // Creates a new event, not signalled, and holds it; false (EEXIST) when a live creator or another
    // user holds the name, or on failure.
    bool Create(std::string_view name);
    // Whether the last successful create replaced a leftover of that name.
    bool ReplacedLeftover() const { return replacedLeftover_; }
    bool Open(std::string_view name);
    void Close();
    bool IsOpen() const { return sem_ != nullptr; }
    int LastError() const { return lastError_; }

    bool Signal();
    // 0 milliseconds only tests (try-wait); a negative value waits without limit.
    WaitResult Wait(int milliseconds);

private:
    void* sem_ = nullptr; // sem_t*
    int holdFd_ = -1;
    bool owner_ = false;
    bool replacedLeftover_ = false;
    std::string name_;
    int lastError_ = 0;
};

} // namespace platform
