#pragma once
// The fixed English texts of the start-up: shown before the settings are validated and the login texts
// are loaded, so they cannot come from the description files.

#include <string>
#include <string_view>

namespace dialog::startup_text {

inline constexpr std::u16string_view kSharedMemExists = u"Already in Vestibar. (0x01)";
inline constexpr std::u16string_view kSharedEventExists = u"Already in Vestibar. (0x02)";
inline constexpr std::u16string_view kLcSharedMemExists = u"Already in Vestibar. (0x03)";
// A name of the three shared objects is held by another user of this computer: no copy of ours can hold
// a name made of this process's id, but the name cannot be taken back either. `code` as above.
inline std::u16string OtherUsersSharedName(std::u16string_view name, std::u16string_view code) {
    std::u16string text = u"Cannot start: the name ";
    text += name;
    text += u" is held by another user of this computer. (";
    text += code;
    text += u")";
    return text;
}
// The misspelling is the text users and support know.
inline constexpr std::u16string_view kInvalidSetXml = u"Invalid Settting! set.xml";
inline constexpr std::u16string_view kLoginXmlFailed = u"Failed To Load Xml";

// Socket library cannot be initialised (C107).
inline constexpr std::u16string_view kSocketsFailed =
    u"Error [C107]! Connection initialization failed! Please try again.";

// Results of the system.ini check: missing file (U101), default language (L210), [language] (L211),
// agent hosts (L212), agent port (L213).
inline constexpr std::u16string_view kNoSystemIni =
    u"Error [U101]! Please reinstall the program and try again.";
inline constexpr std::u16string_view kNoDefaultLanguage =
    u"Error [L210]! Please try again. If problem persist, contact customer support for help.";
inline constexpr std::u16string_view kNoLanguages =
    u"Error [L211]! Please try again. If problem persist, contact customer support for help.";
inline constexpr std::u16string_view kNoAgentHost =
    u"Error [L212]! Please try again. If problem persist, contact customer support for help.";
inline constexpr std::u16string_view kBadAgentPort =
    u"Error [L213]! Please try again. If problem persist, contact customer support for help.";

// An agent key file that is missing or malformed: the start of the text, followed by what is wrong
// with it (the same words the operators' check-install prints) and a full stop.
inline constexpr std::u16string_view kInvalidAgentKeys = u"Invalid Setting! agent.ini: ";

} // namespace dialog::startup_text
