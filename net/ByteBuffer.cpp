/*
 * Keeps the live bytes at the start of one block, so consuming shifts the remainder down; neither
 * Consume nor Clear gives capacity back.
 */
#include "net/ByteBuffer.h"

#include <algorithm>
#include <cstring>

namespace net {

CByteBuffer::CByteBuffer() : m_block(kInitialCapacity) {}

void CByteBuffer::Append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    if (m_size + bytes.size() > m_block.size()) {
        std::size_t shortfall = m_size + bytes.size() - m_block.size();
        // With 1000 bytes held in 1024, appending 100 falls 76 short, so the block grows by 512 to
        // 1536.
        m_block.resize(m_block.size() + (shortfall + kGrowStep - 1) / kGrowStep * kGrowStep);
    }
    std::memcpy(m_block.data() + m_size, bytes.data(), bytes.size());
    m_size += bytes.size();
}

void CByteBuffer::Consume(std::size_t n) {
    if (n >= m_size) {
        m_size = 0;
        return;
    }
    std::memmove(m_block.data(), m_block.data() + n, m_size - n);
    m_size -= n;
}

} // namespace net
