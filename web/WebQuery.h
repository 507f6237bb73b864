#pragma once
// The addresses of the operator's web service: one base address from system.ini, the request type and its
// parameters appended one by one, and the reply time-out of the bonus requests.

#include <cstdint>
#include <string>
#include <string_view>

namespace web {

// `url` + "?" + `parameter` when `url` holds no "?" yet, else `url` + "&" + `parameter`. Nothing is
// escaped: the parameters are taken as the bytes they are.
std::string AppendQueryParameter(std::string_view url, std::string_view parameter);

// The request types of the web service ("ntypes=" values).
enum class WebRequestType : int {
    Help = 5,
    Registration = 14,
    FinancePage = 15,
    AgreementPage = 19,
    Notice = 20,
    BonusCount = 30,
    OfferPage = 31,
    Confirmation = 32,
};

// The agreement page's "nstatus=" parameter: 0 leaves it out.
enum class AgreementStatus : int { None = 0, LcLobby = 1, P2pLobby = 2 };

// Complete addresses of each request. `base` is [url] url of system.ini; `language` the language
// parameter of the player's language; `clientId` the logon's client id in decimal; all UTF-8.
std::string HelpUrl(std::string_view base, std::string_view language);
std::string RegistrationUrl(std::string_view base, std::string_view language);
std::string FinancePageUrl(std::string_view base, std::string_view language);
std::string AgreementPageUrl(std::string_view base, AgreementStatus status, std::string_view language);
std::string NoticeUrl(std::string_view base, std::string_view language);
std::string BonusCountUrl(std::string_view base, std::string_view clientId, std::string_view language);
std::string OfferPageUrl(std::string_view base, std::string_view clientId, std::string_view language,
                         std::string_view bonusId);
std::string ConfirmationUrl(std::string_view base, std::string_view clientId, std::string_view bonusId,
                            std::string_view language);

// The base address: [url] url of system.ini in the program folder, as UTF-8.
std::string BaseUrl();

// Seconds a bonus request waits for its reply: [as_timeout] timeout_bluechip of system.ini, 90 when the
// key is absent or -1.
std::int32_t BlueChipTimeoutSeconds();
inline constexpr std::int32_t kDefaultBlueChipTimeout = 90;

} // namespace web
