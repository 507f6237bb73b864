#pragma once
// The names of the updater's temporary files, and their removal once the process that made them has
// ended: a partial download or a settings file being merged in the folder it goes to, an archive being
// unpacked, a downloaded version file in the temporary folder. Each name carries the id of the process
// that made it, so a later update can tell a file still in use from one left by a crash.

#include <string>
#include <string_view>

namespace update {

// The folder below the program folder where downloads that may be continued are kept, each under its
// signed digest ("<digest>.part").
inline constexpr const char* kPartialFolder = ".partial";

// Removes the partial files of the installation in `programFolder` (an update that ended without error
// needs none of them any more).
void RemovePartials(const std::string& programFolder);

// "<folder>/.<kind>-<pid>-<n>.tmp", unique in this process.
std::string PrivateTempName(const std::string& folder, std::string_view kind);
// The prefix of this process's downloaded version files in the temporary folder: "VER<pid>-".
std::string VersionTempPrefix();

// Removes, below `programFolder` (without following symbolic links) and in the temporary folder, every
// such file or folder whose process no longer runs. Returns how many were removed.
int RemoveLeftovers(const std::string& programFolder);

// Tests only: when the environment's VESTIBAR_UPDATE_HOLD is "<point>:<marker file>", creates the marker
// file and waits for ever at that point, so that a test can end the process there.
void HoldPoint(std::string_view point);

} // namespace update
