// Ed25519 signatures of update files and the key lists the updater trusts.

#include "update/Signature.h"

#include <gtest/gtest.h>

namespace {

// The span only points into `text`, so the characters must outlive it, as string literals do.
std::span<const unsigned char> Bytes(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Each refused call changes one thing: a message byte, the key, a single signature bit, or the
// length, 63 bytes instead of 64.
TEST(Signature, VerifiesOnlyTheSignedBytesWithTheSignersKey) {
    const auto signer = update::GenerateKeyPair();
    const auto other = update::GenerateKeyPair();
    ASSERT_TRUE(signer && other);
    const auto signature = update::Sign(Bytes("program bytes"), signer->privateKey);
    ASSERT_TRUE(signature);

    EXPECT_TRUE(update::Verify(Bytes("program bytes"), *signature, signer->publicKey));
    EXPECT_FALSE(update::Verify(Bytes("program bytez"), *signature, signer->publicKey));
    EXPECT_FALSE(update::Verify(Bytes("program bytes"), *signature, other->publicKey));
    auto flipped = *signature;
    flipped[10] ^= 1;
    EXPECT_FALSE(update::Verify(Bytes("program bytes"), flipped, signer->publicKey));
    EXPECT_FALSE(update::Verify(Bytes("program bytes"), std::span(*signature).first(63), signer->publicKey));
    EXPECT_EQ(update::PublicKeyOf(signer->privateKey), signer->publicKey);
}

TEST(Signature, KeyListsParseOrAreRefusedWhole) {
    const std::string a(64, 'a');
    const std::string b = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
    // A semicolon with a space and a comma both separate keys, and the trailing comma adds no
    // empty third key.
    const auto keys = update::ParsePublicKeys(a + "; " + b + ",");
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 2U);
    // Digits are read in either case and written in lower case.
    EXPECT_EQ(update::ToHex(keys->at(1)), "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    // Empty text is a valid list of no keys, not a refusal.
    EXPECT_EQ(update::ParsePublicKeys("")->size(), 0U);
    // The second key has 62 digits; the valid first one doesn't rescue the list.
    EXPECT_FALSE(update::ParsePublicKeys(a + ";" + a.substr(2))); // short key
    // The length is right here, 63 digits plus "g", so only the character can be the reason.
    EXPECT_FALSE(update::ParsePublicKeys(a.substr(1) + "g"));     // not hexadecimal
}

} // namespace
