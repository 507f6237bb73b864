#include "web/WebQuery.h"

#include "app/Settings.h"
#include "platform/Text.h"

namespace web {

namespace {

std::string Typed(std::string_view base, WebRequestType type) {
    return AppendQueryParameter(base, "ntypes=" + std::to_string(static_cast<int>(type)));
}

std::string Param(std::string_view name, std::string_view value) {
    std::string text(name);
    text += value;
    return text;
}

} // namespace

std::string AppendQueryParameter(std::string_view url, std::string_view parameter) {
    std::string out(url);
    out += url.find('?') == std::string_view::npos ? '?' : '&';
    out += parameter;
    return out;
}

std::string HelpUrl(std::string_view base, std::string_view language) {
    return AppendQueryParameter(Typed(base, WebRequestType::Help), Param("nlanguage=", language));
}

std::string RegistrationUrl(std::string_view base, std::string_view language) {
    return AppendQueryParameter(Typed(base, WebRequestType::Registration), Param("nlanguage=", language));
}

std::string FinancePageUrl(std::string_view base, std::string_view language) {
    return AppendQueryParameter(Typed(base, WebRequestType::FinancePage), Param("nlanguage=", language));
}

std::string AgreementPageUrl(std::string_view base, AgreementStatus status, std::string_view language) {
    std::string url = Typed(base, WebRequestType::AgreementPage);
    if (status != AgreementStatus::None) {
        url = AppendQueryParameter(url, "nstatus=" + std::to_string(static_cast<int>(status)));
    }
    return AppendQueryParameter(url, Param("nlanguage=", language));
}

std::string NoticeUrl(std::string_view base, std::string_view language) {
    return AppendQueryParameter(Typed(base, WebRequestType::Notice), Param("nlanguage=", language));
}

std::string BonusCountUrl(std::string_view base, std::string_view clientId, std::string_view language) {
    std::string url = Typed(base, WebRequestType::BonusCount);
    url = AppendQueryParameter(url, Param("client_id=", clientId));
    url = AppendQueryParameter(url, Param("nlanguage=", language));
    return AppendQueryParameter(url, "flag=1");
}

std::string OfferPageUrl(std::string_view base, std::string_view clientId, std::string_view language,
                         std::string_view bonusId) {
    std::string url = Typed(base, WebRequestType::OfferPage);
    url = AppendQueryParameter(url, Param("client_id=", clientId));
    url = AppendQueryParameter(url, Param("nlanguage=", language));
    url = AppendQueryParameter(url, Param("bonus_id=", bonusId));
    return AppendQueryParameter(url, "flag=1");
}

std::string ConfirmationUrl(std::string_view base, std::string_view clientId, std::string_view bonusId,
                            std::string_view language) {
    std::string url = Typed(base, WebRequestType::Confirmation);
    url = AppendQueryParameter(url, Param("client_id=", clientId));
    url = AppendQueryParameter(url, Param("bonus_id=", bonusId));
    url = AppendQueryParameter(url, Param("nlanguage=", language));
    return AppendQueryParameter(url, "flag=1");
}

std::string BaseUrl() {
    return platform::WideToUtf8(app::SystemIni::Url());
}

std::int32_t BlueChipTimeoutSeconds() {
    const std::int32_t seconds = app::SystemIni::TimeoutBlueChip();
    return seconds == -1 ? kDefaultBlueChipTimeout : seconds;
}

} // namespace web
