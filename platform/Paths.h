#pragma once
// Paths as the program writes them ("res\\xml\\set.xml") and as the file system wants them.

#include <string>
#include <string_view>

namespace platform {

// The program's paths keep the "\\" separators of their settings; every "\\" becomes "/" here,
// at the file-system boundary.
std::string NativePath(std::string_view path);

// Full path of the running program file (from /proc/self/exe); empty when it cannot be had.
std::string ExecutablePath();

// Folder of the running program file with its trailing "/"; empty when the program path cannot be had.
std::string ExecutableFolder();

// Temporary folder: $TMPDIR when set and non-empty, else "/tmp".
std::string TempFolder();

// The user's folder for state that outlives a run (logs): $XDG_STATE_HOME when it is an absolute path,
// else $HOME/.local/state; with a trailing "/". Empty when neither can be had.
std::string UserStateFolder();

// The user's folder for data the user's programs keep (their own program copies): $XDG_DATA_HOME when it
// is an absolute path, else $HOME/.local/share; with a trailing "/". Empty when neither can be had.
std::string UserDataFolder();

} // namespace platform
