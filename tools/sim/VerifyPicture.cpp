#include "tools/sim/VerifyPicture.h"

#include "net/Command.h"

#include <algorithm>

namespace sim {

namespace {

// The low five bits of a byte are the dots of one row: 0x11 is 10001, so the leftmost and
// rightmost dots are set.
constexpr std::array<std::array<std::uint8_t, 7>, 10> kGlyphs = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}, // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}, // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}, // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}, // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}, // 9
}};

constexpr int kScale = 2;
constexpr int kDigitWidth = 5 * kScale;
constexpr int kDigitHeight = 7 * kScale;
// The login dialog shows the top 18 rows of the picture (its frame), so the digits stay there; below them
// the picture holds only noise.
static_assert(kDigitsBottom < 18);
static_assert(kDigitCellWidth >= kDigitWidth + 1, "neighbouring digits never touch");
// The last column a digit may reach: the right of the last cell, less the blank column of each cell.
static_assert(kPictureWidth - 1 - (kDigitsLeft + 4 * kDigitCellWidth - 2) >= kDigitsLeft,
              "the right border is at least as wide as the left one");
constexpr std::size_t kPixelOffset = 14 + 40 + 1024;

void Put16(std::vector<std::uint8_t>& out, std::size_t offset, std::uint16_t value) {
    out[offset] = static_cast<std::uint8_t>(value);
    out[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

const std::array<std::uint8_t, 7>& DigitGlyph(int digit) {
    // at() throws std::out_of_range for anything but 0 to 9; a negative digit turns into a huge
    // index and throws as well.
    return kGlyphs.at(static_cast<std::size_t>(digit));
}

std::string RandomCode(std::mt19937& random) {
    std::uniform_int_distribution<int> digit(0, 9);
    std::string code;
    for (int i = 0; i < 4; ++i) {
        code.push_back(static_cast<char>('0' + digit(random)));
    }
    return code;
}

std::optional<std::vector<std::uint8_t>> BuildVerifyPicture(std::string_view code, std::uint32_t noiseSeed) {
    if (code.size() != 4 ||
        !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> file(kPictureFileSize, 0);
    file[0] = 'B';
    file[1] = 'M';
    net::WriteLe32(file, 2, static_cast<std::uint32_t>(kPictureFileSize));
    net::WriteLe32(file, 10, static_cast<std::uint32_t>(kPixelOffset));
    net::WriteLe32(file, 14, 40);
    net::WriteLe32(file, 18, kPictureWidth);
    net::WriteLe32(file, 22, kPictureHeight); // positive: rows stored bottom-up
    Put16(file, 26, 1);
    Put16(file, 28, 8);
    net::WriteLe32(file, 30, 0); // no compression
    net::WriteLe32(file, 34, kPictureWidth * kPictureHeight);
    net::WriteLe32(file, 38, 2835); // 72 dots per inch
    net::WriteLe32(file, 42, 2835);
    net::WriteLe32(file, 46, 256);

    // Palette entries are blue, green, red, 0. Index 0 paper white, 1 dark ink, the rest pale tints for
    // the noise dots.
    for (int i = 0; i < 256; ++i) {
        const std::size_t at = 54 + static_cast<std::size_t>(i) * 4;
        const auto pale = static_cast<std::uint8_t>(200 + i % 48);
        file[at] = pale;
        file[at + 1] = static_cast<std::uint8_t>(255 - i % 40);
        file[at + 2] = static_cast<std::uint8_t>(180 + i % 64);
    }
    std::fill_n(file.begin() + 54, 3, std::uint8_t{255});
    file[58] = 0x60;
    file[59] = 0x20;
    file[60] = 0x10;

    std::mt19937 random(noiseSeed);
    std::vector<std::uint8_t> ink(kPictureWidth * kPictureHeight, 0); // top-down, 1 = stroke
    // One column of each cell stays blank, so that a digit at the right of its cell keeps clear of the next.
    std::uniform_int_distribution<int> jitterX(0, kDigitCellWidth - 1 - kDigitWidth);
    std::uniform_int_distribution<int> jitterY(0, kDigitsBottom + 1 - kDigitsTop - kDigitHeight);
    for (int d = 0; d < 4; ++d) {
        const auto& glyph = kGlyphs[static_cast<std::size_t>(code[static_cast<std::size_t>(d)] - '0')];
        const int left = kDigitsLeft + d * kDigitCellWidth + jitterX(random);
        const int top = kDigitsTop + jitterY(random);
        for (int row = 0; row < 7; ++row) {
            for (int col = 0; col < 5; ++col) {
                if ((glyph[static_cast<std::size_t>(row)] >> (4 - col) & 1) == 0) {
                    continue;
                }
                for (int dy = 0; dy < kScale; ++dy) {
                    for (int dx = 0; dx < kScale; ++dx) {
                        ink[static_cast<std::size_t>((top + row * kScale + dy) * kPictureWidth + left +
                                                     col * kScale + dx)] = 1;
                    }
                }
            }
        }
    }
    std::uniform_int_distribution<int> anyPixel(0, kPictureWidth * kPictureHeight - 1);
    std::uniform_int_distribution<int> tint(2, 255);
    std::vector<std::uint8_t> pixels(ink.size(), kBackgroundIndex);
    for (std::size_t i = 0; i < ink.size(); ++i) {
        pixels[i] = ink[i] != 0 ? kInkIndex : kBackgroundIndex;
    }
    for (int n = 0; n < 60; ++n) {
        const auto at = static_cast<std::size_t>(anyPixel(random));
        if (ink[at] == 0) {
            pixels[at] = static_cast<std::uint8_t>(tint(random));
        }
    }
    for (int y = 0; y < kPictureHeight; ++y) {
        const auto source = pixels.begin() + y * kPictureWidth;
        std::copy_n(source, kPictureWidth,
                    file.begin() + static_cast<std::ptrdiff_t>(kPixelOffset) +
                        (kPictureHeight - 1 - y) * kPictureWidth);
    }
    return file;
}

} // namespace sim
