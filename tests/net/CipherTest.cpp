/*
 * Checks the DES, triple-DES, MD5 and RSA classes, which share the calls SetKey, Encrypt and
 * Decrypt. A cipher is keyed first, then Encrypt and Decrypt return the number of bytes written,
 * or -1 when they refuse. The block ciphers are compared with fixed vectors, while RSA output goes
 * back through the test's server key. The remaining tests pin the refusals: short output, partial
 * blocks, bad keys and unsupported directions.
 */
#include "net/Cipher.h"

#include "tests/net/TestSupport.h"

#include <functional>
#include <gtest/gtest.h>

using namespace net;
using namespace nettest;

namespace {

// Exactly 24 bytes, three DES blocks, so full-length runs need no fill.
const Bytes kNowIsTheTime = FromText("Now is the time for all ");

// Key and cipher text are written in hex. `make` builds a fresh cipher for each test, so no key
// carries over from another case.
struct BlockVector {
    const char* name;
    std::function<std::unique_ptr<CCipher>()> make;
    int type;
    const char* key;
    Bytes plain;
    const char* cipher;
};

// Uses EXPECT because an ASSERT cannot be used in a function that returns a value.
std::unique_ptr<CCipher> Keyed(const BlockVector& v) {
    auto cipher = v.make();
    EXPECT_TRUE(cipher->SetKey(v.type, FromHex(v.key)));
    return cipher;
}

class BlockVectors : public ::testing::TestWithParam<BlockVector> {};

TEST_P(BlockVectors, EncryptAndDecryptMatchPublishedVectors) {
    const BlockVector& v = GetParam();
    auto cipher = Keyed(v);
    Bytes out(v.plain.size());
    ASSERT_EQ(cipher->Encrypt(v.plain, out), static_cast<int>(v.plain.size()));
    EXPECT_EQ(ToHex(out), v.cipher);
    Bytes back(out.size());
    ASSERT_EQ(cipher->Decrypt(out, back), static_cast<int>(out.size()));
    EXPECT_EQ(back, v.plain);
    // In place gives the same bytes.
    Bytes inPlace = v.plain;
    // The same object has already encrypted and decrypted once. For CBC, equal bytes here also
    // show that each call starts the chain afresh instead of continuing the last one.
    ASSERT_EQ(cipher->Encrypt(inPlace, inPlace), static_cast<int>(v.plain.size()));
    EXPECT_EQ(inPlace, out);
    ASSERT_EQ(cipher->Decrypt(inPlace, inPlace), static_cast<int>(v.plain.size()));
    EXPECT_EQ(inPlace, v.plain);
}

// The CBC key is 16 bytes: the 8-byte DES key followed by the 8-byte start vector. The triple-DES
// key is three 8-byte keys in a row.
INSTANTIATE_TEST_SUITE_P(
    Ciphers, BlockVectors,
    ::testing::Values(BlockVector{"DesEcb", [] { return std::make_unique<CDesEcbCipher>(); }, kKeyTypeDesEcb,
                                  "0123456789abcdef", kNowIsTheTime,
                                  "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
                      // The weak all-zero key must be used as given: no parity adjustment, no rejection.
                      BlockVector{"DesEcbWeakKey", [] { return std::make_unique<CDesEcbCipher>(); },
                                  kKeyTypeDesEcb, "0000000000000000", Bytes(8, 0), "8ca64de9c1b123a7"},
                      BlockVector{"DesCbc", [] { return std::make_unique<CDesCbcCipher>(); }, kKeyTypeDesCbc,
                                  "0123456789abcdef1234567890abcdef", kNowIsTheTime,
                                  "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
                      BlockVector{"Des3", [] { return std::make_unique<CDes3Cipher>(); }, kKeyTypeDes3,
                                  "0123456789abcdef23456789abcdef01456789abcdef0123",
                                  FromText("The qufck brown fox jump"),
                                  "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
                      // K1 = K2 = K3 reduces EDE to single DES.
                      BlockVector{"Des3EqualKeys", [] { return std::make_unique<CDes3Cipher>(); },
                                  kKeyTypeDes3, "0123456789abcdef0123456789abcdef0123456789abcdef",
                                  kNowIsTheTime, "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"}),
    [](const ::testing::TestParamInfo<BlockVector>& vector) { return std::string(vector.param.name); });

TEST(BlockCipher, PartialLastBlockIsZeroFilledAndCapacityIsChecked) {
    CDesCbcCipher cbc;
    ASSERT_TRUE(cbc.SetKey(kKeyTypeDesCbc, FromHex("0123456789abcdef1234567890abcdef")));
    // 21 bytes encrypt like the same text zero-filled to 24, with the chain running through the fill.
    Bytes padded = kNowIsTheTime;
    std::fill(padded.begin() + 21, padded.end(), std::uint8_t{0});
    Bytes expected(24);
    ASSERT_EQ(cbc.Encrypt(padded, expected), 24);

    Bytes out(24, 0xEE);
    EXPECT_EQ(cbc.Encrypt(std::span(kNowIsTheTime).first(21), out), 24);
    EXPECT_EQ(out, expected);

    // The capacity is measured against the filled size: 23 bytes would hold the 21 input bytes,
    // but the output needs 24.
    Bytes tooSmall(23, 0xEE);
    EXPECT_EQ(cbc.Encrypt(std::span(kNowIsTheTime).first(21), tooSmall), -1);
    EXPECT_EQ(tooSmall, Bytes(23, 0xEE)) << "a refused call writes nothing";
    // Empty input is a success with nothing written, so callers must tell 0 from -1.
    EXPECT_EQ(cbc.Encrypt({}, out), 0);

    EXPECT_EQ(cbc.Decrypt(std::span(expected).first(20), out), -1) << "not whole blocks";
    EXPECT_EQ(cbc.Decrypt(expected, tooSmall), -1) << "capacity";
}

// The key cannot be read back, so the test encrypts the same text before and after the refused
// calls; equal output means that the first key is still in use.
TEST(BlockCipher, RefusedKeyKeepsThePreviousOne) {
    struct Case {
        std::function<std::unique_ptr<CCipher>()> make;
        int goodType;
        std::size_t goodLen;
    };
    const Case cases[] = {{[] { return std::make_unique<CDesEcbCipher>(); }, kKeyTypeDesEcb, 8},
                          {[] { return std::make_unique<CDesCbcCipher>(); }, kKeyTypeDesCbc, 16},
                          {[] { return std::make_unique<CDes3Cipher>(); }, kKeyTypeDes3, 24}};
    const Bytes key = FromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
    const Bytes other = FromHex("fedcba9876543210fedcba9876543210fedcba9876543210");
    for (const Case& c : cases) {
        auto cipher = c.make();
        Bytes out(8);
        EXPECT_EQ(cipher->Encrypt(kNowIsTheTime, out), -1) << "unkeyed";
        ASSERT_TRUE(cipher->SetKey(c.goodType, std::span(key).first(c.goodLen)));
        Bytes before(24);
        ASSERT_EQ(cipher->Encrypt(kNowIsTheTime, before), 24);
        // One byte short of the length this cipher needs.
        EXPECT_FALSE(cipher->SetKey(c.goodType, std::span(other).first(c.goodLen - 1))) << c.goodType;
        // Adding one modulo 3 gives a type number that differs from the accepted one.
        EXPECT_FALSE(cipher->SetKey((c.goodType + 1) % 3, other)) << c.goodType;
        Bytes after(24);
        ASSERT_EQ(cipher->Encrypt(kNowIsTheTime, after), 24);
        EXPECT_EQ(after, before) << c.goodType;
    }
}

TEST(Md5Digest, MatchesPublishedVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"}};
    for (auto [text, digest] : vectors) {
        EXPECT_EQ(ToHex(CMd5Digest::Digest(FromText(text))), digest) << text;
    }
    CMd5Digest md5;
    Bytes out(15);
    // A digest is 16 bytes, so 15 bytes of room are refused.
    EXPECT_EQ(md5.Encrypt(FromText("abc"), out), -1);
    out.resize(16);
    EXPECT_EQ(md5.Encrypt(FromText("abc"), out), 16);
    // A digest cannot be reversed and takes no key, so these two shared calls refuse.
    EXPECT_EQ(md5.Decrypt(out, out), -1);
    EXPECT_FALSE(md5.SetKey(0, out));
}

// RSA encryption padding is random, so the output cannot be compared with a fixed text; each block
// is decrypted with the server key instead. The limit of 117 is the 128-byte block less the 11
// bytes that PKCS#1 v1.5 padding needs, so 118 bytes take two blocks.
TEST(RsaPublicKey, EncryptsBlocksTheServerKeyDecrypts) {
    CRsaPublicKey rsa;
    auto blob = ServerKey().Blob();
    ASSERT_TRUE(rsa.SetKey(7, blob));
    struct Case {
        std::size_t input;
        int output;
    };
    // 1024 bits: 128-byte blocks carrying at most 117 bytes each.
    const Case cases[] = {{24, 128}, {117, 128}, {118, 256}, {0, 0}};
    for (const Case& c : cases) {
        Bytes plain(c.input);
        for (std::size_t i = 0; i < plain.size(); ++i) {
            // Multiplying by 7 gives every position a different value at these sizes, so lost or
            // swapped bytes would show.
            plain[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        Bytes out(300);
        ASSERT_EQ(rsa.Encrypt(plain, out), c.output) << c.input;
        Bytes back;
        for (int at = 0; at < c.output; at += 128) {
            auto block = ServerKey().Decrypt(std::span(out).subspan(static_cast<std::size_t>(at), 128));
            ASSERT_TRUE(block.has_value());
            back.insert(back.end(), block->begin(), block->end());
        }
        EXPECT_EQ(back, plain) << c.input;
    }
    // Two blocks need 256 bytes, so this is one byte short.
    Bytes small(255);
    EXPECT_EQ(rsa.Encrypt(Bytes(118), small), -1) << "capacity below two blocks";
    EXPECT_EQ(rsa.Decrypt(small, small), -1);
}

TEST(RsaPublicKey, RefusesUnusableBlobs) {
    auto good = ServerKey().Blob();
    CRsaPublicKey rsa;
    // A blob cut to 257 bytes is refused by SetKey itself, and Encrypt then has no key to work
    // with.
    EXPECT_FALSE(rsa.SetKey(0, std::span(good).first(257)));
    Bytes out(256);
    EXPECT_EQ(rsa.Encrypt(Bytes(24), out), -1) << "no key loaded";

    struct Case {
        const char* name;
        unsigned bits;
    };
    // The block size comes from the stated bits, so a statement below 512 bits or one that does not
    // match the modulus must be refused rather than produce blocks of the wrong size.
    for (Case c :
         {Case{"too small", 504}, Case{"larger than modulus", 1032}, Case{"smaller than modulus", 1016}}) {
        auto blob = good;
        // The stated bit count is stored low byte first: 504 is 0x01F8, written as F8 01. The
        // modulus stays as it was, so only the statement is wrong.
        blob[0] = static_cast<std::uint8_t>(c.bits);
        blob[1] = static_cast<std::uint8_t>(c.bits >> 8);
        // SetKey still accepts the altered blob, and the refusal comes from Encrypt. A true result
        // from SetKey is therefore no proof that the key can be used.
        ASSERT_TRUE(rsa.SetKey(0, blob));
        EXPECT_EQ(rsa.Encrypt(Bytes(24), out), -1) << c.name;
    }
}

} // namespace
