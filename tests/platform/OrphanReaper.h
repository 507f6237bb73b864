#pragma once
// Makes this process the reaper of the programs its children leave behind (the services a test's own
// D-Bus daemon starts outlive it for a moment), and collects them when it ends, so that none is left to
// a system process that may not collect it.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>

namespace platform::testing {

class OrphanReaper {
public:
    OrphanReaper() { active_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    // Waits at most `timeout` for every remaining child to end, collecting each; call when no other child
    // of this process is still wanted.
    void CollectAll(std::chrono::milliseconds timeout) {
        if (!active_) {
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
            if (pid < 0 && errno == ECHILD) {
                return;
            }
            if (pid <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }

    // For a child process's modifier: the child is killed when this process ends, however it ends.
    static void DieWithParent() { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }

private:
    bool active_ = false;
};

} // namespace platform::testing
