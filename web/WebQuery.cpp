/*
 * Composes request addresses by joining text: each address function hands its fixed parameter list
 * to Build, which puts the type first and adds the rest through AppendQueryParameter. A value
 * containing "&" would read as two parameters, so callers must pass text already fit for a query.
 * The last two functions read the base address and the bonus time-out from the settings.
 */
#include "web/WebQuery.h"

#include "app/Settings.h"
#include "platform/Text.h"

#include <initializer_list>

namespace web {

namespace {

// Holds views only, so the texts behind them must live until Build returns; Build copies them into
// the address.
struct Parameter {
    std::string_view name; // with its "="
    std::string_view value;
};

// The request's address: the type first, then the parameters in the order given.
std::string Build(std::string_view base, WebRequestType type, std::initializer_list<Parameter> parameters) {
    // With base "b" and BonusCount this gives "b?ntypes=30", so the later parameters all join with
    // "&": "b?ntypes=30&client_id=7&nlanguage=en&flag=1".
    std::string url = AppendQueryParameter(base, "ntypes=" + std::to_string(static_cast<int>(type)));
    for (const Parameter& parameter : parameters) {
        url = AppendQueryParameter(url, std::string(parameter.name) + std::string(parameter.value));
    }
    return url;
}

} // namespace

std::string AppendQueryParameter(std::string_view url, std::string_view parameter) {
    std::string out(url);
    // Only the presence of "?" counts: "b?x=1" continues as "b?x=1&ntypes=5".
    out += url.find('?') == std::string_view::npos ? '?' : '&';
    out += parameter;
    return out;
}

std::string HelpUrl(std::string_view base, std::string_view language) {
    return Build(base, WebRequestType::Help, {{"nlanguage=", language}});
}

std::string RegistrationUrl(std::string_view base, std::string_view language) {
    return Build(base, WebRequestType::Registration, {{"nlanguage=", language}});
}

std::string FinancePageUrl(std::string_view base, std::string_view language) {
    return Build(base, WebRequestType::FinancePage, {{"nlanguage=", language}});
}

std::string AgreementPageUrl(std::string_view base, AgreementStatus status, std::string_view language) {
    if (status == AgreementStatus::None) {
        return Build(base, WebRequestType::AgreementPage, {{"nlanguage=", language}});
    }
    // A named string, because the Parameter below only views its characters.
    const std::string number = std::to_string(static_cast<int>(status));
    return Build(base, WebRequestType::AgreementPage, {{"nstatus=", number}, {"nlanguage=", language}});
}

std::string NoticeUrl(std::string_view base, std::string_view language) {
    return Build(base, WebRequestType::Notice, {{"nlanguage=", language}});
}

std::string BonusCountUrl(std::string_view base, std::string_view clientId, std::string_view language) {
    return Build(base, WebRequestType::BonusCount,
                 {{"client_id=", clientId}, {"nlanguage=", language}, {"flag=", "1"}});
}

std::string OfferPageUrl(std::string_view base, std::string_view clientId, std::string_view language,
                         std::string_view bonusId) {
    // ConfirmationUrl takes and writes the language and the bonus id in the opposite order; both
    // are string views, so swapped arguments would compile unnoticed.
    return Build(
        base, WebRequestType::OfferPage,
        {{"client_id=", clientId}, {"nlanguage=", language}, {"bonus_id=", bonusId}, {"flag=", "1"}});
}

std::string ConfirmationUrl(std::string_view base, std::string_view clientId, std::string_view bonusId,
                            std::string_view language) {
    return Build(
        base, WebRequestType::Confirmation,
        {{"client_id=", clientId}, {"bonus_id=", bonusId}, {"nlanguage=", language}, {"flag=", "1"}});
}

std::string BaseUrl() {
    return platform::WideToUtf8(app::SystemIni::Url());
}

std::int32_t BlueChipTimeoutSeconds() {
    const std::int32_t seconds = app::SystemIni::TimeoutBlueChip();
    // Only -1 is replaced; 0 or another negative value is returned as it stands.
    return seconds == -1 ? kDefaultBlueChipTimeout : seconds;
}

} // namespace web
