#include "dialog/ErrorCatalogue.h"

#include "platform/Text.h"
#include "ui/Language.h"
#include "xml/XmlDoc.h"

#include <array>
#include <cstdio>

namespace dialog {

namespace {

constexpr std::array<ErrorCatalogueRow, 122> kCatalogue = {{
    {9900001, "U101"},
    {9900002, "U102"},
    {9900003, "U103"},
    {9900004, "U104"},
    {9900005, "U105"},
    {9900006, "U106"},
    {9900007, "U107"},
    {9900008, "U108"},
    {9900009, "U109"},
    {9900010, "U110"},
    {9900011, "U111"},
    {9900012, "U112"},
    {9900013, "U113"},
    {9900014, "U114"},
    {9900015, "U115"},
    {9900016, "U116"},
    {9900017, "U117"},
    {9900018, "U118"},
    {9900019, "U119"},
    {9900020, "U120"},
    {9900021, "U121"},
    {9900022, "U122"},
    {9900023, "U123"},
    {10101, "A101"},
    {10102, "A102"},
    {10103, "A103"},
    {10104, "A104"},
    {10105, "AF101"},
    {70101, "G101"},
    {70102, "G102"},
    {70103, "G103"},
    {70104, "G104"},
    {70105, "G105"},
    {70106, "G106"},
    {70107, "G107"},
    {70108, "G108"},
    {70109, "G109"},
    {70110, "G110"},
    {30105, "C105"},
    {301051, "C105_1"},
    {301052, "C105_2"},
    {301053, "C105_3"},
    {301054, "C105_4"},
    {301055, "C105_5"},
    {30106, "C106"},
    {30107, "C107"},
    {160103, "P103"},
    {120101, "L101"},
    {120102, "L102"},
    {120103, "L103"},
    {120104, "L104"},
    {120105, "L105"},
    {120106, "L106"},
    {120177, "L107"},
    {120178, "INVALIDUSERNAME"},
    {120107, "L201"},
    {120108, "L202"},
    {120109, "L203"},
    {120110, "L204"},
    {120111, "L205"},
    {120112, "L206"},
    {120113, "L207"},
    {120114, "L208"},
    {120115, "L209"},
    {120116, "L210"},
    {120117, "L211"},
    {120118, "L212"},
    {120119, "L213"},
    {120120, "L214"},
    {120121, "L215"},
    {120122, "L301"},
    {120123, "L302"},
    {120124, "L303"},
    {120126, "L305"},
    {120127, "L306"},
    {120128, "L307"},
    {120129, "L308"},
    {120130, "L309"},
    {120131, "L310"},
    {120132, "L311"},
    {120133, "L312"},
    {120134, "L313"},
    {120135, "L314"},
    {120136, "L315"},
    {120137, "L316"},
    {120138, "L317"},
    {120139, "L318"},
    {120140, "L319"},
    {120141, "L320"},
    {120142, "L321"},
    {120143, "L401"},
    {130101, "P2P301"},
    {130102, "P2P302"},
    {130111, "P2P302_1"},
    {130112, "P2P302_2"},
    {130113, "P2P302_3"},
    {130114, "P2P302_4"},
    {130115, "P2P302_5"},
    {130116, "P2P302_6"},
    {130117, "P2P302_7"},
    {130118, "P2P302_8"},
    {270002, "EMPTYNAME"},
    {270004, "DEALEROUTOFSVR"},
    {270005, "NOLIMIT"},
    {270006, "NOTADMINSTRATOR"},
    {270007, "NOTACCEPTAGREEMENT"},
    {140101, "AL101"},
    {140102, "AL102"},
    {140103, "AL103"},
    {140104, "AL104"},
    {140105, "AL105"},
    {140106, "AL106"},
    {110101, "LM101"},
    {110102, "LM102"},
    {110103, "LM103"},
    {110104, "LM104"},
    {110105, "LM105"},
    {110106, "LM106"},
    {110107, "LM107"},
    {110108, "LM108"},
    {110601, "LM601"},
    {141101, "AS101"},
}};

// The words of the codes added after installations' description files were written, for a file that
// lacks them: Chinese for the "chs" language, English for every other.
std::optional<std::u16string> BuiltInText(std::int32_t code, std::u16string_view languageCode) {
    const bool chinese = languageCode == u"chs";
    switch (code) {
    case error_code::kU114:
        return chinese ? std::u16string(u"错误 [U114]！无法信任此更新：其签名缺失或无效。未做任何更改。")
                       : std::u16string(u"Error [U114]! The update could not be trusted: its signature is "
                                        u"missing or not valid. Nothing was changed.");
    case error_code::kU115:
        return chinese ? std::u16string(u"错误 [U115]！无法信任此更新：它比已安装的版本旧或已过期。未做任何更改。")
                       : std::u16string(u"Error [U115]! The update could not be trusted: it is older than the "
                                        u"installed one or has expired. Nothing was changed.");
    default:
        return std::nullopt;
    }
}

} // namespace

// The span points at the constant table itself, so it stays valid for the whole run and nothing is
// copied.
std::span<const ErrorCatalogueRow> ErrorCatalogue() {
    return kCatalogue;
}

// Searches from the top and returns the first match, so a second row with the same code would
// never be found. The returned name views a string literal and may be kept by the caller.
std::optional<std::string_view> FindErrorName(std::int32_t code) {
    for (const ErrorCatalogueRow& row : kCatalogue) {
        if (row.code == code) {
            return row.name;
        }
    }
    return std::nullopt;
}

// For "L208" and language code "en" this gives root/en/error_L208 with the folder and
// root/error_L208 without; the language code is ignored in the second case.
std::u16string ErrorTextPath(std::string_view name, std::u16string_view languageCode, bool inLanguageFolder) {
    std::u16string path = u"root/";
    if (inLanguageFolder) {
        path += languageCode;
        path += u'/';
    }
    path += u"error_";
    path += platform::Utf8ToWide(name);
    return path;
}

std::u16string GetErrorText(xml::CXMLDoc& loginText, std::int32_t code, bool inLanguageFolder) {
    const std::optional<std::string_view> name = FindErrorName(code);
    std::u16string suffix;
    if (!name) {
        suffix = u" (" + platform::Utf8ToWide(std::to_string(code)) + u")";
    }
    const std::u16string path =
        ErrorTextPath(name.value_or(kUnknownErrorName), ui::CurrentLanguageCode(), inLanguageFolder);
    if (const std::optional<std::u16string> builtIn = BuiltInText(code, ui::CurrentLanguageCode());
        builtIn && !loginText.LookupAttribute(path, u"content")) {
        return *builtIn;
    }
    return loginText.GetAttribute(path, u"content") + suffix;
}

std::u16string GetConnectionErrorText(xml::CXMLDoc& loginText, std::uint32_t number) {
    // The longest result is 12 characters, "(0xffffffff)", plus the terminating zero, so 16 bytes
    // are enough for any 32-bit number.
    char hex[16];
    std::snprintf(hex, sizeof hex, "(0x%x)", static_cast<unsigned>(number));
    // This code has a row in the table, so no decimal suffix comes between the text and the hex
    // number: 31 simply adds "(0x1f)".
    return GetErrorText(loginText, error_code::kL208) + platform::Utf8ToWide(hex);
}

} // namespace dialog
