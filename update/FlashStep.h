#pragma once
// The Flash player's part of the main update, as the updater's host carries it out: the installed
// control's version number, and the install of a downloaded control file by `pluvane`.

#include "platform/Process.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace update {

// Decimal text read the usual way (platform::ParseDecimal): blanks, a sign, digits up to the first other
// character; 0 without digits; clamped to the 32-bit range.
std::int32_t DecimalValue(std::u16string_view text);

// GetFlashVersionText read as a number: major version * 10000, 0 without a usable control.
std::int32_t InstalledFlashVersion();

// `text` between double quotes, as the texts of a `pluvane` start carry each of their parts.
std::string Quoted(std::string_view text);

// How `pluvane` is started for a downloaded control file, in the shell's terms.
struct PluvaneLaunch {
    std::string verb;       // "runas" where elevation is asked for, else "open"
    std::string program;    // quoted ModulePath("pluvane")
    std::string parameters; // "\"--lobby\" \"<control file>\""
};
PluvaneLaunch BuildPluvaneLaunch(std::string_view controlPath);
// Starts it and waits for it without a time limit; a start that fails ends the wait at once, and
// neither the start's result nor the exit code is looked at.
void RunPluvane(const PluvaneLaunch& launch);

// Starts `program` with administrator rights, as the shell's "runas" verb does with its program and
// parameter texts: both are split as one command line would be. Does not wait.
std::optional<platform::Process> ShellRunAsTexts(std::string_view program, std::string_view parameters);

// Makes sure the system Flash folder exists (a failure is pluvane's to report), then has `pluvane`
// install and register the downloaded, verified control file and waits for it.
void InstallFlashControl(std::string_view controlPath);

} // namespace update
