#pragma once
// The bitsliced triple-DES batch: up to 64 x W blocks are transposed into 64 bit slices (slice s holds bit s
// of every block), and the cipher then runs as boolean gates on whole slices, so one instruction works on
// every block of the batch. Permutations cost nothing (they only rename slices), the S-boxes are
// multiplexer trees built from the standard tables at compile time (with AVX-512VL each multiplexer and
// each three-input function is one instruction), and nothing is looked up by a key- or data-dependent
// index.
//
// Each translation unit that includes this header instantiates the engine for the vector width its
// compile options allow; the engine lives in an unnamed namespace so that the widths built for different
// instruction sets never merge at link time. Only BitslicedDes3*.cpp include it.

#include "net/Des3Tables.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__AVX512VL__)
#include <immintrin.h>
#endif

namespace net::des3slice {
namespace {

// A round-key bit (0 or -1) in every lane.
template <class V> inline V Splat(std::int8_t mask) {
    return V{} + static_cast<std::uint64_t>(static_cast<std::int64_t>(mask));
}

#if defined(__AVX512VL__)
// Any function of three inputs, given by its truth table (bit 4a + 2b + c), as one instruction.
template <class V, unsigned Table> inline V Ternary(V a, V b, V c) {
    static_assert(sizeof(V) == 16 || sizeof(V) == 32, "the three-input instruction takes 128 or 256 bits");
    if constexpr (sizeof(V) == 32) {
        return std::bit_cast<V>(_mm256_ternarylogic_epi64(
            std::bit_cast<__m256i>(a), std::bit_cast<__m256i>(b), std::bit_cast<__m256i>(c), Table));
    } else {
        return std::bit_cast<V>(_mm_ternarylogic_epi64(std::bit_cast<__m128i>(a), std::bit_cast<__m128i>(b),
                                                       std::bit_cast<__m128i>(c), Table));
    }
}
#endif

// s ? b : a, lane by lane.
template <class V> inline V Sel(V s, V a, V b) {
#if defined(__AVX512VL__)
    return Ternary<V, 0xCA>(s, b, a);
#else
    return a ^ ((a ^ b) & s);
#endif
}

// Functions of one to four inputs given by their truth tables (bit i = value at input index i, the first
// argument being the most significant index bit); equal halves collapse, constants fold away.
template <class V, unsigned T> inline V F1(V y) {
    if constexpr (T == 0) {
        return V{};
    } else if constexpr (T == 3) {
        return ~V{};
    } else if constexpr (T == 2) {
        return y;
    } else {
        return ~y;
    }
}
template <class V, unsigned T> inline V F2(V x, V y) {
    constexpr unsigned lo = T & 0x3U;
    constexpr unsigned hi = T >> 2;
    if constexpr (lo == hi) {
        return F1<V, lo>(y);
    } else {
        return Sel(x, F1<V, lo>(y), F1<V, hi>(y));
    }
}
template <class V, unsigned T> inline V F3(V w, V x, V y) {
#if defined(__AVX512VL__)
    return Ternary<V, T>(w, x, y);
#else
    constexpr unsigned lo = T & 0xFU;
    constexpr unsigned hi = T >> 4;
    if constexpr (lo == hi) {
        return F2<V, lo>(x, y);
    } else {
        return Sel(w, F2<V, lo>(x, y), F2<V, hi>(x, y));
    }
#endif
}
template <class V, unsigned T> inline V F4(V v, V w, V x, V y) {
    constexpr unsigned lo = T & 0xFFU;
    constexpr unsigned hi = T >> 8;
    if constexpr (lo == hi) {
        return F3<V, lo>(w, x, y);
    } else {
        return Sel(v, F3<V, lo>(w, x, y), F3<V, hi>(w, x, y));
    }
}

// Truth table over the column (input bits 2 to 5) of output bit `out` (0 = most significant) in `row`.
constexpr unsigned ColumnTable(int box, int out, int row) {
    unsigned table = 0;
    for (int column = 0; column < 16; ++column) {
        table |= ((kSbox[box][row * 16 + column] >> (3 - out)) & 1U) << column;
    }
    return table;
}

// One output bit of an S-box: the outer input bits (first and sixth) choose the row.
template <class V, int Box, int Out> inline V SboxBit(const V (&x)[6]) {
    const V row0 = F4<V, ColumnTable(Box, Out, 0)>(x[1], x[2], x[3], x[4]);
    const V row1 = F4<V, ColumnTable(Box, Out, 1)>(x[1], x[2], x[3], x[4]);
    const V row2 = F4<V, ColumnTable(Box, Out, 2)>(x[1], x[2], x[3], x[4]);
    const V row3 = F4<V, ColumnTable(Box, Out, 3)>(x[1], x[2], x[3], x[4]);
    return Sel(x[0], Sel(x[5], row0, row1), Sel(x[5], row2, row3));
}

template <class V> struct Engine {
    static constexpr int kWords = static_cast<int>(sizeof(V) / 8);

    // target ^= f(source, round key) for one S-box: expansion, key, S-box, permutation.
    template <int Box> static inline void BoxRound(V* target, const V* source, const std::int8_t* key) {
        V x[6];
        for (int i = 0; i < 6; ++i) {
            x[i] = source[kExpansion[Box * 6 + i]] ^ Splat<V>(key[Box * 6 + i]);
        }
        target[kSboxToRound[Box * 4 + 0]] ^= SboxBit<V, Box, 0>(x);
        target[kSboxToRound[Box * 4 + 1]] ^= SboxBit<V, Box, 1>(x);
        target[kSboxToRound[Box * 4 + 2]] ^= SboxBit<V, Box, 2>(x);
        target[kSboxToRound[Box * 4 + 3]] ^= SboxBit<V, Box, 3>(x);
    }

    template <int... Box>
    static inline void Round(V* target, const V* source, const std::int8_t* key,
                             std::integer_sequence<int, Box...>) {
        (BoxRound<Box>(target, source, key), ...);
    }

    // Sixteen rounds with one key, forwards (encryption) or backwards (decryption). On return `a` holds
    // the left half of the stage's output before the final permutation and `b` the right half, which is
    // also the next stage's input after its initial permutation (the two cancel).
    static void Stage(V*& a, V*& b, const std::int8_t* rounds, bool backwards) {
        for (int r = 0; r < 16; ++r) {
            const std::int8_t* key = rounds + kRoundKeyBits * (backwards ? 15 - r : r);
            Round(a, b, key, std::make_integer_sequence<int, 8>{});
            std::swap(a, b);
        }
        // After an even number of rounds a = L16 and b = R16; the output is R16 L16.
        std::swap(a, b);
    }

    // One step of the 64 x 64 bit-matrix transpose: swaps the off-diagonal J x J blocks of every 2J x 2J
    // block. Constant shifts and masks let the compiler vectorise the inner loop.
    template <int J> static void TransposeStep(std::uint64_t (&rows)[64]) {
        constexpr std::uint64_t kMasks[] = {0x5555555555555555ULL, 0x3333333333333333ULL,
                                            0x0F0F0F0F0F0F0F0FULL, 0x00FF00FF00FF00FFULL,
                                            0x0000FFFF0000FFFFULL, 0x00000000FFFFFFFFULL};
        constexpr std::uint64_t mask = kMasks[std::countr_zero(static_cast<unsigned>(J))];
        for (int k = 0; k < 64; k += 2 * J) {
            for (int i = k; i < k + J; ++i) {
                const std::uint64_t t = (rows[i] ^ (rows[i + J] >> J)) & mask;
                rows[i] ^= t;
                rows[i + J] ^= t << J;
            }
        }
    }
    // Row k bit 63 - s becomes row s bit 63 - k.
    static void Transpose64(std::uint64_t (&rows)[64]) {
        TransposeStep<32>(rows);
        TransposeStep<16>(rows);
        TransposeStep<8>(rows);
        TransposeStep<4>(rows);
        TransposeStep<2>(rows);
        TransposeStep<1>(rows);
    }

    static std::uint64_t LoadBe64(const std::uint8_t* p) {
        std::uint64_t value;
        std::memcpy(&value, p, 8);
        return __builtin_bswap64(value);
    }
    static void StoreBe64(std::uint8_t* p, std::uint64_t value) {
        value = __builtin_bswap64(value);
        std::memcpy(p, &value, 8);
    }

    // Blocks to slices: each group of 64 blocks is transposed on its own, and word g of every slice comes
    // from group g. The words are laid out slice by slice, so each slice is one vector load.
    static void ToSlices(const std::uint8_t* in, std::size_t blocks, std::uint64_t (&words)[64 * kWords]) {
        for (int g = 0; g < kWords; ++g) {
            std::uint64_t rows[64];
            for (std::size_t k = 0; k < 64; ++k) {
                const std::size_t index = static_cast<std::size_t>(g) * 64 + k;
                rows[k] = index < blocks ? LoadBe64(in + index * 8) : 0;
            }
            Transpose64(rows);
            for (int s = 0; s < 64; ++s) {
                words[s * kWords + g] = rows[s];
            }
        }
    }
    static void FromSlices(const std::uint64_t (&words)[64 * kWords], std::uint8_t* out, std::size_t blocks) {
        for (int g = 0; g < kWords; ++g) {
            std::uint64_t rows[64];
            for (int s = 0; s < 64; ++s) {
                rows[s] = words[s * kWords + g];
            }
            Transpose64(rows);
            for (std::size_t k = 0; k < 64; ++k) {
                const std::size_t index = static_cast<std::size_t>(g) * 64 + k;
                if (index < blocks) {
                    StoreBe64(out + index * 8, rows[k]);
                }
            }
        }
    }

    static void Run(const std::int8_t* masks, bool encrypt, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t blocks) {
        alignas(64) std::uint64_t words[64 * kWords];
        ToSlices(in, blocks, words);
        // The initial permutation only chooses which slice starts where.
        V left[32];
        V right[32];
        for (int i = 0; i < 32; ++i) {
            std::memcpy(&left[i], &words[kInitial[i] * kWords], sizeof(V));
            std::memcpy(&right[i], &words[kInitial[32 + i] * kWords], sizeof(V));
        }
        V* a = left;
        V* b = right;
        constexpr std::size_t kKey = kRoundKeyBits * 16;
        if (encrypt) {
            Stage(a, b, masks, false);
            Stage(a, b, masks + kKey, true);
            Stage(a, b, masks + 2 * kKey, false);
        } else {
            Stage(a, b, masks + 2 * kKey, true);
            Stage(a, b, masks + kKey, false);
            Stage(a, b, masks, true);
        }
        for (int j = 0; j < 64; ++j) {
            const int from = kFinal[j];
            std::memcpy(&words[j * kWords], from < 32 ? &a[from] : &b[from - 32], sizeof(V));
        }
        FromSlices(words, out, blocks);
    }
};

} // namespace
} // namespace net::des3slice
