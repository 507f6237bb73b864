#pragma once
// Keeps the bytes a non-blocking connection did not take, so that a byte sink can promise that every packet
// reaches the peer whole and in order: the owner writes through it and flushes it when the connection
// becomes writable again.

#include "net/ByteBuffer.h"

#include <cstddef>
#include <cstdint>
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
    explicit CSendQueue(CStreamWriter& writer) : m_writer(writer) {}

    // Writes what the connection takes now and keeps the rest behind anything still queued. False only
    // when the connection failed.
    bool Write(std::span<const std::uint8_t> bytes);
    // Writes queued bytes until the connection would block; for the owner's writable notification.
    bool Flush();
    std::size_t Pending() const;

private:
    bool FlushLocked();

    CStreamWriter& m_writer;
    mutable std::mutex m_lock;
    CByteBuffer m_queue;
};

} // namespace net
