#pragma once
// Web addresses the client hands on: to the desktop's opener, which starts whatever handles a scheme
// (a file browser for file:, a network share for smb:), and to its web views. Only an absolute http or
// https address qualifies, written plainly enough that every reader of it finds the same host.

#include <string>
#include <string_view>

namespace platform {

// Whether `address` is "http://" or "https://" (any case) with a host, and holds only the characters an
// address may hold unescaped (no blank, control character, backslash, quote or angle bracket; "%" only
// before two hexadecimal digits). A relative address, an empty one or any other scheme is not.
bool IsWebAddress(std::string_view address);

// The host of a web address in lower case, without user information or port (an IPv6 host keeps its
// brackets); empty when `address` is no web address.
std::string WebAddressHost(std::string_view address);

} // namespace platform
