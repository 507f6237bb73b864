#pragma once
// Triple DES EDE in ECB mode over many blocks at once, bitsliced: the blocks of a batch are transposed into
// bit slices and the cipher runs as boolean operations on whole slices, up to 256 blocks per instruction
// with the processor's widest vectors. Its time depends only on the number of blocks, never on keys or data
// (no table is indexed by them). Results are those of DES_ecb3_encrypt with the same three keys.

#include "net/Des3Tables.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace net {

class CBitslicedDes3 {
public:
    // K1, K2, K3 as 24 bytes; parity bits are ignored, weak keys accepted.
    void SetKey(std::span<const std::uint8_t, 24> key);
    // Encrypts (E K1, D K2, E K3) or decrypts whole 8-byte blocks; in and out may be the same memory.
    void Transform(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks, bool encrypt) const;
    // The fewest blocks for which the engine beats the library's block-by-block code on this processor.
    static std::size_t WorthFrom();
    // The three keys' round-key bits in the layout the batch functions take (key, round, bit).
    const std::int8_t* Masks() const { return m_masks.data(); }

private:
    std::array<std::int8_t, des3slice::kKeyMasks> m_masks{};
};

} // namespace net
