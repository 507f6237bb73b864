#pragma once
// The running copies of one program file, counted by every process of one user that runs it: each
// copy holds a lock on a byte of its own in a POSIX shared memory object (mode 0600) whose name comes
// from the user id and the program file's device and inode. The kernel lets go of a copy's lock when
// the copy ends, however it ends, so a killed copy is never counted; the last copy to leave removes
// the object, and with it the user's objects that no copy holds (left by a killed last copy).

#include <functional>
#include <string>
#include <string_view>

namespace platform {

class ProcessCounter {
public:
    // Counts this copy of the program file `identityPath` (the running program by default; tests pass
    // a file of their own).
    explicit ProcessCounter(std::string_view identityPath = {});
    // Leaves, as Leave does with nothing to run.
    ~ProcessCounter();
    ProcessCounter(const ProcessCounter&) = delete;
    ProcessCounter& operator=(const ProcessCounter&) = delete;

    // Whether this copy is counted (false for a missing program file, and after Leave).
    bool IsValid() const { return fd_ >= 0; }
    // The copies counted now, this one included (0 when invalid).
    int Value() const;
    // Takes this copy off. When it was the last, `whenLast` runs before any copy that starts meanwhile
    // is counted, and the shared object is removed, as are this user's objects of other program files
    // that no copy holds. Returns the copies left (0 when invalid).
    int Leave(const std::function<void()>& whenLast = {});
    // The shared memory name in use (for tests and diagnostics).
    const std::string& Name() const { return name_; }

private:
    int fd_ = -1;
    long long slot_ = 0; // the byte this copy holds
    std::string name_;
};

} // namespace platform
