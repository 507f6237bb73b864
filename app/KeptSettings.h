#pragma once
// Which values of a system.ini stay the player's when a new file replaces it: the live update's settings
// refresh and the player's copy of a new program image keep the same ones, each with its own test of
// whether a value is still worth keeping.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct KeptPart {
    std::u16string section;
    std::u16string key;   // one value the player chose; empty: the section's entries
    bool versionKeysOnly; // of the section's entries only the version keys
};

// In this order: for the main file (`mainSettings`) the chosen language, the accepted agreement, the
// whole [hall] and the version keys of each section `gameCodes` names (the comma list of [game] code);
// for a sub-lobby's file the whole [hall] and the whole of each of `languageSections`.
std::vector<KeptPart> KeptSettingsParts(bool mainSettings, std::u16string_view gameCodes,
                                        std::span<const std::u16string> languageSections);

// A game's version key: one that holds "_ver" or "_VER".
bool IsVersionKey(std::u16string_view key);

} // namespace app
