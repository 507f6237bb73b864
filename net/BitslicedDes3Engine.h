#pragma once
// The bitsliced triple-DES batch: up to 64 x W blocks are transposed into 64 bit slices (slice s holds bit s
// of every block), and the cipher then runs as boolean gates on whole slices, so one instruction works on
// every block of the batch. Permutations cost nothing (they only rename slices), the S-boxes are
// multiplexer trees built from the standard tables at compile time, and nothing is looked up by a key- or
// data-dependent index.
//
// Each translation unit that includes this header instantiates the engine for the vector width its
// compile options allow; the engine lives in an unnamed namespace so that the widths built for different
// instruction sets never merge at link time. Only BitslicedDes3*.cpp include it.

#include "net/Des3Tables.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace net::des3slice {
namespace {

template <class V> struct LaneTraits;
template <> struct LaneTraits<std::uint64_t> {
    static constexpr int kWords = 1;
    static std::uint64_t Get(const std::uint64_t& v, int) { return v; }
    static void Set(std::uint64_t& v, int, std::uint64_t word) { v = word; }
    static std::uint64_t Splat(std::uint64_t word) { return word; }
};

template <class V> struct VectorTraits {
    static constexpr int kWords = static_cast<int>(sizeof(V) / 8);
    static std::uint64_t Get(const V& v, int g) { return v[g]; }
    static void Set(V& v, int g, std::uint64_t word) { v[g] = word; }
    static V Splat(std::uint64_t word) { return V{} + word; }
};

template <class V>
using Traits =
    std::conditional_t<std::is_same_v<V, std::uint64_t>, LaneTraits<std::uint64_t>, VectorTraits<V>>;

// s ? b : a, lane by lane.
template <class V> inline V Sel(V s, V a, V b) {
    return a ^ ((a ^ b) & s);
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
    constexpr unsigned lo = T & 0xFU;
    constexpr unsigned hi = T >> 4;
    if constexpr (lo == hi) {
        return F2<V, lo>(x, y);
    } else {
        return Sel(w, F2<V, lo>(x, y), F2<V, hi>(x, y));
    }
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
    using Tr = Traits<V>;
    static constexpr int kWords = Tr::kWords;
    static constexpr std::size_t kBatch = 64U * static_cast<std::size_t>(kWords);

    // target ^= f(source, round key) for one S-box: expansion, key, S-box, permutation.
    template <int Box> static inline void BoxRound(V* target, const V* source, const std::uint64_t* key) {
        V x[6];
        for (int i = 0; i < 6; ++i) {
            x[i] = source[kExpansion[Box * 6 + i]] ^ Tr::Splat(key[Box * 6 + i]);
        }
        target[kSboxToRound[Box * 4 + 0]] ^= SboxBit<V, Box, 0>(x);
        target[kSboxToRound[Box * 4 + 1]] ^= SboxBit<V, Box, 1>(x);
        target[kSboxToRound[Box * 4 + 2]] ^= SboxBit<V, Box, 2>(x);
        target[kSboxToRound[Box * 4 + 3]] ^= SboxBit<V, Box, 3>(x);
    }

    template <int... Box>
    static inline void Round(V* target, const V* source, const std::uint64_t* key,
                             std::integer_sequence<int, Box...>) {
        (BoxRound<Box>(target, source, key), ...);
    }

    // Sixteen rounds with one key, forwards (encryption) or backwards (decryption). On return `a` holds
    // the left half of the stage's output before the final permutation and `b` the right half, which is
    // also the next stage's input after its initial permutation (the two cancel).
    static void Stage(V*& a, V*& b, const std::uint64_t* rounds, bool backwards) {
        for (int r = 0; r < 16; ++r) {
            const std::uint64_t* key = rounds + kRoundKeyBits * (backwards ? 15 - r : r);
            Round(a, b, key, std::make_integer_sequence<int, 8>{});
            std::swap(a, b);
        }
        // After an even number of rounds a = L16 and b = R16; the output is R16 L16.
        std::swap(a, b);
    }

    static void Transpose64(std::uint64_t (&rows)[64]) {
        std::uint64_t mask = 0x00000000FFFFFFFFULL;
        for (int j = 32; j != 0; j >>= 1, mask ^= mask << j) {
            for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
                const std::uint64_t t = (rows[k] ^ (rows[k | j] >> j)) & mask;
                rows[k] ^= t;
                rows[k | j] ^= t << j;
            }
        }
    }

    static std::uint64_t LoadBe64(const std::uint8_t* p) {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            value = (value << 8) | p[i];
        }
        return value;
    }
    static void StoreBe64(std::uint8_t* p, std::uint64_t value) {
        for (int i = 7; i >= 0; --i) {
            p[i] = static_cast<std::uint8_t>(value);
            value >>= 8;
        }
    }

    static void Run(const std::uint64_t* masks, bool encrypt, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t blocks) {
        V slices[64];
        for (int g = 0; g < kWords; ++g) {
            std::uint64_t rows[64];
            for (std::size_t k = 0; k < 64; ++k) {
                const std::size_t index = static_cast<std::size_t>(g) * 64 + k;
                rows[k] = index < blocks ? LoadBe64(in + index * 8) : 0;
            }
            Transpose64(rows);
            for (int s = 0; s < 64; ++s) {
                Tr::Set(slices[s], g, rows[s]);
            }
        }
        V left[32];
        V right[32];
        for (int i = 0; i < 32; ++i) {
            left[i] = slices[kInitial[i]];
            right[i] = slices[kInitial[32 + i]];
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
            slices[j] = from < 32 ? a[from] : b[from - 32];
        }
        for (int g = 0; g < kWords; ++g) {
            std::uint64_t rows[64];
            for (int s = 0; s < 64; ++s) {
                rows[s] = Tr::Get(slices[s], g);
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
};

} // namespace
} // namespace net::des3slice
