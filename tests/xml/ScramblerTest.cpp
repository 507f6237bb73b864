/*
 * Runs xml::ScrambleInPlace over fixed bytes and compares the results, pinning three rules: a
 * second pass undoes the first, each byte value changes, and the low three bits stay.
 */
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
        // The way back depends on this: the bits that choose the mask must survive, or the second
        // pass would pick another one.
        EXPECT_EQ(in & 0x07u, out & 0x07u) << i;
        unchanged += in == out ? 1 : 0;
    }
    EXPECT_EQ(unchanged, 0) << "every mask must change the byte";

    xml::ScrambleInPlace(scrambled);
    EXPECT_EQ(scrambled, bytes);
}

TEST(Scrambler, ProducesTheBytesOfThePreparedDescriptionFiles) {
    // Files already installed were scrambled with these masks and this order of tests (bit 0, then
    // bit 2); any change makes them unreadable.
    std::string bytes("\x00\x01\x02\x04\x05\x06\x3C\xFF", 8);
    // 0x00 becomes 0x58; 0x01 ^ 0x68 = 0x69; 0x04 ^ 0xB0 = 0xB4. 0x05 has bits 0 and 2 set and
    // takes 0x68, so bit 0 wins.
    xml::ScrambleInPlace(bytes);
    EXPECT_EQ(bytes, std::string("\x58\x69\x5A\xB4\x6D\xB6\x8C\x97", 8));
}

TEST(Scrambler, StringAndByteFormsAgree) {
    std::string text = "<root a=\"1\"/>";
    // The size must match the 13 characters of the text above.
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
