#pragma once
// The client's side of a restart after the main update replaced its own program file: the hand-off
// file for the restart program `renovex` and the start of that program. The client then closes without
// waiting; `renovex` waits for it to end, puts the new program file in place and starts it again.

#include "platform/Process.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace update {

// The file into which the main update downloads the new copy of the program file `program` (a path
// or a bare file name, exactly as the file is named) and which the restart program puts in its place.
std::string ReplacementName(std::string_view program);

// Error code shown (as "L214") when the restart program cannot be started.
inline constexpr std::uint32_t kErrRestartNotStarted = 120120;

// What the login dialog does on the update's finished notification.
enum class FinishedAction {
    Nothing,       // the update failed; its error notification already told the player
    ContinueLogin, // nothing was replaced that needs a restart
    Restart,       // hand off to the restart program, then close
};
FinishedAction ActionOnUpdateFinished(bool restartNeeded, std::uint32_t lastError);

struct RestartHandoffInputs {
    std::string tempFolder; // where the hand-off file goes; created when missing
    std::string sourceFile; // the running program file
    int processId = 0;
    // The SHA-256 (lower-case hexadecimal) the update checked the new program file against; the restart
    // program checks it once more just before it puts the file in place.
    std::string replacementDigest;
};
// The running program's values: the temporary folder, the executable's path, the process id and
// `replacementDigest`.
RestartHandoffInputs CurrentRestartInputs(std::string replacementDigest = {});

struct RestartHandoffResult {
    std::uint32_t error = 0;                  // 0, or kErrRestartNotStarted
    std::string handoffFile;                  // empty when it could not be created
    std::string commandLine;                  // empty when no hand-off file could be created
    std::optional<platform::Process> process; // the started restart program; the client does not wait
};

// Writes the hand-off file ([RestartSetting] ProcessId, SourceFile, RenameFile, Sha256) and starts
// ModulePath("renovex") with it. Failed profile writes are not looked at: the restart program finds
// the key missing.
RestartHandoffResult StartRestartProgram(const RestartHandoffInputs& inputs);
RestartHandoffResult StartRestartProgram(std::string replacementDigest);

} // namespace update
