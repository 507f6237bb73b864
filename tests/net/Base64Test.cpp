/*
 * Checks Base64 encoding and strict decoding, including that padding is not trimmed from the
 * decoded bytes.
 */
#include "net/Base64.h"

#include "tests/net/TestSupport.h"

#include <gtest/gtest.h>

using net::CBase64;
using nettest::Bytes;
using nettest::FromText;

namespace {

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
    const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(CBase64::Encode(std::string_view(plain)), encoded);
        auto decoded = CBase64::Decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        // Padding decodes as zero bytes: the data, then one zero per "=".
        Bytes expected = FromText(plain);
        // "Zg==" has 4 characters, so 3 bytes are expected: "f" and two zeros.
        expected.resize(std::string_view(encoded).size() / 4 * 3, 0);
        EXPECT_EQ(*decoded, expected) << encoded;
    }
}

// FB FF BF splits into the six-bit values 62, 63, 62, 63, which are "+/+/"; 00 10 83 splits into
// 0, 1, 2, 3, which are "ABCD".
TEST(Base64, UsesTheWholeAlphabet) {
    const Bytes bytes = {0xFB, 0xFF, 0xBF, 0x00, 0x10, 0x83};
    EXPECT_EQ(CBase64::Encode(bytes), "+/+/ABCD");
    EXPECT_EQ(CBase64::Decode("+/+/ABCD"), bytes);
}

// The first two texts have 3 and 5 characters. The other three have a valid length of 8, so only
// the foreign character can cause their refusal.
TEST(Base64, RejectsBadLengthAndForeignCharacters) {
    for (const char* text : {"Zg=", "Zm9vY", "Zm9v-A==", "Zm9v YQ=", "Zm9v\nYQ="}) {
        EXPECT_FALSE(CBase64::Decode(text).has_value()) << text;
    }
}

} // namespace
