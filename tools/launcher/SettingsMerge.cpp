/*
 * Carries a player's own settings over into a fresh copy of the image's settings file. The
 * candidates are gathered first, from the parts app::KeptSettingsParts names and the keys present
 * in the player's file; each value is then compared with the image's earlier file and written only
 * when it differs. Of the three files, only the target is written.
 */
#include "tools/launcher/SettingsMerge.h"

#include "app/KeptSettings.h"
#include "app/Settings.h"
#include "platform/ProfileIni.h"
#include "platform/Text.h"

#include <map>
#include <optional>
#include <tuple>

namespace launcher {
namespace {

std::vector<std::u16string> SectionKeys(const std::u16string& file, std::u16string_view section) {
    app::CIniFile ini;
    ini.SetFile(file);
    std::map<std::u16string, std::u16string> entries;
    ini.ReadSection(section, entries);
    std::vector<std::u16string> keys;
    for (const auto& [key, value] : entries) {
        keys.push_back(key);
    }
    return keys;
}

} // namespace

std::vector<std::u16string> LanguageKeys(const std::string& settingsFile) {
    return SectionKeys(platform::Utf8ToWide(settingsFile), app::ini::kLanguage);
}

bool KeepPlayerSettings(const std::string& base, const std::string& mine, const std::string& out,
                        bool mainSettings, const std::vector<std::u16string>& languageKeys) {
    const std::u16string mineFile = platform::Utf8ToWide(mine);
    const std::u16string baseFile = platform::Utf8ToWide(base);
    std::vector<std::pair<std::u16string, std::u16string>> candidates;
    // The codes come from the player's file, not the new one, and are looked up only for the main
    // settings.
    const std::u16string codes =
        mainSettings
            ? platform::FindPrivateProfileString(u"game", u"code", mineFile).value_or(std::u16string())
            : std::u16string();
    for (const app::KeptPart& part : app::KeptSettingsParts(mainSettings, codes, languageKeys)) {
        // A part without a key stands for its whole section, or for just the version keys in it.
        if (!part.key.empty()) {
            candidates.emplace_back(part.section, part.key);
            continue;
        }
        for (const std::u16string& key : SectionKeys(mineFile, part.section)) {
            if (!part.versionKeysOnly || app::IsVersionKey(key)) {
                candidates.emplace_back(part.section, key);
            }
        }
    }

    app::CIniFile target;
    target.SetFile(platform::Utf8ToWide(out));
    for (const auto& [section, key] : candidates) {
        const std::optional<std::u16string> value =
            platform::FindPrivateProfileString(section, key, mineFile);
        // A blank value of the player's does not replace the image's.
        if (!value || platform::TrimBlanks(*value).empty()) {
            continue;
        }
        // With "en" in both base and mine, the image's new "de" stands; with "fr" in mine, "fr" is
        // written. A key absent from base gives nullopt, which differs from the value, so it
        // counts as the player's.
        if (!base.empty() && platform::FindPrivateProfileString(section, key, baseFile) == value) {
            continue; // as the image gave it: the image's new value stands
        }
        if (!target.WriteString(section, key, *value)) {
            return false;
        }
    }
    return true;
}

} // namespace launcher
