#pragma once
// The work behind the sub-commands of vestibar-admin, kept apart from the command line so that it can
// be tested directly: scrambling description files and checking an installation folder.

#include <ostream>
#include <string_view>

namespace admin {

// Reads `in`, scrambles or unscrambles it (the same operation) and writes `out`; false with a
// message on `err` when a file cannot be read or written.
bool ScrambleFile(std::string_view in, std::string_view out, std::ostream& err);

// Runs the start-up checks of `start` on the installation in `folder` and prints one finding per
// check, then whether the installation would start. True only when it would.
bool CheckInstall(std::string_view folder, std::ostream& out);

} // namespace admin
