/*
 * Keeps the process-wide current language behind a mutex, reads the languages and their parameters
 * from system.ini, and reads text looks from XML documents. BuildLanguageList joins the ini
 * entries with the names in the login text; from that list SelectInitialLanguage picks and sets
 * the starting language and MakeLanguageChoices makes the items to offer, while SaveLanguage
 * records a choice. The path helpers put a language code into file names, and some of them change
 * the current code on the way.
 */
#include "ui/Language.h"

#include "app/Settings.h"
#include "platform/Parse.h"
#include "platform/Text.h"
#include "xml/XmlDoc.h"

#include <limits>
#include <mutex>

namespace ui {

namespace {

// The lock guards both fields. Only SetCurrentLanguage changes them together; the single setters
// leave the other one as it was.
struct CurrentLanguage {
    std::mutex lock;
    std::int32_t id = 0;
    std::u16string code;
};

CurrentLanguage& Current() {
    static CurrentLanguage current;
    return current;
}

// Walks a section of system.ini in file order with each key read as a language id and each value
// trimmed, since a section entry arrives as written ("1 = en-us").
template <typename Visit> void ForEachEntry(std::u16string_view section, Visit visit) {
    app::CIniFile ini;
    ini.SetFile(app::SystemIni::Path());
    std::u16string key;
    std::u16string value;
    // The section is named on the first call only; the calls in the loop pass an empty one to
    // carry on from there.
    bool more = ini.NextKeyValue(section, key, value);
    while (more) {
        ini.TrimValue(value);
        // The view points into `value`, which the next read overwrites, so a visitor has to copy
        // what it keeps.
        visit(ParseLanguageId(key), std::u16string_view(value));
        more = ini.NextKeyValue({}, key, value);
    }
}

std::u16string Joined(std::u16string_view a, std::u16string_view b) {
    std::u16string joined;
    joined.reserve(a.size() + b.size());
    joined += a;
    joined += b;
    return joined;
}

} // namespace

std::int32_t CurrentLanguageId() {
    CurrentLanguage& current = Current();
    const std::lock_guard guard(current.lock);
    return current.id;
}

std::u16string CurrentLanguageCode() {
    CurrentLanguage& current = Current();
    const std::lock_guard guard(current.lock);
    return current.code;
}

void SetCurrentLanguage(std::int32_t id, std::u16string_view code) {
    CurrentLanguage& current = Current();
    const std::lock_guard guard(current.lock);
    current.id = id;
    current.code.assign(code);
}

void SetCurrentLanguageId(std::int32_t id) {
    CurrentLanguage& current = Current();
    const std::lock_guard guard(current.lock);
    current.id = id;
}

void SetCurrentLanguageCode(std::u16string_view code) {
    CurrentLanguage& current = Current();
    const std::lock_guard guard(current.lock);
    current.code.assign(code);
}

std::u16string GetLanguageCode(std::int32_t id) {
    std::u16string code = app::SystemIni::LanguageCode(id);
    // More than a lookup: the code becomes the current one, while the current id stays.
    // LocalizePath has the same effect through this call.
    SetCurrentLanguageCode(code);
    return code;
}

std::u16string LocalizePath(std::u16string_view path, std::int32_t id) {
    // Without a positive id the path keeps its placeholders and the current code is not touched.
    if (id <= 0) {
        return std::u16string(path);
    }
    return SubstituteLanguage(path, GetLanguageCode(id));
}

std::u16string SubstituteLanguage(std::u16string_view path, std::u16string_view code) {
    std::u16string localized(path);
    std::size_t at = localized.find(kLanguagePlaceholder);
    while (at != std::u16string::npos) {
        localized.replace(at, kLanguagePlaceholder.size(), code);
        // The search resumes behind the inserted code, so a code that itself held the placeholder
        // could not cause an endless loop. A five-letter code put in at 4 continues at 9. An empty
        // code simply removes the placeholders.
        at = localized.find(kLanguagePlaceholder, at + code.size());
    }
    return localized;
}

// For "en-us" this gives res\xml\lobby_text_en-us.xml.
std::u16string LobbyTextFile(std::u16string_view code) {
    return Joined(Joined(u"res\\xml\\lobby_text_", code), u".xml");
}

std::u16string LobbyAttributionFile(std::u16string_view code) {
    return Joined(Joined(u"res\\xml\\lobby_attribution_", code), u".xml");
}

std::int32_t ParseLanguageId(std::u16string_view key) {
    return platform::ParseDecimal(platform::WideToUtf8(key));
}

std::vector<LanguageEntry> ReadLanguageEntries() {
    std::vector<LanguageEntry> entries;
    ForEachEntry(app::ini::kLanguage, [&](std::int32_t id, std::u16string_view code) {
        entries.push_back(LanguageEntry{id, std::u16string(code)});
    });
    return entries;
}

LanguageParamMap BuildLanguageParamMap() {
    LanguageParamMap params;
    ForEachEntry(app::ini::kLanguageParam, [&](std::int32_t id, std::u16string_view value) {
        // emplace does not overwrite, so the first line for an id stays.
        params.emplace(id, platform::WideToUtf8(value));
    });
    return params;
}

std::string GetLanguageParam(const LanguageParamMap& params, std::int32_t id) {
    if (const auto found = params.find(id); found != params.end()) {
        return found->second;
    }
    // An unknown id takes the map's first value; only an empty map gives an empty string.
    if (!params.empty()) {
        return params.begin()->second;
    }
    return {};
}

LanguageList BuildLanguageList(xml::CXMLDoc& loginText) {
    LanguageList list;
    for (LanguageEntry& entry : ReadLanguageEntries()) {
        std::u16string name = loginText.GetAttribute(Joined(u"root/lang/login_", entry.code), u"content");
        // A language without a name in the login text is left out of the list. The code is moved
        // only now, after the lookup has used it.
        if (!name.empty()) {
            list.emplace(entry.id, LanguageInfo{std::move(entry.code), std::move(name)});
        }
    }
    return list;
}

std::optional<LanguageChoices> MakeLanguageChoices(const LanguageList& list, std::int32_t selectedId) {
    if (list.empty()) {
        return std::nullopt;
    }
    LanguageChoices choices;
    choices.items.reserve(list.size());
    for (const auto& [id, info] : list) {
        if (id == selectedId) {
            // The size before the push is the index this item will get: 2 for the third. An id
            // that is not in the list leaves `selected` at its default.
            choices.selected = choices.items.size();
        }
        choices.items.push_back(LanguageItem{id, info.name});
    }
    return choices;
}

std::int32_t SelectInitialLanguage(const LanguageList& list) {
    std::int32_t id = app::SystemIni::DefaultLanguage();
    // A default of 0 is replaced by 3 and written back, so that the next start reads 3.
    if (id == 0) {
        id = 3;
        app::CIniFile ini;
        ini.SetFile(app::SystemIni::Path());
        ini.WriteInt(app::ini::kDefaultLang, app::ini::kLang, id);
    }
    std::u16string code = app::SystemIni::LanguageCode(id);
    // An id without a code gives way to the first listed language, and this fallback is not
    // written to the file. With an empty list the id stays and the current code becomes empty.
    if (code.empty() && !list.empty()) {
        id = list.begin()->first;
        code = list.begin()->second.code;
    }
    SetCurrentLanguage(id, code);
    return id;
}

bool SaveLanguage(std::int32_t id) {
    // The current id changes even when the write below fails; the result tells only about the
    // file.
    SetCurrentLanguageId(id);
    app::CIniFile ini;
    ini.SetFile(app::SystemIni::Path());
    return ini.WriteInt(app::ini::kDefaultLang, app::ini::kLang, id);
}

// --- looks ------------------------------------------------------------------------------------------------

namespace attr {
constexpr std::u16string_view kContent = u"content";
constexpr std::u16string_view kTextColour = u"txtclr";
constexpr std::u16string_view kBackColour = u"frmbkclr1";
constexpr std::u16string_view kFrameColour = u"frmbkclr2";
constexpr std::u16string_view kFace = u"txtFont";
constexpr std::u16string_view kSize = u"txtSize";
constexpr std::u16string_view kHeight = u"txtHeight";
constexpr std::u16string_view kBold = u"txtstrong";
constexpr std::u16string_view kPicture = u"bkpic";
} // namespace attr

TextLook ReadTextLook(xml::CXMLDoc& doc, std::u16string_view path) {
    TextLook look;
    look.textColour = doc.GetAttributeColor(path, attr::kTextColour);
    look.backColour = doc.GetAttributeColor(path, attr::kBackColour);
    look.face = doc.GetAttribute(path, attr::kFace);
    look.pointSize = doc.GetAttributeInt(path, attr::kSize);
    return look;
}

EditLook ReadEditLook(xml::CXMLDoc& doc, std::u16string_view path) {
    // The size here is a height from its own attribute, not the point size that ReadTextLook
    // reads.
    return EditLook{doc.GetAttribute(path, attr::kFace), doc.GetAttributeInt(path, attr::kHeight)};
}

ListLook ReadListLook(xml::CXMLDoc& doc, std::u16string_view path) {
    const TextLook text = ReadTextLook(doc, path);
    // List rows get a size 5 above the text's: 9 becomes 14.
    return ListLook{text.face, text.pointSize + 5, text.textColour, text.backColour};
}

std::u16string BoldFlagPath(std::u16string_view label) {
    std::u16string path = u"root/";
    // The language part is a fixed constant, so the bold flags do not follow the current language.
    path += kBoldFlagLanguage;
    path += u"/login/";
    path += label;
    return path;
}

bool ReadBold(xml::CXMLDoc& doc, std::u16string_view path) {
    return doc.GetAttributeBool(path, attr::kBold);
}

Colour ReadBackColour(xml::CXMLDoc& doc, std::u16string_view path) {
    return doc.GetAttributeColor(path, attr::kBackColour);
}

Colour ReadFrameColour(xml::CXMLDoc& doc, std::u16string_view path) {
    return doc.GetAttributeColor(path, attr::kFrameColour);
}

std::u16string ReadPicture(xml::CXMLDoc& doc, std::u16string_view path) {
    return doc.GetAttribute(path, attr::kPicture);
}

std::u16string ReadContent(xml::CXMLDoc& doc, std::u16string_view path) {
    return doc.GetAttribute(path, attr::kContent);
}

// Computes a * b / c through a 64-bit product, rounding halves away from zero: 5 * 1 / 2 gives 3
// and -5 * 1 / 2 gives -3. A zero divisor or a result beyond 32 bits gives -1, which a caller
// can't tell from a true -1.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
    if (c == 0) {
        return -1;
    }
    std::int64_t product = std::int64_t{a} * b;
    std::int64_t divisor = c;
    // Moves the sign to the product, so that `half` is positive and the rounding below has only
    // two cases.
    if (divisor < 0) {
        divisor = -divisor;
        product = -product;
    }
    const std::int64_t half = divisor / 2;
    const std::int64_t quotient = product >= 0 ? (product + half) / divisor : -((-product + half) / divisor);
    if (quotient > std::numeric_limits<std::int32_t>::max() ||
        quotient < std::numeric_limits<std::int32_t>::min()) {
        return -1;
    }
    return static_cast<std::int32_t>(quotient);
}

std::int32_t FontHeightFromPoints(std::int32_t points, std::int32_t pixelsPerInch) {
    // There are 72 points to an inch: 10 points at 96 pixels per inch is 13.33, so -13. In the
    // Windows font convention a negative height means the character height without internal
    // leading.
    return -MulDiv(points, pixelsPerInch, 72);
}

} // namespace ui
