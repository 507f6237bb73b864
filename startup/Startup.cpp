#include "startup/Startup.h"

#include "app/Settings.h"
#include "app/SystemChecks.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"

#include <string>

namespace startup {

ElevationChecks ElevationChecks::System() {
    return ElevationChecks{
        .isVistaOr7 = [] { return app::IsVistaOr7(); },
        .canWriteProgramFolder = [] { return app::CanWriteProgramFolder(); },
        .isAdministrator =
            [] {
                return app::IsInBuiltinGroup(static_cast<std::uint32_t>(platform::BuiltinGroup::Administrators));
            },
    };
}

RelaunchHooks RelaunchHooks::System() {
    return RelaunchHooks{
        // The elevated copy is neither waited for nor watched, and a refused prompt is not looked at.
        .runAs = [](std::string_view program) { (void)platform::ShellRunAs(program, {}); },
        .terminate = [](std::uint32_t exitCode) { platform::TerminateCurrentProcess(exitCode); },
    };
}

bool NeedsElevatedRelaunch(const ElevationChecks& checks) {
    // The system version goes first so that other systems never create the folder's test file.
    return checks.isVistaOr7() && !checks.canWriteProgramFolder() && !checks.isAdministrator();
}

bool RunElevationCheck(const ElevationChecks& checks, const RelaunchHooks& hooks) {
    if (!NeedsElevatedRelaunch(checks)) {
        return false;
    }
    hooks.runAs(app::ModulePathNarrow("start"));
    // The code a running process reports for itself, as the elevated copy takes over.
    hooks.terminate(platform::kStillActive);
    return true;
}

RunEnd RunStartup(AppGlobals& globals, RunFactory& factory, const ElevationChecks& checks,
                  const RelaunchHooks& hooks) {
    if (RunElevationCheck(checks, hooks)) {
        return RunEnd::NotRun;
    }
    RunEnd ended = RunEnd::NotRun;
    {
        CAppController controller(globals, factory);
        controller.Run();
        if (globals.agentSocket) {
            globals.agentSocket->Close();
            globals.agentSocket->WaitForThreads(kSocketThreadWaitMs);
        }
        ended = controller.Ended();
    }
    return ended;
}

} // namespace startup
