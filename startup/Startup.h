#pragma once
// The start-up operation of `start`: the elevation check that may hand the run to an elevated copy,
// the run itself, and the shut-down of the agent socket after it.

#include "startup/AppController.h"
#include "startup/AppGlobals.h"
#include "startup/RunParts.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace startup {

// The three facts the elevation check asks for; the defaults are the real system checks.
struct ElevationChecks {
    std::function<bool()> isVistaOr7;
    std::function<bool()> canWriteProgramFolder;
    std::function<bool()> isAdministrator;
    static ElevationChecks System();
};

// How a relaunch is done; the defaults start the program elevated and end this process at once.
struct RelaunchHooks {
    std::function<void(std::string_view program)> runAs;
    std::function<void(std::uint32_t exitCode)> terminate;
    static RelaunchHooks System();
};

// Whether the program must run again elevated: on the two system versions that restrict program
// folders, when the folder is not writable and the user is no administrator.
bool NeedsElevatedRelaunch(const ElevationChecks& checks);

// Relaunches the program elevated and ends this process when NeedsElevatedRelaunch says so; true when
// it relaunched (only reachable with hooks that do not end the process).
bool RunElevationCheck(const ElevationChecks& checks, const RelaunchHooks& hooks);

// How long the shut-down waits for each agent socket thread.
inline constexpr int kSocketThreadWaitMs = 3000;

// The elevation check, the run and the socket shut-down, in that order. Returns how the run ended.
RunEnd RunStartup(AppGlobals& globals, RunFactory& factory, const ElevationChecks& checks,
                  const RelaunchHooks& hooks);

} // namespace startup
