/*
 * Checks the key derivation, the keying of the two process ciphers and the challenge answer
 * against results worked out separately. Expected keys and cipher blocks come from libcrypto, and
 * expected answers are MD5 digests of sums computed by hand. Failure cases use input just one byte
 * or one index outside what is accepted.
 */
#include "net/KeySetup.h"

#include "tests/net/TestSupport.h"

#include <gtest/gtest.h>

using namespace net;
using namespace nettest;

namespace {

// The derivation recomputed through libcrypto's EVP triple DES: single DES is triple DES with K1=K2=K3.
Bytes ExpectedBodyKey(const AgentKeyMaterial& keys) {
    Bytes v(keys.seed.begin(), keys.seed.begin() + 24);
    v = EvpDes3(FromText(keys.piece1), v, true);
    // With three equal keys, the middle decryption undoes the first encryption and one single DES
    // pass remains. piece2 has to be 8 bytes to give the 24-byte key.
    Bytes k2 = FromText(keys.piece2 + keys.piece2 + keys.piece2);
    v = EvpDes3(k2, v, true);
    // piece3 serves twice: its first 8 bytes are the key of the last pass and the next 8 its
    // initial vector for chaining the three blocks.
    std::string cbcKey = keys.piece3.substr(0, 8);
    Bytes k3 = FromText(cbcKey + cbcKey + cbcKey);
    return EvpDes3(k3, v, true, FromText(keys.piece3.substr(8, 8)));
}

TEST(BodyKey, IsTheSeedThroughTheThreeCiphersInOrder) {
    AgentKeyMaterial keys = TestKeys();
    Bytes key(24, 0xAA);
    ASSERT_TRUE(DeriveBodyKey(keys, key));
    EXPECT_EQ(key, ExpectedBodyKey(keys));
    // Guards against a derivation that merely copies the seed.
    EXPECT_NE(key, Bytes(keys.seed.begin(), keys.seed.begin() + 24));
}

TEST(BodyKey, CopiesAtMostTheKeyAndItsTerminator) {
    // The 0xAA fill shows which bytes were written: 0 to 23 hold the key, 24 the terminator, and
    // 25 must be unchanged.
    Bytes big(30, 0xAA);
    ASSERT_TRUE(DeriveBodyKey(TestKeys(), big));
    Bytes expected = ExpectedBodyKey(TestKeys());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), big.begin()));
    EXPECT_EQ(big[24], 0);
    EXPECT_EQ(big[25], 0xAA);

    Bytes small(10, 0xAA);
    ASSERT_TRUE(DeriveBodyKey(TestKeys(), small));
    // Runs over the small buffer, so just the first 10 key bytes are compared; a short buffer is
    // no failure.
    EXPECT_TRUE(std::equal(small.begin(), small.end(), expected.begin()));
}

TEST(BodyKey, ShortPieceFailsAndLeavesTheBufferAlone) {
    struct Case {
        const char* name;
        std::string AgentKeyMaterial::*field;
        std::string value;
    };
    // Each value is one byte short of what the derivation uses: 24, 8, 16 and 24 bytes.
    const Case cases[] = {{"piece1", &AgentKeyMaterial::piece1, std::string(23, 'x')},
                          {"piece2", &AgentKeyMaterial::piece2, "7chars!"},
                          {"piece3", &AgentKeyMaterial::piece3, std::string(15, 'y')},
                          {"seed", &AgentKeyMaterial::seed, std::string(23, 's')}};
    for (const Case& c : cases) {
        // Fresh material for each case, so that one field alone is short.
        AgentKeyMaterial keys = TestKeys();
        keys.*c.field = c.value;
        Bytes key(24, 0);
        EXPECT_FALSE(DeriveBodyKey(keys, key)) << c.name;
        EXPECT_EQ(key, Bytes(24, 0)) << c.name;
    }
}

TEST(ProcessKeys, KeyBothCiphersOrReportFailure) {
    CDes3Cipher header;
    CDes3Cipher body;
    Bytes headerKey = FromText(kHeaderKey);
    Bytes bodyKey = TestBodyKey();
    ASSERT_TRUE(SetUpProcessKeys(header, headerKey, body, bodyKey));
    Bytes block = FromText("12345678");
    Bytes out(8);
    ASSERT_EQ(header.Encrypt(block, out), 8);
    // Comparing each cipher with its own key would also reveal the two being swapped.
    EXPECT_EQ(out, EvpDes3(headerKey, block, true));
    ASSERT_EQ(body.Encrypt(block, out), 8);
    EXPECT_EQ(out, EvpDes3(bodyKey, block, true));

    CDes3Cipher other;
    EXPECT_FALSE(SetUpProcessKeys(other, std::span(headerKey).first(23), body, bodyKey));
}

// Right-aligns the given bytes in a 128-byte big-endian number, so {0x03, 0xE8} stands for 1000.
Bytes Challenge(std::initializer_list<std::uint8_t> tail) {
    Bytes challenge(128, 0);
    std::copy(tail.begin(), tail.end(), challenge.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return challenge;
}

TEST(ChallengeAnswer, DigestsTheMinimalBigEndianSum) {
    // In each row the first number divides the challenge, the second is the modulus and the third
    // is added to both results.
    const ChallengeTable table = {{{7, 10, 5}, {3, 256, 0x01020304}, {1, 1, 1}, {1, 5, 0}}};
    struct Case {
        const char* name;
        Bytes challenge;
        std::uint32_t index;
        Bytes sum; // minimal big-endian bytes of the expected sum
    };
    Bytes allOnes(128, 0xFF);
    Bytes carry(129, 0);
    carry[0] = 1;
    const Case cases[] = {
        // 1000 div 7 = 142, 1000 mod 10 = 0, + 5 = 147.
        {"small", Challenge({0x03, 0xE8}), 0, {0x93}},
        // 0x010203 div 3 = 0x5601, 0x010203 mod 256 = 3, + 0x01020304 = 0x01025908.
        {"mixed", Challenge({0x01, 0x02, 0x03}), 1, {0x01, 0x02, 0x59, 0x08}},
        // (2^1024 - 1) div 1 + 0 + 1 = 2^1024: the carry adds a 129th byte.
        {"carry", allOnes, 2, carry},
        // Zero gives the empty string.
        {"zero", Challenge({}), 3, {}},
    };
    for (const Case& c : cases) {
        auto answer = ChallengeAnswer(c.challenge, c.index, table);
        // Leading zero bytes would change the digest, so 147 must be hashed as the single byte
        // 0x93. Hex text makes a mismatch readable.
        EXPECT_EQ(ToHex(answer), ToHex(CMd5Digest::Digest(c.sum))) << c.name;
    }
}

TEST(ChallengeAnswer, IsZeroForAnIndexOutsideTheTable) {
    const ChallengeTable table = TestKeys().challenge;
    EXPECT_EQ(ChallengeAnswer(Challenge({1}), 4, table), (std::array<std::uint8_t, 16>{}));
    // The same challenge with the last valid index shows that the zeros above come from the index.
    EXPECT_NE(ChallengeAnswer(Challenge({1}), 3, table), (std::array<std::uint8_t, 16>{}));
}

} // namespace
