#include "update/FlashStep.h"

#include "app/Settings.h"
#include "app/SharedMem.h"
#include "app/SystemChecks.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "update/FlashCtrl.h"

#include <optional>
#include <vector>

namespace update {
namespace {

std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    quoted += text;
    quoted += '"';
    return quoted;
}

} // namespace

std::int32_t DecimalValue(std::u16string_view text) {
    return app::ParseDecimal(platform::WideToUtf8(text));
}

std::int32_t InstalledFlashVersion() {
    return app::ParseDecimal(CFlashCtrl().GetFlashVersionText());
}

PluvaneLaunch BuildPluvaneLaunch(std::string_view controlPath) {
    PluvaneLaunch launch;
    launch.verb = app::IsVistaOr7() ? "runas" : "open";
    launch.program = Quoted(app::ModulePathNarrow("pluvane"));
    launch.parameters = Quoted("--lobby") + " " + Quoted(controlPath);
    return launch;
}

void RunPluvane(const PluvaneLaunch& launch) {
    // The shell's program and parameter texts are split as a command line would be.
    std::vector<std::string> argv = platform::SplitCommandLine(launch.program + " " + launch.parameters);
    if (argv.empty()) {
        return;
    }
    std::optional<platform::Process> process;
    if (launch.verb == "runas") {
        const std::string program = argv.front();
        argv.erase(argv.begin());
        process = platform::ShellRunAs(program, argv);
    } else {
        process = platform::Process::Spawn(argv);
    }
    if (process) {
        process->Wait(-1);
    }
}

void InstallFlashControl(std::string_view controlPath) {
    const std::u16string flashFolder = platform::Utf8ToWide(FlashFolder());
    if (!app::FileExists(flashFolder)) {
        app::CreateDirectoryPath(flashFolder);
    }
    RunPluvane(BuildPluvaneLaunch(controlPath));
}

} // namespace update
