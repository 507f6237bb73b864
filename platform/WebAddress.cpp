/*
 * Decides whether a text is a plain http or https address and extracts its host. IsWebAddress
 * checks the scheme, then the characters and escapes, and finally asks HostOf for a host;
 * WebAddressHost runs that whole check before it extracts anything. The order matters, because
 * HostOf skips the scheme by its length alone and takes an address that is not https to be http.
 */
#include "platform/WebAddress.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace platform {

namespace {

bool IsHex(char c) {
    // The character functions of the C library are undefined for negative values, which a plain
    // char may hold, hence the cast here and below.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// RFC 3986 unreserved, reserved and "%": everything else must be escaped in an address.
bool IsAddressCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0) {
        return true;
    }
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case ':':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
    case '@':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
        return true;
    default:
        return false;
    }
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The host of an address already known to start with "http://" or "https://".
std::optional<std::string> HostOf(std::string_view address) {
    const std::size_t scheme = StartsWithNoCase(address, "https://") ? 8 : 7;
    std::string_view authority = address.substr(scheme);
    // The path is cut off before the search for "@", or an "@" in the path would be taken for the
    // end of the user information. After the scheme, "u:p@Host:80/x" shrinks to "u:p@Host:80",
    // then "Host:80", then "Host", and is returned as "host".
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        // The colons inside brackets belong to the host, so a port is looked for only behind the
        // closing one; anything else there makes the address invalid.
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            return std::nullopt;
        }
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
        // Escapes and brackets in a name would be read differently by different readers.
        if (host.find_first_of("%[]") != std::string_view::npos) {
            return std::nullopt;
        }
    }
    if (host.empty()) {
        return std::nullopt;
    }
    std::string lower(host);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return lower;
}

} // namespace

bool IsWebAddress(std::string_view address) {
    if (!StartsWithNoCase(address, "http://") && !StartsWithNoCase(address, "https://")) {
        return false;
    }
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (!IsAddressCharacter(address[i])) {
            return false;
        }
        // The length test comes first, so an escape cut short at the end, such as "%4", is refused
        // without reading beyond the text.
        if (address[i] == '%' &&
            (i + 2 >= address.size() || !IsHex(address[i + 1]) || !IsHex(address[i + 2]))) {
            return false;
        }
    }
    return HostOf(address).has_value();
}

std::string WebAddressHost(std::string_view address) {
    if (!IsWebAddress(address)) {
        return {};
    }
    // IsWebAddress has already found a host in the same text, so the empty fallback is not
    // reached.
    return HostOf(address).value_or(std::string());
}

} // namespace platform
