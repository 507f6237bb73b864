/*
 * Hands the replacement of the running program over to a separate program, "renovex".
 * StartRestartProgram writes the process id, the program's path, the replacement's path and its
 * digest into a new temporary ini file, then starts "renovex" with that file's path as its
 * argument and returns without waiting for it. The overload without inputs takes them from the
 * running process.
 */
#include "update/RestartHandoff.h"

#include "app/Settings.h"
#include "app/SystemChecks.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/Text.h"

#include <string_view>

namespace update {
namespace {

constexpr std::u16string_view kSection = u"RestartSetting";

} // namespace

// The suffix goes on the end of the whole path, so the replacement lies beside the program:
// "/opt/lobby" gives "/opt/lobby_backup".
std::string ReplacementName(std::string_view program) {
    return std::string(program) + "_backup";
}

FinishedAction ActionOnUpdateFinished(bool restartNeeded, std::uint32_t lastError) {
    // An error outweighs a needed restart: with lastError 5 and restartNeeded true the answer is
    // Nothing.
    if (lastError != 0) {
        return FinishedAction::Nothing;
    }
    return restartNeeded ? FinishedAction::Restart : FinishedAction::ContinueLogin;
}

RestartHandoffInputs CurrentRestartInputs(std::string replacementDigest) {
    return {platform::TempFolder(), platform::ExecutablePath(), platform::CurrentProcessId(),
            std::move(replacementDigest)};
}

RestartHandoffResult StartRestartProgram(std::string replacementDigest) {
    return StartRestartProgram(CurrentRestartInputs(std::move(replacementDigest)));
}

RestartHandoffResult StartRestartProgram(const RestartHandoffInputs& inputs) {
    RestartHandoffResult result;
    // The folder is made first: a temporary file can only be created in a folder that exists.
    if (!app::FileExists(platform::Utf8ToWide(inputs.tempFolder))) {
        // The result is not needed here: without the folder, creating the temporary file below
        // fails and ends the hand-off.
        app::CreateDirectoryPath(platform::Utf8ToWide(inputs.tempFolder));
    }
    const std::optional<std::string> handoff = platform::CreateTempFile("TI", inputs.tempFolder);
    if (!handoff) {
        result.error = kErrRestartNotStarted;
        return result;
    }
    result.handoffFile = *handoff;

    const std::u16string file = platform::Utf8ToWide(*handoff);
    const std::u16string source = platform::Utf8ToWide(inputs.sourceFile);
    // All four values must be in the file before the start below, since the started program is
    // given nothing but the file's path.
    platform::WritePrivateProfileString(kSection, u"ProcessId",
                                        platform::Utf8ToWide(std::to_string(inputs.processId)), file);
    platform::WritePrivateProfileString(kSection, u"SourceFile", source, file);
    platform::WritePrivateProfileString(kSection, u"RenameFile",
                                        platform::Utf8ToWide(ReplacementName(inputs.sourceFile)), file);
    platform::WritePrivateProfileString(kSection, u"Sha256", platform::Utf8ToWide(inputs.replacementDigest),
                                        file);

    // The program path is quoted and the hand-off path is not: the restart program reads it that way.
    result.commandLine = "\"" + app::ModulePathNarrow("renovex") + "\" " + *handoff;
    result.process = platform::Process::SpawnCommandLine(result.commandLine);
    if (!result.process) {
        // handoffFile and commandLine stay filled in after a failed start, so the caller can still
        // tell which file was written and what was tried.
        result.error = kErrRestartNotStarted;
    }
    return result;
}

} // namespace update
