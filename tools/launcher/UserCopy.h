#pragma once
// The player's own copy of the installation, made from the package's read-only program image and kept in
// step with it: made whole or not at all on the first run, and after a package upgrade given the image's
// new and changed files while what the player and the live update changed in the copy stays.

#include <string>
#include <vector>

namespace launcher {

struct ImageSource {
    std::string imageFolder;    // the program image: the programs and data, with their file list
    std::string settingsFolder; // where the installation's system.ini and agent.ini are kept
};

struct PreparedCopy {
    enum class Step { Unchanged, Made, Refreshed };
    bool ok = false;
    std::string folder;  // the copy, the program folder the client runs in
    std::string problem; // in words, when not ok
    Step step = Step::Unchanged;
    std::vector<std::string> taken;  // files the image gave the copy this time
    std::vector<std::string> kept;   // files the image changed that the copy keeps as they are
    std::vector<std::string> merged; // settings files given the image's new file with the player's values
};

// The settings files an installation's operator keeps apart from the programs.
inline constexpr const char* kSettingsFiles[] = {"system.ini", "agent.ini"};

// Makes or refreshes "<dataFolder>/vestibar" from the image. Two programs doing it at once take turns;
// the copy is never left half made, and a failure never removes what the copy held.
PreparedCopy PrepareUserCopy(const ImageSource& source, const std::string& dataFolder);

} // namespace launcher
