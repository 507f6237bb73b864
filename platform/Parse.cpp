#include "platform/Parse.h"

#include <cstdint>

namespace platform {

// A fixed list, so the result does not depend on the locale as isspace does.
bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsSha256Text(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

namespace {

// The position after the leading blanks and the one sign both conversions accept, and whether that
// sign was "-".
std::size_t SkipBlanksAndSign(std::string_view text, bool& negative) {
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) {
        ++i;
    }
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return i;
}

} // namespace

std::int32_t ParseDecimal(std::string_view text) {
    bool negative = false;
    std::size_t i = SkipBlanksAndSign(text, negative);
    std::int64_t value = 0;
    // The negative side reaches one further, to 2147483648, so that INT32_MIN can be parsed.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at each digit keeps the 64-bit value from overflowing however long the text is:
        // "99999999999" ends as 2147483647.
        if (value > limit) {
            value = limit;
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::uint32_t ParseHex(std::string_view text) {
    bool negative = false;
    std::size_t i = SkipBlanksAndSign(text, negative);
    // The prefix is skipped only when a hex digit follows; otherwise "0x" is read as the digit 0,
    // stopping at the "x".
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexValue(text[i + 2]) >= 0) {
        i += 2;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && HexValue(text[i]) >= 0; ++i) {
        value = value * 16 + static_cast<std::uint64_t>(HexValue(text[i]));
        if (value > UINT32_MAX) {
            overflow = true;
            value = UINT32_MAX;
        }
    }
    // Tested before the sign, so a value that is too large gives UINT32_MAX even after "-".
    if (overflow) {
        return UINT32_MAX;
    }
    auto result = static_cast<std::uint32_t>(value);
    // A minus sign wraps modulo 2^32: "-1" gives 0xFFFFFFFF.
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

} // namespace platform
