#include "xml/XmlDoc.h"

#include <cstdint>

namespace xml {

namespace {

// The operators' tools that prepare the description files use these same three values; changing one
// makes every installed description file unreadable. Bits 0 to 2 of each are clear, so the choice of
// mask survives the transform and applying it twice gives back the original byte.
constexpr std::uint8_t kMaskOdd = 0x68;       // bit 0 set
constexpr std::uint8_t kMaskBitTwo = 0xB0;    // bit 0 clear, bit 2 set
constexpr std::uint8_t kMaskOtherwise = 0x58; // bits 0 and 2 clear

static_assert((kMaskOdd & 0x07) == 0 && (kMaskBitTwo & 0x07) == 0 && (kMaskOtherwise & 0x07) == 0);
static_assert(kMaskOdd != 0 && kMaskBitTwo != 0 && kMaskOtherwise != 0);

std::uint8_t Scramble(std::uint8_t b) {
    if ((b & 0x01) != 0) {
        return b ^ kMaskOdd;
    }
    if ((b & 0x04) != 0) {
        return b ^ kMaskBitTwo;
    }
    return b ^ kMaskOtherwise;
}

} // namespace

void ScrambleInPlace(std::span<std::byte> bytes) {
    for (std::byte& b : bytes) {
        b = static_cast<std::byte>(Scramble(static_cast<std::uint8_t>(b)));
    }
}

void ScrambleInPlace(std::string& bytes) {
    for (char& c : bytes) {
        c = static_cast<char>(Scramble(static_cast<std::uint8_t>(c)));
    }
}

} // namespace xml
