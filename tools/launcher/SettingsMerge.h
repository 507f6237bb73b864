#pragma once
// The values of a settings file that stay the player's when the program image brings a new one: the
// values the live update's settings refresh keeps (the language, the accepted agreement, the installed
// versions, the game version keys), unless the player's copy holds them as the image gave them before.

#include <string>
#include <vector>

namespace launcher {

// Writes into `out` (a copy of the image's new file) the kept values of `mine` (the player's file) that
// differ from `base` (the image's file as the copy got it last; empty when unknown, then every kept value
// counts as the player's). `mainSettings` selects the main file's rules; a sub-lobby file keeps [hall] and
// the sections named by `languageKeys`. False when `out` cannot be written.
bool KeepPlayerSettings(const std::string& base, const std::string& mine, const std::string& out,
                        bool mainSettings, const std::vector<std::u16string>& languageKeys);

// The keys of the file's [language] section.
std::vector<std::u16string> LanguageKeys(const std::string& settingsFile);

} // namespace launcher
