#pragma once
// Host texts to IPv4 addresses: the numeric forms the classic address parser accepts, and name lookups
// through the system resolver. Addresses are 32-bit values in host byte order (127.0.0.1 = 0x7F000001).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// "a.b.c.d", "a.b.c" (c fills 16 bits), "a.b" (b fills 24 bits) or "a" (32 bits); each part decimal,
// octal with a leading 0 or hexadecimal with 0x. Anything else (empty parts, spaces, trailing text, a part
// too large for its place) is not a numeric address.
std::optional<std::uint32_t> ParseDottedIpv4(std::string_view text);

std::string FormatDottedIpv4(std::uint32_t address);

enum class ResolveError {
    None,
    NotFound, // the name has no IPv4 address
    Failed,   // the resolver itself failed (no answer, out of memory, ...)
};

struct ResolveResult {
    ResolveError error = ResolveError::None;
    std::string message;                  // the resolver's own words; empty on success
    std::vector<std::uint32_t> addresses; // in the order of the answer, each address once
    bool Ok() const { return error == ResolveError::None; }
};

// One blocking lookup of the IPv4 addresses of a name; a numeric text gives itself without a lookup.
ResolveResult ResolveIpv4(std::string_view name);

} // namespace platform
