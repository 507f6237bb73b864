#include "net/SendQueue.h"

namespace net {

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

bool CSendQueue::Write(std::span<const std::uint8_t> bytes) {
    std::lock_guard guard(m_lock);
    if (!FlushLocked()) {
        return false;
    }
    if (m_queue.Size() > 0) {
        m_queue.Append(bytes);
        return true;
    }
    std::ptrdiff_t taken = m_writer.WriteSome(bytes);
    if (taken < 0) {
        return false;
    }
    m_queue.Append(bytes.subspan(std::min(static_cast<std::size_t>(taken), bytes.size())));
    return true;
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
