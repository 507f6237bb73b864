/*
 * Gives the operators' tools the catalogue name and player's message of an error code. The
 * constructor sets the current language and loads the login texts from the module folder, so that
 * folder must be set before an object is made; Text and TimeoutText return an empty string when
 * the load failed.
 */
#include "tools/vestibar-admin/CodeTexts.h"

#include "app/Settings.h"
#include "dialog/ErrorCatalogue.h"
#include "platform/Text.h"
#include "ui/Language.h"

#include <optional>
#include <string_view>

namespace admin {

CCodeTexts::CCodeTexts() {
    const std::int32_t language = app::SystemIni::DefaultLanguage();
    ui::SetCurrentLanguage(language, app::SystemIni::LanguageCode(language));
    loaded_ = loginText_.LoadFile(app::ModulePath(u"res\\xml\\login_text.xml"));
}

std::string CCodeTexts::Name(std::int32_t code) {
    return std::string(dialog::FindErrorName(code).value_or(dialog::kUnknownErrorName));
}

std::string CCodeTexts::Text(std::int32_t code) {
    if (!loaded_) {
        return {};
    }
    // Outside the catalogue the lookup appends the code; the tools print the code themselves.
    std::u16string text = dialog::GetErrorText(loginText_, code);
    // Code 123 outside the catalogue comes back ending in " (123)", so six characters are cut; the
    // suffix built here must match the one GetErrorText appends.
    if (!dialog::FindErrorName(code)) {
        const std::u16string suffix = u" (" + platform::Utf8ToWide(std::to_string(code)) + u")";
        text.resize(text.size() - suffix.size());
    }
    return platform::WideToUtf8(text);
}

std::string CCodeTexts::TimeoutText(std::uint32_t responseCode) {
    return loaded_ ? platform::WideToUtf8(dialog::GetConnectionErrorText(loginText_, responseCode))
                   : std::string();
}

std::string CCodeTexts::Describe(std::int32_t code) {
    if (code == 0) {
        return "0";
    }
    const std::string text = Text(code);
    return std::to_string(code) + " " + Name(code) + (text.empty() ? std::string() : " \"" + text + "\"");
}

} // namespace admin
