/*
 * Turns host text into IPv4 addresses and formats them back. The text is first tried as a number:
 * it is cut at the dots, each piece is read in its own base, and the pieces are packed into 32
 * bits. Text that fails this goes to the system resolver, whose answer is reduced to distinct IPv4
 * addresses. No state is kept between calls, and failures travel in the return value.
 */
#include "platform/Resolver.h"

#include <algorithm>
#include <array>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

namespace {

// One part of a numeric address; nullopt for anything that is not a number in its base.
std::optional<std::uint64_t> ParsePart(std::string_view part) {
    // An empty piece comes from empty text, a doubled dot or a dot at either end, and it makes the
    // whole address invalid.
    if (part.empty()) {
        return std::nullopt;
    }
    unsigned base = 10;
    // The length test keeps a lone "0" out of both prefixed forms, so it is read as decimal zero.
    if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
        if (part.empty()) {
            return std::nullopt;
        }
    } else if (part.size() > 1 && part[0] == '0') {
        // "010" gives 8, while "08" fails below because 8 is not an octal digit.
        base = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (digit >= base) {
            return std::nullopt;
        }
        value = value * base + digit;
        // Checking after each digit keeps the value within 32 bits before the next multiplication,
        // so the 64-bit arithmetic cannot wrap, however long the text is.
        if (value > 0xFFFFFFFFu) {
            return std::nullopt;
        }
    }
    return value;
}

} // namespace

std::optional<std::uint32_t> ParseDottedIpv4(std::string_view text) {
    std::array<std::uint64_t, 4> parts{};
    std::size_t count = 0;
    while (true) {
        // A fifth piece is refused here, before it could be written past the array.
        if (count == parts.size()) {
            return std::nullopt;
        }
        std::size_t dot = text.find('.');
        auto part = ParsePart(text.substr(0, dot));
        if (!part) {
            return std::nullopt;
        }
        parts[count++] = *part;
        if (dot == std::string_view::npos) {
            break;
        }
        text.remove_prefix(dot + 1);
    }
    // The last part fills every byte the earlier ones leave.
    const std::size_t lastBits = 8 * (5 - count);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xFF) {
            return std::nullopt;
        }
    }
    // A single part has all 32 bits, which ParsePart already enforces. With three parts 16 bits
    // are left, so 65535 passes and 65536 is refused.
    if (lastBits < 32 && parts[count - 1] >> lastBits != 0) {
        return std::nullopt;
    }
    std::uint32_t address = 0;
    // "10.1.258" puts 10 at bit 24 and 1 at bit 16, then 258 (0x0102) fills the low half, giving
    // 10.1.1.2.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        address |= static_cast<std::uint32_t>(parts[i]) << (24 - 8 * i);
    }
    return address | static_cast<std::uint32_t>(parts[count - 1]);
}

std::string FormatDottedIpv4(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

ResolveResult ResolveIpv4(std::string_view name) {
    ResolveResult result;
    if (auto numeric = ParseDottedIpv4(name)) {
        result.addresses.push_back(*numeric);
        return result;
    }
    if (name.empty()) {
        result.error = ResolveError::NotFound;
        result.message = "empty host name";
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from repeating each address for every type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // A string_view need not end in a null character, which getaddrinfo requires.
    const std::string host(name);
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        result.error = (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY) ? ResolveError::NotFound
                                                                                      : ResolveError::Failed;
        result.message = ::gai_strerror(rc);
        return result;
    }
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) {
            continue;
        }
        // The bytes are copied into a real sockaddr_in rather than read through a cast pointer,
        // which avoids aliasing and alignment trouble.
        sockaddr_in in{};
        std::copy_n(reinterpret_cast<const std::uint8_t*>(entry->ai_addr), sizeof in,
                    reinterpret_cast<std::uint8_t*>(&in));
        std::uint32_t address = ntohl(in.sin_addr.s_addr);
        if (std::find(result.addresses.begin(), result.addresses.end(), address) == result.addresses.end()) {
            result.addresses.push_back(address);
        }
    }
    ::freeaddrinfo(list);
    // The resolver can succeed and still leave nothing after the filter; that counts as a name
    // without an address.
    if (result.addresses.empty()) {
        result.error = ResolveError::NotFound;
        result.message = "no IPv4 address";
    }
    return result;
}

} // namespace platform
