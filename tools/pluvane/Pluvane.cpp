/*
 * Puts a Flash control file into the Flash folder and registers it there. Run checks the argument
 * count, hands the work to a copy with more rights where the account needs it, and otherwise turns
 * the switch into a call of Install. Install compares versions if asked, copies, registers and
 * deletes the file it was given. Each path ends in an Outcome, which ExitCode turns into the
 * process's exit code.
 */
#include "tools/pluvane/Pluvane.h"

#include "app/Settings.h"
#include "app/SystemChecks.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"
#include "update/FlashCtrl.h"
#include "update/FlashStep.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace pluvane {
namespace {

// Both separators end a folder: the client passes file-system paths, older callers "\\" ones.
std::string FileNameOf(const std::string& path) {
    // Takes what follows the last separator of either kind, so "dl\a.ocx" and "/tmp/a.ocx" both
    // give "a.ocx"; a path with no separator is returned whole.
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Compares the files themselves, not the spelling of the paths, so a link or a relative path to
// the same file counts as equal. A failed comparison gives false instead of throwing, as when
// neither file exists.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(platform::NativePath(a), platform::NativePath(b), error);
}

Outcome Install(const std::string& file, bool versionTest, app::CLogger& logger) {
    const std::string folder = update::FlashFolder();
    const std::string destination = platform::NativePath(folder + FileNameOf(file));
    bool install = true;
    if (versionTest) {
        // Read before anything is changed: a file without a readable version is left where it is,
        // and so is the installed control.
        const std::optional<std::int64_t> fileVersion = update::ReadControlFileVersionNumber(file);
        if (!fileVersion) {
            logger.Log("GetFileVersionInfo fail");
            logger.Log("%s", file.c_str());
            return Outcome::VersionUnreadable;
        }
        // Strictly newer is required. With 5 installed, a file of version 6 is installed, while
        // one of version 5 is not and ends as AlreadyCurrent.
        install = update::InstalledFlashVersion() < *fileVersion;
    }
    if (install) {
        const std::u16string wideFolder = platform::Utf8ToWide(folder);
        if (!app::FileExists(wideFolder) && !app::CreateDirectoryPath(wideFolder)) {
            logger.Log("CreateDirectoryPath fail");
            return Outcome::FolderNotCreated;
        }
        // A file that already is the installed one is registered again, not copied onto itself and lost.
        if (SameFile(file, destination)) {
            // Returning here skips the RemoveFile below, which would delete the installed control
            // itself.
            update::CFlashCtrl().RegisterControl(destination);
            return Outcome::Installed;
        }
        if (const std::optional<std::string> bytes = platform::ReadWholeFile(file)) {
            platform::WriteWholeFile(destination, *bytes);
        }
        update::CFlashCtrl().RegisterControl(destination);
    }
    // Reached after an install and after a version test that found nothing to do, so the given
    // file is gone in both cases.
    platform::RemoveFile(file);
    return install ? Outcome::Installed : Outcome::AlreadyCurrent;
}

} // namespace

int ExitCode(Outcome outcome) {
    switch (outcome) {
    case Outcome::Installed:
    case Outcome::AlreadyCurrent:
        return 0;
    case Outcome::InvalidParameters:
    case Outcome::UnknownSwitch:
        return 2;
    case Outcome::Relaunched:
        // This value is above 255, so main ends the process through TerminateCurrentProcess
        // instead of returning it like the others.
        return static_cast<int>(platform::kStillActive);
    case Outcome::VersionUnreadable:
    case Outcome::FolderNotCreated:
        return 1;
    }
    return 1;
}

bool IsUserInLocalGroup(std::string_view name) {
    const struct {
        std::u16string_view name;
        platform::BuiltinGroup group;
    } groups[] = {{u"administrators", platform::BuiltinGroup::Administrators},
                  {u"users", platform::BuiltinGroup::Users},
                  {u"guests", platform::BuiltinGroup::Guests},
                  {u"power users", platform::BuiltinGroup::PowerUsers}};
    // The table's names are in lower case, so the given name is folded before comparing: "Power
    // Users" matches u"power users". A new entry must be written in folded form too.
    const std::u16string folded = platform::FoldCase(platform::Utf8ToWide(name));
    for (const auto& group : groups) {
        if (folded == group.name) {
            return platform::Groups().IsMember(group.group).value_or(false);
        }
    }
    return false;
}

Outcome Run(std::span<const std::string> args, app::CLogger& logger, IPluvaneHost& host) {
    if (args.size() != 2) {
        host.ShowMessage("Parameter is invalid!");
        return Outcome::InvalidParameters;
    }
    const std::string& type = args[0];
    const std::string& file = args[1];
    logger.Log("%s", type.c_str());
    logger.Log("%s", file.c_str());

    // The switch has not been checked yet at this point, so an unknown one is also handed on, and
    // the new copy is the one to reject it.
    if (!app::IsVistaOr7() && !app::IsInBuiltinGroup(544) &&
        (IsUserInLocalGroup("Users") || IsUserInLocalGroup("Guests"))) {
        using update::Quoted;
        // Each argument is quoted separately because the new copy again insists on exactly two; a
        // file path with a space would otherwise arrive as three.
        host.RunAs(Quoted(app::ModulePathNarrow("pluvane")), Quoted(type) + " " + Quoted(file));
        return Outcome::Relaunched;
    }
    if (type == "--lobby") {
        return Install(file, false, logger);
    }
    if (type == "--setup") {
        return Install(file, true, logger);
    }
    logger.Log("%s type is unknow", type.c_str());
    return Outcome::UnknownSwitch;
}

} // namespace pluvane
