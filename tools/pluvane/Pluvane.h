#pragma once
// The Flash registration helper: installs a downloaded Flash control file into the system's Flash
// folder and registers it. "--lobby" (what the client passes) installs unconditionally; "--setup" first
// compares the file's own version with the installed control.

#include "app/Logger.h"

#include <span>
#include <string>
#include <string_view>

namespace pluvane {

// What the helper needs from its surroundings besides the trace log.
class IPluvaneHost {
public:
    virtual ~IPluvaneHost() = default;
    virtual void ShowMessage(std::string_view text) = 0;
    // Starts `program` with administrator rights and the shell's parameter text; does not wait.
    virtual void RunAs(std::string_view program, std::string_view parameters) = 0;
};

enum class Outcome {
    InvalidParameters,
    Relaunched, // the elevated copy does the work; this process ends with the still-active code
    UnknownSwitch,
    VersionUnreadable,
    FolderNotCreated,
    AlreadyCurrent, // "--setup" found the installed control new enough: the file was only deleted
    Installed,      // copied and registered as far as that went; the file was deleted
};
int ExitCode(Outcome outcome);

// Runs the helper on its arguments (those after the program name).
Outcome Run(std::span<const std::string> args, app::CLogger& logger, IPluvaneHost& host);

// Membership of the current user in the local group of that name ("Administrators", "Users", "Guests",
// "Power Users", without regard to case); false for other names and when the groups cannot be read.
bool IsUserInLocalGroup(std::string_view name);

} // namespace pluvane
