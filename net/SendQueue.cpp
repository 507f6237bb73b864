/*
 * Offers bytes to the writer directly while nothing is queued, and otherwise places them behind
 * the older ones so that order holds. Write and Flush both drain the queue first, under one lock.
 */
#include "net/SendQueue.h"

#include <algorithm>

namespace net {

// The caller holds m_lock. True may still leave bytes queued, when the writer took none.
bool CSendQueue::FlushLocked() {
    while (m_queue.Size() > 0) {
        std::ptrdiff_t taken = m_writer.WriteSome(m_queue.Data());
        if (taken < 0) {
            return false;
        }
        if (taken == 0) {
            break;
        }
        m_queue.Consume(static_cast<std::size_t>(taken));
    }
    return true;
}

CSendQueue::WriteResult CSendQueue::Write(std::span<const std::uint8_t> bytes) {
    std::lock_guard guard(m_lock);
    if (!FlushLocked()) {
        return WriteResult::Failed;
    }
    // The queue never exceeds m_limit, so the subtraction below cannot wrap.
    if (m_queue.Size() > 0) {
        // Refused whole: nothing of this packet has left yet.
        if (bytes.size() > m_limit - m_queue.Size()) {
            return WriteResult::Full;
        }
        m_queue.Append(bytes);
        return WriteResult::Done;
    }
    std::ptrdiff_t taken = m_writer.WriteSome(bytes);
    if (taken < 0) {
        return WriteResult::Failed;
    }
    // If 60 of 100 bytes were taken, the last 40 are kept.
    std::span<const std::uint8_t> rest =
        bytes.subspan(std::min(static_cast<std::size_t>(taken), bytes.size()));
    if (rest.size() > m_limit) {
        return WriteResult::Full;
    }
    m_queue.Append(rest);
    return WriteResult::Done;
}

bool CSendQueue::Flush() {
    std::lock_guard guard(m_lock);
    return FlushLocked();
}

std::size_t CSendQueue::Pending() const {
    std::lock_guard guard(m_lock);
    return m_queue.Size();
}

} // namespace net
