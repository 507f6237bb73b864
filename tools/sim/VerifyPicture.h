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
// Where the digits go: four cells side by side from kDigitsLeft, each kDigitCellWidth wide, in the rows
// from kDigitsTop to kDigitsBottom. A digit (10 x 14 pixels) moves a little inside its cell from picture
// to picture, but every placement leaves a blank border of at least 4 columns left and right and one row
// above and below, so that no digit ever meets the picture's edge or the edge of the part the login dialog
// shows.
inline constexpr int kDigitsLeft = 4;
inline constexpr int kDigitCellWidth = 14;
inline constexpr int kDigitsTop = 1;
inline constexpr int kDigitsBottom = 16; // the last row a digit may reach

// The bitmap file for `code` (four digits; anything else gives nullopt). `noiseSeed` scatters a few
// light dots and shifts the digits a little inside their cells, so two pictures of one code differ, yet
// every dot stays clear of the digits' strokes.
std::optional<std::vector<std::uint8_t>> BuildVerifyPicture(std::string_view code, std::uint32_t noiseSeed);

// The 5 x 7 dot pattern of a digit, one row per byte, bit 4 the leftmost dot.
const std::array<std::uint8_t, 7>& DigitGlyph(int digit);

// Draws four digits for a new picture.
std::string RandomCode(std::mt19937& random);

} // namespace sim
