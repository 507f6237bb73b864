#pragma once
// Base64 with the standard alphabet and "=" padding, as the bonus requests carry their values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace net {

class CBase64 {
public:
    static std::string Encode(std::span<const std::uint8_t> bytes);
    static std::string Encode(std::string_view text);
    // Fails for a length that is not a multiple of 4 or a character outside the alphabet and "=".
    // Every "=" decodes as six zero bits, so the result is always length * 3 / 4 bytes and padding
    // shows up as trailing zero bytes (callers treat the result as zero-terminated text).
    static std::optional<std::vector<std::uint8_t>> Decode(std::string_view text);
};

} // namespace net
