// The bitsliced triple-DES engine against libcrypto's triple DES: every engine width this processor can
// run, batch boundaries, partial batches, in-place use, the published vector and key-bit handling.
#include "net/BitslicedDes3.h"

#include "net/Cipher.h"
#include "tests/net/TestSupport.h"

#include <gtest/gtest.h>
#include <random>

using namespace net;
using namespace nettest;

namespace {

Bytes RandomBytes(std::mt19937& rng, std::size_t n) {
    Bytes out(n);
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(rng());
    }
    return out;
}

Bytes Sliced(const Bytes& key, const Bytes& data, bool encrypt) {
    CBitslicedDes3 engine;
    engine.SetKey(std::span<const std::uint8_t, 24>(key.data(), 24));
    Bytes out(data.size());
    engine.Transform(data.data(), out.data(), data.size() / 8, encrypt);
    return out;
}

// The published triple-DES example (three distinct keys), repeated so that it fills several batches.
TEST(BitslicedDes3, RepeatedPublishedVectorGivesThePublishedCipherText) {
    const Bytes key = FromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
    const Bytes plain = FromText("The qufck brown fox jump");
    const std::string cipher = "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900";
    Bytes many;
    std::string expected;
    for (int i = 0; i < 100; ++i) { // 300 blocks
        many.insert(many.end(), plain.begin(), plain.end());
        expected += cipher;
    }
    EXPECT_EQ(ToHex(Sliced(key, many, true)), expected);
    EXPECT_EQ(Sliced(key, Sliced(key, many, true), false), many);
}

// Block counts around every batch size (64, 128, 256 blocks) and across several batches.
class BlockCounts : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BlockCounts, EncryptAndDecryptMatchTheLibrary) {
    std::mt19937 rng(static_cast<unsigned>(GetParam()));
    const Bytes key = RandomBytes(rng, 24);
    const Bytes data = RandomBytes(rng, GetParam() * 8);
    EXPECT_EQ(Sliced(key, data, true), EvpDes3(key, data, true));
    EXPECT_EQ(Sliced(key, data, false), EvpDes3(key, data, false));
}

INSTANTIATE_TEST_SUITE_P(Counts, BlockCounts,
                         ::testing::Values(1, 2, 31, 32, 63, 64, 65, 127, 128, 129, 255, 256, 257, 400, 511,
                                           513, 1024, 2557));

// Each engine the processor can run, called directly, so that the narrower ones are checked even where
// the dispatch would always pick a wider one.
struct EngineCase {
    const char* name;
    des3slice::BatchFunction run;
    std::size_t blocks;
    bool (*runs)(); // whether this processor runs the engine
};

bool Always() {
    return true;
}

class Engines : public ::testing::TestWithParam<EngineCase> {};

TEST_P(Engines, FullAndPartialBatchesMatchTheLibrary) {
    const EngineCase& c = GetParam();
    if (!c.runs()) {
        GTEST_SKIP() << "this processor does not run " << c.name;
    }
    std::mt19937 rng(7);
    const Bytes key = RandomBytes(rng, 24);
    CBitslicedDes3 keyed;
    keyed.SetKey(std::span<const std::uint8_t, 24>(key.data(), 24));
    for (std::size_t blocks : {c.blocks, c.blocks - 1, std::size_t{1}}) {
        const Bytes data = RandomBytes(rng, blocks * 8);
        for (bool encrypt : {true, false}) {
            Bytes out(data.size());
            c.run(keyed.Masks(), encrypt, data.data(), out.data(), blocks);
            EXPECT_EQ(out, EvpDes3(key, data, encrypt)) << c.name << " blocks " << blocks;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, Engines,
    ::testing::Values(EngineCase{"Scalar64", des3slice::Batch64, 64, Always},
                      EngineCase{"Sse128", des3slice::Batch128, 128, Always},
                      EngineCase{"Avx2_256", des3slice::Batch256, 256, des3slice::CanRunAvx2},
                      EngineCase{"AvxVl128", des3slice::Batch128Vl, 128, des3slice::CanRunAvx512Vl},
                      EngineCase{"AvxVl256", des3slice::Batch256Vl, 256, des3slice::CanRunAvx512Vl}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(BitslicedDes3, InPlaceGivesTheSameBytes) {
    std::mt19937 rng(3);
    const Bytes key = RandomBytes(rng, 24);
    const Bytes data = RandomBytes(rng, std::size_t{300} * 8);
    CBitslicedDes3 engine;
    engine.SetKey(std::span<const std::uint8_t, 24>(key.data(), 24));
    Bytes buffer = data;
    engine.Transform(buffer.data(), buffer.data(), 300, true);
    EXPECT_EQ(buffer, EvpDes3(key, data, true));
    engine.Transform(buffer.data(), buffer.data(), 300, false);
    EXPECT_EQ(buffer, data);
}

// The lowest bit of each key byte (the parity bit) takes no part; the all-zero weak key is used as given.
TEST(BitslicedDes3, ParityBitsAreIgnoredAndWeakKeysAccepted) {
    std::mt19937 rng(5);
    const Bytes data = RandomBytes(rng, std::size_t{100} * 8);
    Bytes key = RandomBytes(rng, 24);
    Bytes flipped = key;
    for (auto& b : flipped) {
        b ^= 0x01;
    }
    EXPECT_EQ(Sliced(key, data, true), Sliced(flipped, data, true));
    const Bytes zero(24, 0);
    EXPECT_EQ(Sliced(zero, data, true), EvpDes3(zero, data, true));
}

// The cipher class hands long inputs to the engine and short ones to the library: both give the library's
// bytes, including a zero-filled last block.
TEST(BitslicedDes3, TripleDesCipherGivesTheLibraryBytesOnBothSidesOfTheSwitch) {
    std::mt19937 rng(11);
    const Bytes key = RandomBytes(rng, 24);
    CDes3Cipher cipher;
    ASSERT_TRUE(cipher.SetKey(kKeyTypeDes3, key));
    const std::size_t from = CBitslicedDes3::WorthFrom() * 8;
    for (std::size_t size : {from - 8, from - 3, from, std::size_t{3192}}) {
        const Bytes plain = RandomBytes(rng, size);
        Bytes padded = plain;
        padded.resize((size + 7) / 8 * 8, 0);
        Bytes out(padded.size());
        ASSERT_EQ(cipher.Encrypt(plain, out), static_cast<int>(padded.size()));
        EXPECT_EQ(out, EvpDes3(key, padded, true)) << size;
        Bytes back(out.size());
        ASSERT_EQ(cipher.Decrypt(out, back), static_cast<int>(out.size()));
        EXPECT_EQ(back, padded) << size;
    }
}

} // namespace
