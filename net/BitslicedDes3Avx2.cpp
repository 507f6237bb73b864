// The 256-bit engine; this file is compiled for AVX2 and only called when the processor has it.
#include "net/BitslicedDes3Engine.h"

namespace net::des3slice {

using Vector256 = std::uint64_t __attribute__((vector_size(32)));
void Batch256(const std::int8_t* masks, bool encrypt, const std::uint8_t* in, std::uint8_t* out,
              std::size_t blocks) {
    Engine<Vector256>::Run(masks, encrypt, in, out, blocks);
}

} // namespace net::des3slice
