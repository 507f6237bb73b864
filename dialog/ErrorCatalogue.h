#pragma once
// The catalogue of error codes: every numeric code the client or the agent server reports, its code name,
// and the message text in the player's language looked up by that name in the login text document.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace xml {
class CXMLDoc;
}

namespace dialog {

struct ErrorCatalogueRow {
    std::int32_t code;
    std::string_view name;
};

// All rows in catalogue order.
std::span<const ErrorCatalogueRow> ErrorCatalogue();

// The code name of a numeric code; nothing for a code outside the catalogue.
std::optional<std::string_view> FindErrorName(std::int32_t code);

// The name under which the text of every code outside the catalogue is kept.
inline constexpr std::string_view kUnknownErrorName = "UNKNOWN";

// The element path of a code name's text: root/<language code>/error_<name> with `inLanguageFolder`,
// root/error_<name> without.
std::u16string ErrorTextPath(std::string_view name, std::u16string_view languageCode, bool inLanguageFolder);

// The message text of `code` in the current language: the "content" of its element (with the documents'
// ancestor rule), empty when there is none. A code outside the catalogue reads the "UNKNOWN" text and
// gets " (<code in decimal>)" appended. Every caller in the client keeps the language folder on.
std::u16string GetErrorText(xml::CXMLDoc& loginText, std::int32_t code, bool inLanguageFolder = true);

// The connection time-out text ("L208") followed directly by "(0x<number in lower-case hex>)": the
// response code of the request that timed out.
std::u16string GetConnectionErrorText(xml::CXMLDoc& loginText, std::uint32_t number);

// The codes the client raises itself; every other code arrives from the agent server.
namespace error_code {
inline constexpr std::int32_t kU101 = 9900001; // system.ini missing or unreadable
inline constexpr std::int32_t kU102 = 9900002; // logon accepted without an update address
inline constexpr std::int32_t kU103 = 9900003; // update URL unusable
inline constexpr std::int32_t kU104 = 9900004; // update request cannot be opened
inline constexpr std::int32_t kU105 = 9900005; // update server answered 4xx
inline constexpr std::int32_t kU106 = 9900006; // update server answered 5xx
inline constexpr std::int32_t kU107 = 9900007; // update server answered another status outside 2xx
inline constexpr std::int32_t kU108 = 9900008; // no or zero content length
inline constexpr std::int32_t kU109 = 9900009; // local download file cannot be opened or written
inline constexpr std::int32_t kU110 = 9900010; // transfer error while downloading
inline constexpr std::int32_t kU111 = 9900011; // new file version cannot be recorded
inline constexpr std::int32_t kU112 = 9900012; // version still differs after a refresh
inline constexpr std::int32_t kU113 = 9900013; // downloaded archive cannot be extracted
inline constexpr std::int32_t kU114 = 9900014; // version file unsigned or its signature invalid
inline constexpr std::int32_t kU115 = 9900015; // version file older than the kept one, expired or malformed
inline constexpr std::int32_t kU123 = 9900023; // no update server address known
inline constexpr std::int32_t kC106 = 30106;   // request to the agent server cannot be sent
inline constexpr std::int32_t kC107 = 30107;   // socket library cannot be initialised
inline constexpr std::int32_t kL107 = 120177;  // update ended without restart after a server error message
inline constexpr std::int32_t kInvalidUserName = 120178;
inline constexpr std::int32_t kL208 = 120114; // connection, request or key exchange timed out
inline constexpr std::int32_t kL209 = 120115; // no usable agent server address after name resolution
inline constexpr std::int32_t kL210 = 120116; // [defaultlang] lang missing or negative
inline constexpr std::int32_t kL211 = 120117; // [language] cannot be read
inline constexpr std::int32_t kL212 = 120118; // both agent hosts empty
inline constexpr std::int32_t kL213 = 120119; // agent port outside 1 to 65535
inline constexpr std::int32_t kL214 = 120120; // restart program cannot be started
inline constexpr std::int32_t kL302 =
    120123; // verification code empty; logon data not written to shared memory
inline constexpr std::int32_t kL307 = 120128; // sub-lobby program cannot be started
inline constexpr std::int32_t kL308 = 120129; // sub-lobby exit type outside 0 to 5
inline constexpr std::int32_t kL309 = 120130; // sub-lobby exit type 0
inline constexpr std::int32_t kL310 = 120131; // sub-lobby ended without signalling
inline constexpr std::int32_t kEmptyName = 270002;
inline constexpr std::int32_t kNotAdminstrator = 270006; // program folder not writable
inline constexpr std::int32_t kNotAcceptAgreement = 270007;
inline constexpr std::int32_t kAL101 = 140101; // no agent server address could be connected
inline constexpr std::int32_t kAL102 = 140102; // logon accepted with an empty update-server list
inline constexpr std::int32_t kAL103 = 140103; // connection to the agent server closed
} // namespace error_code

} // namespace dialog
