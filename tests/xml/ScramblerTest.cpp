#include "xml/XmlDoc.h"

#include <array>
#include <cstddef>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Scrambler, EveryByteValueMapsBackAndKeepsItsLowBits) {
    std::array<std::byte, 256> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::byte>(i);
    }
    std::array<std::byte, 256> scrambled = bytes;
    xml::ScrambleInPlace(scrambled);
    int unchanged = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto in = static_cast<unsigned>(bytes[i]);
        const auto out = static_cast<unsigned>(scrambled[i]);
        EXPECT_EQ(in & 0x07u, out & 0x07u) << i;
        unchanged += in == out ? 1 : 0;
    }
    EXPECT_EQ(unchanged, 0) << "every mask must change the byte";

    xml::ScrambleInPlace(scrambled);
    EXPECT_EQ(scrambled, bytes);
}

TEST(Scrambler, TheThreeBranchesUseDifferentMasks) {
    // 0x01 takes the first mask, 0x04 the second, 0x00 the third; the masks are what is XORed on.
    std::string probe("\x01\x04\x00", 3);
    xml::ScrambleInPlace(probe);
    const unsigned first = static_cast<unsigned char>(probe[0]) ^ 0x01u;
    const unsigned second = static_cast<unsigned char>(probe[1]) ^ 0x04u;
    const unsigned third = static_cast<unsigned char>(probe[2]);
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_NE(first, third);
}

TEST(Scrambler, StringAndByteFormsAgree) {
    std::string text = "<root a=\"1\"/>";
    std::array<std::byte, 13> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::byte>(text[i]);
    }
    xml::ScrambleInPlace(text);
    xml::ScrambleInPlace(bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char>(text[i]), static_cast<unsigned>(bytes[i]));
    }
}

} // namespace
