#pragma once
// Keeps the bytes a non-blocking connection did not take, so that a byte sink can promise that every packet
// reaches the peer whole and in order: the owner writes through it and flushes it when the connection
// becomes writable again. What it keeps is bounded, so a peer that never reads cannot make it grow for ever.

#include "net/ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <span>

namespace net {

// One non-blocking write attempt on the connection.
class CStreamWriter {
public:
    virtual ~CStreamWriter() = default;
    // Bytes taken (0 when the connection would block), or -1 when the connection failed.
    virtual std::ptrdiff_t WriteSome(std::span<const std::uint8_t> bytes) = 0;
};

class CSendQueue {
public:
    enum class WriteResult {
        Done,   // written, or kept behind what is still queued
        Failed, // the connection failed
        Full,   // keeping the rest would take the queue past its limit; nothing more is kept, and since
                // the stream may now lack part of a packet the owner must drop the connection
    };

    // At most `limit` bytes are ever kept.
    explicit CSendQueue(CStreamWriter& writer, std::size_t limit = std::numeric_limits<std::size_t>::max())
        : m_writer(writer), m_limit(limit) {}

    // Writes what the connection takes now and keeps the rest behind anything still queued.
    WriteResult Write(std::span<const std::uint8_t> bytes);
    // Writes queued bytes until the connection would block; for the owner's writable notification. False
    // only when the connection failed.
    bool Flush();
    std::size_t Pending() const;

private:
    bool FlushLocked();

    CStreamWriter& m_writer;
    const std::size_t m_limit;
    mutable std::mutex m_lock;
    CByteBuffer m_queue;
};

} // namespace net
