#pragma once
// Starting programs from a Windows-style command line, waiting for them and reading their exit code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a command line by the rules of CommandLineToArgvW: blanks and tabs separate arguments;
// double quotes group; 2n backslashes before a quote give n backslashes and the quote toggles quoting;
// 2n+1 backslashes before a quote give n backslashes and a literal quote; other backslashes are
// literal; "" inside quotes gives a literal quote and ends the quoted part. The first argument (the
// program name) follows the simpler rule of that function: when it starts with a quote it runs to the
// next quote, else to the next blank or tab; every other character in it, backslashes and quotes
// included, is literal. An empty line gives no arguments (the program never splits its own line).
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The exit code reported for a process that is still running (STILL_ACTIVE).
inline constexpr std::uint32_t kStillActive = 259;

class Process {
public:
    Process() = default;
    ~Process() = default; // does not kill or wait; the child is reaped by Wait or left to run
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts argv[0] (a path; no search of PATH unless it holds no "/") with the arguments, no shell,
    // in `workingFolder` when not empty, holding no descriptor of this process but standard input, output
    // and error. nullopt and `error` (errno) on failure.
    static std::optional<Process> Spawn(const std::vector<std::string>& argv,
                                        std::string_view workingFolder = {}, int* error = nullptr);
    // Splits `commandLine` with SplitCommandLine and spawns it.
    static std::optional<Process> SpawnCommandLine(std::string_view commandLine,
                                                   std::string_view workingFolder = {}, int* error = nullptr);

    int Pid() const { return pid_; }
    // Waits up to `milliseconds` (negative: no limit); true when the process has ended.
    bool Wait(int milliseconds);
    // The exit code: kStillActive while running; the exit status; 128 + signal number when killed.
    std::uint32_t ExitCode();
    bool Kill();

private:
    int pid_ = -1;
    bool ended_ = false;
    std::uint32_t exitCode_ = kStillActive;
};

int CurrentProcessId();

// Waits up to `milliseconds` (negative: no limit) for the process `pid`, which need not be a child of
// ours, to end; true when no process of that id runs any more.
bool WaitForProcessEnd(int pid, int milliseconds);

// Ends the calling process at once with `exitCode`, without running destructors.
[[noreturn]] void TerminateCurrentProcess(std::uint32_t exitCode);

// Replaces the calling process by the program `argv[0]` (a path) with the arguments, in `workingFolder`
// when not empty, keeping the environment; returns only on failure, with the system's error number.
int ReplaceProcess(const std::vector<std::string>& argv, std::string_view workingFolder = {});

// Opens a web address (IsWebAddress: http or https only) with the desktop's handler (xdg-open, one
// argument, never a shell); false for anything else, or when the opener cannot be started.
bool ShellOpen(std::string_view target);
// Starts a program with administrator rights (pkexec); nullopt when it cannot be started.
std::optional<Process> ShellRunAs(std::string_view program, const std::vector<std::string>& args);

} // namespace platform
