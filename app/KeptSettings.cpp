#include "app/KeptSettings.h"

#include "app/Settings.h"
#include "platform/Text.h"

namespace app {
std::vector<KeptPart> KeptSettingsParts(bool mainSettings, std::u16string_view gameCodes,
                                        std::span<const std::u16string> languageSections) {
    std::vector<KeptPart> parts;
    if (mainSettings) {
        parts.push_back({std::u16string(ini::kDefaultLang), std::u16string(ini::kLang), false});
        parts.push_back({std::u16string(ini::kAgreement), std::u16string(ini::kAccept), false});
    }
    parts.push_back({u"hall", {}, false});
    if (mainSettings) {
        std::size_t start = 0;
        while (start <= gameCodes.size()) {
            const std::size_t end = std::min(gameCodes.find(u',', start), gameCodes.size());
            std::u16string name = platform::TrimBlanks(gameCodes.substr(start, end - start));
            if (!name.empty()) {
                parts.push_back({std::move(name), {}, true});
            }
            start = end + 1;
        }
    } else {
        for (const std::u16string& section : languageSections) {
            parts.push_back({section, {}, false});
        }
    }
    return parts;
}

bool IsVersionKey(std::u16string_view key) {
    return key.find(u"_ver") != std::u16string_view::npos || key.find(u"_VER") != std::u16string_view::npos;
}

} // namespace app
