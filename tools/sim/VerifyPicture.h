#pragma once
// The verification picture the agent server hands out before a logon: a 64 x 32 pixel, 8-bit palettised
// Windows bitmap file showing the four digits that the logon must carry.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr int kPictureWidth = 64;
inline constexpr int kPictureHeight = 32;
// 14-byte file header, 40-byte info header, 256 palette entries of 4 bytes, 64 x 32 pixel bytes.
inline constexpr std::size_t kPictureFileSize = 14 + 40 + 1024 + 64 * 32;
inline constexpr std::uint8_t kBackgroundIndex = 0;
inline constexpr std::uint8_t kInkIndex = 1;

// The bitmap file for `code` (four digits; anything else gives nullopt). `noiseSeed` scatters a few
// light dots and shifts the digits a little, so two pictures of one code differ, yet every dot stays
// clear of the digits' strokes.
std::optional<std::vector<std::uint8_t>> BuildVerifyPicture(std::string_view code, std::uint32_t noiseSeed);

// The 5 x 7 dot pattern of a digit, one row per byte, bit 4 the leftmost dot.
const std::array<std::uint8_t, 7>& DigitGlyph(int digit);

// Draws four digits for a new picture.
std::string RandomCode(std::mt19937& random);

} // namespace sim
