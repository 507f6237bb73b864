/*
 * Reads the installed Flash version as a number and has the separate program `pluvane` install a
 * new control. The launch is first built as quoted texts, then split again into arguments when it
 * is started. No result of the install comes back; InstalledFlashVersion can be asked afterwards.
 */
#include "update/FlashStep.h"

#include "app/Settings.h"
#include "app/SystemChecks.h"
#include "platform/FileSystem.h"
#include "platform/Parse.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "update/FlashCtrl.h"

#include <optional>
#include <vector>

namespace update {

// Quotes inside the text are not escaped, so it must not contain any.
std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    quoted += text;
    quoted += '"';
    return quoted;
}

std::int32_t DecimalValue(std::u16string_view text) {
    return platform::ParseDecimal(platform::WideToUtf8(text));
}

std::int32_t InstalledFlashVersion() {
    // The text "0000" of a missing control parses to 0, which is below the number of any real
    // major version.
    return platform::ParseDecimal(CFlashCtrl().GetFlashVersionText());
}

PluvaneLaunch BuildPluvaneLaunch(std::string_view controlPath) {
    PluvaneLaunch launch;
    launch.verb = app::IsVistaOr7() ? "runas" : "open";
    launch.program = Quoted(app::ModulePathNarrow("pluvane"));
    launch.parameters = Quoted("--lobby") + " " + Quoted(controlPath);
    return launch;
}

std::optional<platform::Process> ShellRunAsTexts(std::string_view program, std::string_view parameters) {
    std::vector<std::string> argv =
        platform::SplitCommandLine(std::string(program) + " " + std::string(parameters));
    if (argv.empty()) {
        return std::nullopt;
    }
    // The first piece is the program and the others are its arguments. Without the quotes from
    // BuildPluvaneLaunch, a path with blanks would break into several pieces.
    const std::string path = argv.front();
    argv.erase(argv.begin());
    return platform::ShellRunAs(path, argv);
}

void RunPluvane(const PluvaneLaunch& launch) {
    // The shell's program and parameter texts are split as a command line would be.
    std::optional<platform::Process> process =
        launch.verb == "runas"
            ? ShellRunAsTexts(launch.program, launch.parameters)
            : platform::Process::SpawnCommandLine(launch.program + " " + launch.parameters);
    if (process) {
        // -1 waits without limit, so the calling thread is held until pluvane ends.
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
