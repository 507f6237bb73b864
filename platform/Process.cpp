#include "platform/Process.h"

#include "platform/Paths.h"
#include "platform/WebAddress.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <linux/close_range.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace platform {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A relative program path is taken from the caller's folder, as it would be without a working
// folder; the child resolves it only after changing into that folder.
std::string ProgramPath(std::string_view program) {
    std::string path = NativePath(program);
    // A bare name such as "xdg-open" stays bare, which is what later makes Spawn search PATH for
    // it.
    if (!path.empty() && path.front() != '/' && path.find('/') != std::string::npos) {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) != nullptr) {
            path = std::string(cwd) + "/" + path;
        }
    }
    return path;
}

// Exit status 3 gives 3 and death by signal 9 gives 137; neither form reaches 259, so an ended
// child cannot look like a running one.
std::uint32_t DecodeStatus(int status) {
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return 128U + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return kStillActive;
}

// Ties both posix_spawn objects to a scope, so each early return in Spawn destroys them; a copy
// would destroy them twice and is therefore forbidden.
class SpawnAttributes {
public:
    SpawnAttributes() {
        ::posix_spawnattr_init(&attr_);
        ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnAttributes() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

} // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    std::vector<std::string> args;
    if (commandLine.empty()) {
        return args;
    }
    std::size_t i = 0;
    const std::size_t n = commandLine.size();

    // The program name: up to the closing quote when it starts with one, else up to the first blank;
    // backslashes and (unquoted) quotes in it are ordinary characters.
    std::string program;
    if (commandLine[0] == '"') {
        ++i;
        while (i < n && commandLine[i] != '"') {
            program += commandLine[i++];
        }
        if (i < n) {
            ++i;
        }
    } else {
        while (i < n && !IsBlank(commandLine[i])) {
            program += commandLine[i++];
        }
    }
    args.push_back(std::move(program));

    while (i < n && IsBlank(commandLine[i])) {
        ++i;
    }
    // Kept apart from current being empty, so that a pair of quotes with nothing between them
    // still yields an empty argument.
    bool inArgument = false;
    bool quoted = false;
    std::string current;
    while (i < n) {
        const char c = commandLine[i];
        if (IsBlank(c) && !quoted) {
            if (inArgument) {
                args.push_back(std::move(current));
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        inArgument = true;
        if (c == '\\') {
            std::size_t backslashes = 0;
            while (i < n && commandLine[i] == '\\') {
                ++backslashes;
                ++i;
            }
            // Three backslashes and a quote give one backslash and a literal quote; four give two
            // backslashes, and i stays on the quote. With no quote behind them all are kept, as in
            // C:\dir.
            if (i < n && commandLine[i] == '"') {
                current.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    current += '"';
                    ++i;
                }
                // With an even count the quote is handled as a quote on the next pass.
            } else {
                current.append(backslashes, '\\');
            }
            continue;
        }
        if (c == '"') {
            // Traced on "a""b c": the doubled quote adds one quote and ends quoting, so the blank
            // after b separates, giving a"b and c.
            if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                // "" inside quotes: a literal quote, and the quoted part ends.
                current += '"';
                quoted = false;
                i += 2;
            } else {
                quoted = !quoted;
                ++i;
            }
            continue;
        }
        current += c;
        ++i;
    }
    if (inArgument) {
        args.push_back(std::move(current));
    }
    return args;
}

// The source is left without a child, so the two objects never wait for the same pid.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), ended_(std::exchange(other.ended_, false)),
      exitCode_(std::exchange(other.exitCode_, kStillActive)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        pid_ = std::exchange(other.pid_, -1);
        ended_ = std::exchange(other.ended_, false);
        exitCode_ = std::exchange(other.exitCode_, kStillActive);
    }
    return *this;
}

std::optional<Process> Process::Spawn(const std::vector<std::string>& argv, std::string_view workingFolder,
                                      int* error) {
    auto fail = [error](int err) -> std::optional<Process> {
        if (error != nullptr) {
            *error = err;
        }
        return std::nullopt;
    };
    if (argv.empty() || argv[0].empty()) {
        return fail(EINVAL);
    }
    const std::string program = ProgramPath(argv[0]);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    args.push_back(const_cast<char*>(program.c_str()));
    for (std::size_t i = 1; i < argv.size(); ++i) {
        args.push_back(const_cast<char*>(argv[i].c_str()));
    }
    args.push_back(nullptr);

    SpawnAttributes spawn;
    // The child starts with no blocked signals and default handlers, whatever this process set up.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&spawn.attr_, &none);
    ::posix_spawnattr_setsigdefault(&spawn.attr_, &all);
    ::posix_spawnattr_setflags(&spawn.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string folder = NativePath(workingFolder);
    if (!folder.empty()) {
        if (const int rc = ::posix_spawn_file_actions_addchdir_np(&spawn.actions_, folder.c_str()); rc != 0) {
            return fail(rc);
        }
    }
    // The child gets standard input, output and error only: the descriptors this process holds (the
    // connection to the agent server, the web engine's sockets, pipes and shared memory, files of
    // libraries that open without close-on-exec) are none of its business.
    if (const int rc = ::posix_spawn_file_actions_addclosefrom_np(&spawn.actions_, 3); rc != 0) {
        return fail(rc);
    }
    pid_t pid = -1;
    const bool search = program.find('/') == std::string::npos;
    const int rc =
        search ? ::posix_spawnp(&pid, program.c_str(), &spawn.actions_, &spawn.attr_, args.data(), environ)
               : ::posix_spawn(&pid, program.c_str(), &spawn.actions_, &spawn.attr_, args.data(), environ);
    if (rc != 0) {
        return fail(rc);
    }
    Process process;
    process.pid_ = pid;
    if (error != nullptr) {
        *error = 0;
    }
    return process;
}

std::optional<Process> Process::SpawnCommandLine(std::string_view commandLine, std::string_view workingFolder,
                                                 int* error) {
    return Spawn(SplitCommandLine(commandLine), workingFolder, error);
}

bool Process::Wait(int milliseconds) {
    // Once reaped, the pid may belong to another process and must not be waited for again.
    if (ended_) {
        return true;
    }
    if (pid_ < 0) {
        return false;
    }
    // waitpid hands out a child's status once, so the result is kept in ended_ and exitCode_. With
    // WNOHANG it returns 0 for a running child, and nothing changes.
    auto reap = [this](int options) {
        int status = 0;
        pid_t rc = 0;
        do {
            rc = ::waitpid(pid_, &status, options);
        } while (rc < 0 && errno == EINTR);
        if (rc == pid_) {
            ended_ = true;
            exitCode_ = DecodeStatus(status);
        }
        return ended_;
    };
    if (milliseconds < 0) {
        return reap(0);
    }
    if (reap(WNOHANG) || milliseconds == 0) {
        return ended_;
    }
    // A process descriptor becomes readable when the child ends, so the wait needs no polling.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            // Measured afresh on each pass, so signals that interrupt poll do not lengthen the
            // wait. A negative timeout would make poll wait without limit, so a passed deadline
            // becomes 0.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{pidfd, POLLIN, 0};
            const int rc = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (rc < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        ::close(pidfd);
        // The descriptor only signals the end; the child still has to be reaped for its status,
        // and after a timeout this just finds it running.
        return reap(WNOHANG);
    }
    // Kernels without process descriptors: look again in small steps until the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (reap(WNOHANG)) {
            return true;
        }
    }
    return false;
}

// Looks once without blocking, so a caller that polls this gets the code without calling Wait
// itself. An object that never held a child gives kStillActive.
std::uint32_t Process::ExitCode() {
    Wait(0);
    return exitCode_;
}

// Sends the signal and returns without reaping, so Wait must still follow to collect the end. The
// ended_ test keeps the signal from a stranger that got the freed pid.
bool Process::Kill() {
    if (pid_ < 0 || ended_) {
        return false;
    }
    return ::kill(pid_, SIGKILL) == 0;
}

int CurrentProcessId() {
    return static_cast<int>(::getpid());
}

// The parent receives only the low 8 bits: 259 arrives as 3.
void TerminateCurrentProcess(std::uint32_t exitCode) {
    ::_exit(static_cast<int>(exitCode));
}

int ReplaceProcess(const std::vector<std::string>& argv, std::string_view workingFolder) {
    if (argv.empty()) {
        return EINVAL;
    }
    if (!workingFolder.empty() && ::chdir(std::string(workingFolder).c_str()) != 0) {
        return errno;
    }
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    // As for a spawned program: standard input, output and error only. Marked rather than closed, so that
    // a failed exec leaves this process as it was.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(argv[0].c_str(), pointers.data());
    return errno;
}

bool ShellOpen(std::string_view target) {
    // The opener starts whatever handles a scheme: a file manager for file:, a share for smb:, ...
    if (!IsWebAddress(target)) {
        return false;
    }
    auto opener = Process::Spawn({"xdg-open", std::string(target)});
    if (!opener) {
        return false;
    }
    // Nobody waits for the opener, so it is reaped in the background instead of staying a zombie.
    std::thread([process = std::move(*opener)]() mutable { process.Wait(-1); }).detach();
    return true;
}

// The returned Process is the one started as pkexec, so a refused authorisation shows up in its
// exit code rather than as nullopt.
std::optional<Process> ShellRunAs(std::string_view program, const std::vector<std::string>& args) {
    // pkexec wants the program's full path.
    std::vector<std::string> argv{"pkexec", ProgramPath(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return Process::Spawn(argv);
}

bool WaitForProcessEnd(int pid, int milliseconds) {
    // kill treats 0 and negative ids as process groups, so they are turned away first.
    if (pid <= 0) {
        return false;
    }
    // Signal 0 only tests for existence. A failure with EPERM means that the process runs under
    // another user, so ESRCH alone counts as gone.
    auto gone = [pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; };
    if (gone()) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                     std::chrono::steady_clock::now())
            .count();
    };
    // A process descriptor becomes readable when the process ends, also for a process that is not our child.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        // Noted separately because a process that ended but was not reaped by its parent still
        // exists for kill, and gone would call it running.
        bool ended = false;
        for (;;) {
            const long wait = milliseconds < 0 ? -1 : std::max(0L, static_cast<long>(left()));
            pollfd fd{pidfd, POLLIN, 0};
            const int rc = ::poll(&fd, 1, static_cast<int>(std::min(wait, static_cast<long>(INT_MAX))));
            if (rc > 0) {
                ended = true;
                break;
            }
            if (rc == 0 || (rc < 0 && errno != EINTR)) {
                break;
            }
        }
        ::close(pidfd);
        return ended || gone();
    }
    // Reached when no descriptor could be opened; looks every 20 ms, and a negative limit never
    // consults the deadline.
    while (milliseconds < 0 || left() > 0) {
        if (gone()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return gone();
}

} // namespace platform
