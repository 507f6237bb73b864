#pragma once
// The player's language: the ids, codes and web parameters of system.ini, the process-wide current
// language, the data of the language list, and the readers of the looks (colours, fonts, pictures, texts)
// that the description files give the controls. No widgets here: the controls apply these plain values.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xml {
class CXMLDoc;
}

namespace ui {

// The placeholder that element paths of the login description files hold in place of the language code.
inline constexpr std::u16string_view kLanguagePlaceholder = u"%Language%";
// The one language code the client knows by itself: the bold flags of the login labels live under it.
inline constexpr std::u16string_view kBoldFlagLanguage = u"chs";

// --- the process-wide current language (read by the updater thread as well) ---------------------------

std::int32_t CurrentLanguageId();
std::u16string CurrentLanguageCode();
void SetCurrentLanguage(std::int32_t id, std::u16string_view code);
void SetCurrentLanguageId(std::int32_t id);
void SetCurrentLanguageCode(std::u16string_view code);

// --- system.ini ------------------------------------------------------------------------------------------

// [language] id of system.ini, empty when absent; stores what it read as the current code.
std::u16string GetLanguageCode(std::int32_t id);

// `path` with every placeholder replaced by GetLanguageCode(id) when id > 0, unchanged otherwise. An id
// without a code leaves an empty step ("root//login"), which the path dialect reads as a search of
// every language subtree; an unchanged placeholder matches nothing.
std::u16string LocalizePath(std::u16string_view path, std::int32_t id);

// `path` with every placeholder replaced by `code`: the lobby window's looks take the current code.
std::u16string SubstituteLanguage(std::u16string_view path, std::u16string_view code);

// The lobby description files of a language, relative to the program folder.
std::u16string LobbyTextFile(std::u16string_view code);
std::u16string LobbyAttributionFile(std::u16string_view code);

// Key read as a decimal number the way the settings keys are (leading blanks, a sign, digits up to the
// first other character; no digits give 0).
std::int32_t ParseLanguageId(std::u16string_view key);

// One entry of [language]: the id as ParseLanguageId reads the key, and the code with blanks removed.
struct LanguageEntry {
    std::int32_t id;
    std::u16string code;
};
// Every entry of [language] in file order, an id given twice included.
std::vector<LanguageEntry> ReadLanguageEntries();

// The "nlanguage=" values of the web requests, by language id (bytes in the system code page).
using LanguageParamMap = std::map<std::int32_t, std::string>;
// Every entry of [languageparam]; an id given twice keeps its first value.
LanguageParamMap BuildLanguageParamMap();
// The entry for `id`; else the one with the smallest id; else empty.
std::string GetLanguageParam(const LanguageParamMap& params, std::int32_t id);

// --- the language list ------------------------------------------------------------------------------------

struct LanguageInfo {
    std::u16string code;
    std::u16string name; // display name, never empty in a built list
};
// By id, ascending: the order the language control shows.
using LanguageList = std::map<std::int32_t, LanguageInfo>;

// The entries of [language] in file order whose display name (root/lang/login_<code> in the login texts)
// is not empty; an id given twice keeps its first listed entry.
LanguageList BuildLanguageList(xml::CXMLDoc& loginText);

struct LanguageItem {
    std::int32_t id;
    std::u16string name;
    friend bool operator==(const LanguageItem&, const LanguageItem&) = default;
};
// What the language control shows: one item per entry in ascending id order, and the position of the item
// whose id is `selectedId` (none when no item has it).
struct LanguageChoices {
    std::vector<LanguageItem> items;
    std::optional<std::size_t> selected;
};
// Nothing for an empty list: the control then keeps what it shows.
std::optional<LanguageChoices> MakeLanguageChoices(const LanguageList& list, std::int32_t selectedId);

// The language at start: [defaultlang] lang (0 is rewritten as 3 in the file and used as 3); when that id
// has no code, the list's first entry. Stores the result as the current language and returns its id.
std::int32_t SelectInitialLanguage(const LanguageList& list);

// Sets the current id and remembers it as [defaultlang] lang; false when the file cannot be written.
bool SaveLanguage(std::int32_t id);

// --- looks ------------------------------------------------------------------------------------------------
// Every reader takes a finished element path (already localised) and follows the documents' rule that an
// attribute missing on an element comes from its nearest ancestor that has it. Missing values read as
// empty text, colour 0 (black), size 0 and not bold.

// Windows colour value: red in the lowest byte, then green, then blue.
using Colour = std::uint32_t;

// A label, button, check box or list: text colour, background, face and size in points.
struct TextLook {
    Colour textColour = 0;
    Colour backColour = 0;
    std::u16string face;
    std::int32_t pointSize = 0;
    friend bool operator==(const TextLook&, const TextLook&) = default;
};
TextLook ReadTextLook(xml::CXMLDoc& doc, std::u16string_view path);

// An edit box keeps its own font and takes only the face and the height (logical units, as written).
struct EditLook {
    std::u16string face;
    std::int32_t height = 0;
    friend bool operator==(const EditLook&, const EditLook&) = default;
};
EditLook ReadEditLook(xml::CXMLDoc& doc, std::u16string_view path);

// The language list's font is the face at the label size + 5, with the label colours.
struct ListLook {
    std::u16string face;
    std::int32_t height = 0;
    Colour textColour = 0;
    Colour backColour = 0;
    friend bool operator==(const ListLook&, const ListLook&) = default;
};
ListLook ReadListLook(xml::CXMLDoc& doc, std::u16string_view path);

// The element of a login label's bold flag, always in the chs subtree whatever language is current:
// root/chs/login/<label>.
std::u16string BoldFlagPath(std::u16string_view label);
bool ReadBold(xml::CXMLDoc& doc, std::u16string_view path);

// Background of a control, or of a dialog on the dialog's own element.
Colour ReadBackColour(xml::CXMLDoc& doc, std::u16string_view path);
// Background of a web-page dialog around its browser area.
Colour ReadFrameColour(xml::CXMLDoc& doc, std::u16string_view path);
// Picture file as written, relative to the program folder.
std::u16string ReadPicture(xml::CXMLDoc& doc, std::u16string_view path);
// The text to show.
std::u16string ReadContent(xml::CXMLDoc& doc, std::u16string_view path);

// Font weights of the labels.
inline constexpr std::int32_t kWeightNormal = 400;
inline constexpr std::int32_t kWeightBold = 700;
inline constexpr std::int32_t LabelWeight(bool bold) {
    return bold ? kWeightBold : kWeightNormal;
}

// a * b / c rounded half away from zero, in 64 bits; -1 when c is 0 or the result leaves 32 bits.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);
// Font height in logical units for a size in points on a screen of `pixelsPerInch` vertically (negative:
// a character height, not a cell height).
std::int32_t FontHeightFromPoints(std::int32_t points, std::int32_t pixelsPerInch);

} // namespace ui
