/*
 * Turns the standard's one-based tables into the zero-based forms a bitsliced engine works from,
 * all at compile time, so nothing needs initialising at run time. The raw tables sit in detail;
 * Zero, Inverse and InverseP derive the public arrays from them, and RoundKeyBits plays the key
 * schedule through on bit numbers instead of key values. Static assertions stop the build if an
 * S-box row or the initial permutation is not a permutation. The batch functions declared at the
 * end share one signature, so one of them can be picked at run time.
 */
#pragma once
// The DES tables (FIPS 46-3), zero-based: bit 0 is the most significant bit of the first byte. Used by the
// bitsliced engine and its key schedule.

#include <array>
#include <cstddef>
#include <cstdint>

namespace net::des3slice {

inline constexpr std::size_t kRoundKeyBits = 48;
// 3 keys of 16 rounds of 48 bits make 2304 masks, one byte each.
inline constexpr std::size_t kKeyMasks = std::size_t{3} * 16 * kRoundKeyBits;

namespace detail {
// An entry of 58 becomes 57. Entries must be at least 1, because 0 would wrap to 255.
template <std::size_t N> constexpr std::array<std::uint8_t, N> Zero(const int (&oneBased)[N]) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = static_cast<std::uint8_t>(oneBased[i] - 1);
    }
    return out;
}
// Entry i names the input bit that moves to position i: output bit 0 comes from bit 58, the second
// bit of the eighth byte.
constexpr int kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                         62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                         57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                         61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Eight groups of six: each takes four bits of its own plus the neighbouring bit on either side,
// wrapping round at the ends. That widens 32 bits to 48, with 16 of them used twice.
constexpr int kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                        12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                        22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr int kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// The first 28 entries fill the left half, the other 28 the right. Multiples of 8 do not occur, so
// the lowest bit of each key byte has no effect on any round key.
constexpr int kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                          35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                          46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Counts positions in the two rotated halves, not key bits. The first 24 entries pick from the
// left half (1 to 28), the last 24 from the right, and eight positions are skipped in each round.
constexpr int kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// If output i takes input p[i], then on the way back output p[i] takes input i: kInitial[0] is 57,
// so kFinal[57] is 0. A repeated entry would overwrite one slot and leave another at 0, so the
// argument must be a true permutation.
constexpr std::array<std::uint8_t, 64> Inverse(const std::array<std::uint8_t, 64>& permutation) {
    std::array<std::uint8_t, 64> out{};
    for (std::size_t i = 0; i < 64; ++i) {
        out[permutation[i]] = static_cast<std::uint8_t>(i);
    }
    return out;
}
// Where each S-box output bit lands in the round function's output.
constexpr std::array<std::uint8_t, 32> InverseP() {
    // kP[0] is 16, so S-box output bit 15, the last bit of the fourth box, goes to round output
    // bit 0.
    std::array<std::uint8_t, 32> out{};
    for (std::size_t j = 0; j < 32; ++j) {
        out[static_cast<std::size_t>(kP[j] - 1)] = static_cast<std::uint8_t>(j);
    }
    return out;
}
} // namespace detail

inline constexpr std::array<std::uint8_t, 64> kInitial = detail::Zero(detail::kIp);
inline constexpr std::array<std::uint8_t, 64> kFinal = detail::Inverse(kInitial);
inline constexpr std::array<std::uint8_t, 48> kExpansion = detail::Zero(detail::kE);
inline constexpr std::array<std::uint8_t, 32> kSboxToRound = detail::InverseP();

namespace detail {
// For each round and round-key bit, the key bit it is: the first choice, the left rotations of both halves
// up to that round, then the second choice.
constexpr std::array<std::array<std::uint8_t, 48>, 16> RoundKeyBits() {
    std::array<std::array<std::uint8_t, 48>, 16> out{};
    // Holds the numbers of key bits, not their values, so one table serves every key.
    std::array<std::uint8_t, 56> cd{};
    for (std::size_t i = 0; i < 56; ++i) {
        cd[i] = static_cast<std::uint8_t>(kPc1[i] - 1);
    }
    for (std::size_t round = 0; round < 16; ++round) {
        // Four rounds rotate by one and twelve by two, 28 places in all, which brings both halves
        // back to their starting position after the last round.
        const int shifts = round == 0 || round == 1 || round == 8 || round == 15 ? 1 : 2;
        for (int s = 0; s < shifts; ++s) {
            // The loop overwrites the first entry of each half at once, so both are saved here and
            // put back at the ends.
            const std::uint8_t c0 = cd[0];
            const std::uint8_t d0 = cd[28];
            // Stops at 26 so that the left half does not pull in cd[28], which belongs to the
            // right half.
            for (std::size_t i = 0; i < 27; ++i) {
                cd[i] = cd[i + 1];
                cd[28 + i] = cd[29 + i];
            }
            cd[27] = c0;
            cd[55] = d0;
        }
        for (std::size_t j = 0; j < 48; ++j) {
            // For round 0 and j = 0, kPc2 gives 14, so cd[13] is read. After one rotation it holds
            // what began in cd[14], which is 10 - 1 = 9: the second bit of the second key byte.
            out[round][j] = cd[static_cast<std::size_t>(kPc2[j] - 1)];
        }
    }
    return out;
}
} // namespace detail

inline constexpr std::array<std::array<std::uint8_t, 48>, 16> kRoundKeyBit = detail::RoundKeyBits();

// S-boxes, each 4 rows of 16 columns.
inline constexpr std::uint8_t kSbox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

namespace detail {
// Bit v of seen marks value v, so 16 columns reach exactly 0xFFFF only when each of 0 to 15 occurs
// once. Two swapped entries in a row still pass.
constexpr bool RowsArePermutations() {
    for (const auto& box : kSbox) {
        for (int row = 0; row < 4; ++row) {
            unsigned seen = 0;
            for (int column = 0; column < 16; ++column) {
                seen |= 1U << box[row * 16 + column];
            }
            if (seen != 0xFFFFU) {
                return false;
            }
        }
    }
    return true;
}
// 64 entries can set all 64 bits only without a repeat. An entry of 64 or more would be an
// undefined shift, which a constant expression rejects.
constexpr bool IsPermutation(const std::array<std::uint8_t, 64>& p) {
    std::uint64_t seen = 0;
    for (std::uint8_t v : p) {
        seen |= std::uint64_t{1} << v;
    }
    return seen == ~std::uint64_t{0};
}
} // namespace detail
static_assert(detail::RowsArePermutations(), "every S-box row is a permutation of 0..15");
// kFinal undoes kInitial only while this holds.
static_assert(detail::IsPermutation(kInitial), "the initial permutation is a permutation");

// One batch of at most BatchBlocks blocks through the engine of one vector width. `masks` holds the three
// keys' round-key bits (key, round, bit), each 0 or -1 (all bits set).
using BatchFunction = void (*)(const std::int8_t* masks, bool encrypt, const std::uint8_t* in,
                               std::uint8_t* out, std::size_t blocks);
// Whether this processor runs the AVX2 engine and the AVX-512VL engines.
bool CanRunAvx2();
// Ask before choosing such an engine: instructions the processor lacks would end the process.
bool CanRunAvx512Vl();

void Batch64(const std::int8_t* masks, bool encrypt, const std::uint8_t* in, std::uint8_t* out,
             std::size_t blocks);
void Batch128(const std::int8_t* masks, bool encrypt, const std::uint8_t* in, std::uint8_t* out,
              std::size_t blocks);
void Batch256(const std::int8_t* masks, bool encrypt, const std::uint8_t* in, std::uint8_t* out,
              std::size_t blocks);
void Batch128Vl(const std::int8_t* masks, bool encrypt, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks);
void Batch256Vl(const std::int8_t* masks, bool encrypt, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks);

} // namespace net::des3slice
