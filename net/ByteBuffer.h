#pragma once
// A growable byte block for received and queued bytes: appended at the back, consumed from the front.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace net {

class CByteBuffer {
public:
    static constexpr std::size_t kInitialCapacity = 1024;
    static constexpr std::size_t kGrowStep = 512;

    CByteBuffer();

    // Grows by the shortfall raised to a multiple of 512 bytes when the bytes do not fit.
    void Append(std::span<const std::uint8_t> bytes);
    // Removes n bytes from the front; n >= Size() empties the buffer.
    void Consume(std::size_t n);
    void Clear() { m_size = 0; }

    std::size_t Size() const { return m_size; }
    std::size_t Capacity() const { return m_block.size(); }
    std::span<const std::uint8_t> Data() const { return {m_block.data(), m_size}; }

private:
    std::vector<std::uint8_t> m_block;
    std::size_t m_size = 0;
};

} // namespace net
