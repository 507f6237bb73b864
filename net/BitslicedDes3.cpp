#include "net/BitslicedDes3.h"

#include "net/BitslicedDes3Engine.h"

#include <algorithm>

namespace net {

namespace des3slice {

void Batch64(const std::int8_t* masks, bool encrypt, const std::uint8_t* in, std::uint8_t* out,
             std::size_t blocks) {
    Engine<std::uint64_t>::Run(masks, encrypt, in, out, blocks);
}

using Vector128 = std::uint64_t __attribute__((vector_size(16)));
void Batch128(const std::int8_t* masks, bool encrypt, const std::uint8_t* in, std::uint8_t* out,
              std::size_t blocks) {
    Engine<Vector128>::Run(masks, encrypt, in, out, blocks);
}

bool CanRunAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool CanRunAvx512Vl() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

} // namespace des3slice

namespace {

struct Width {
    std::size_t blocks;
    des3slice::BatchFunction run;
};

// The engines this processor can run, narrowest first, and the fewest blocks worth a batch (below that the
// library's block-by-block code is faster). Measured: a 128-block batch with the three-input logic
// instruction costs about as much as 16 blocks through the library, a 64-block batch without it about as
// much as 24; two 256-bit batches ran faster than one 512-bit batch.
struct Widths {
    Width list[3];
    int count = 0;
    std::size_t worthFrom = 24;
    Widths() {
        if (des3slice::CanRunAvx512Vl()) {
            list[count++] = {128, des3slice::Batch128Vl};
            list[count++] = {256, des3slice::Batch256Vl};
            worthFrom = 16;
            return;
        }
        list[count++] = {64, des3slice::Batch64};
        list[count++] = {128, des3slice::Batch128};
        if (des3slice::CanRunAvx2()) {
            list[count++] = {256, des3slice::Batch256};
        }
    }
};

const Widths& AvailableWidths() {
    static const Widths widths;
    return widths;
}

int KeyBit(std::span<const std::uint8_t> key8, int bit) {
    return (key8[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1;
}

} // namespace

void CBitslicedDes3::SetKey(std::span<const std::uint8_t, 24> key) {
    for (std::size_t k = 0; k < 3; ++k) {
        const auto key8 = key.subspan(k * 8, 8);
        for (std::size_t round = 0; round < 16; ++round) {
            for (std::size_t j = 0; j < des3slice::kRoundKeyBits; ++j) {
                m_masks[(k * 16 + round) * des3slice::kRoundKeyBits + j] =
                    static_cast<std::int8_t>(-KeyBit(key8, des3slice::kRoundKeyBit[round][j]));
            }
        }
    }
}

void CBitslicedDes3::Transform(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                               bool encrypt) const {
    const Widths& widths = AvailableWidths();
    while (blocks > 0) {
        // The narrowest engine that takes the rest in one pass, or the widest one.
        const Width* width = &widths.list[widths.count - 1];
        for (int i = 0; i < widths.count; ++i) {
            if (widths.list[i].blocks >= blocks) {
                width = &widths.list[i];
                break;
            }
        }
        const std::size_t batch = std::min(blocks, width->blocks);
        width->run(m_masks.data(), encrypt, in, out, batch);
        in += batch * 8;
        out += batch * 8;
        blocks -= batch;
    }
}

std::size_t CBitslicedDes3::WorthFrom() {
    return AvailableWidths().worthFrom;
}

} // namespace net
