// The 128- and 256-bit engines built for AVX-512VL, whose three-input logic instruction makes each
// multiplexer of the S-boxes one instruction; only called when the processor has it.
#include "net/BitslicedDes3Engine.h"

namespace net::des3slice {

using Vector128 = std::uint64_t __attribute__((vector_size(16)));
using Vector256 = std::uint64_t __attribute__((vector_size(32)));

void Batch128Vl(const std::int8_t* masks, bool encrypt, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks) {
    Engine<Vector128>::Run(masks, encrypt, in, out, blocks);
}

void Batch256Vl(const std::int8_t* masks, bool encrypt, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks) {
    Engine<Vector256>::Run(masks, encrypt, in, out, blocks);
}

} // namespace net::des3slice
