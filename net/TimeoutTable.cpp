/*
 * Keeps a countdown per pair and, on each tick, collects the expired pairs under m_lock and
 * reports them after releasing it. m_tickLock is held through the reports as well, which is what
 * makes SetSink wait for them.
 */
#include "net/TimeoutTable.h"

#include "platform/AsyncSocket.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace net {

CTimeoutTable::CTimeoutTable(Clock clock) {
    if (clock == Clock::Thread) {
        m_thread = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
    }
}

CTimeoutTable::~CTimeoutTable() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

void CTimeoutTable::Run(std::stop_token stop) {
    platform::NameCurrentThread("time-out tick");
    for (;;) {
        {
            std::unique_lock guard(m_waitLock);
            // The predicate is always false, so a spurious wake-up does not tick early; only the
            // full second or a stop request ends the wait.
            if (m_wake.wait_for(guard, stop, std::chrono::seconds(1), [] { return false; }) ||
                stop.stop_requested()) {
                return;
            }
        }
        Tick();
    }
}

void CTimeoutTable::SetSink(CTimeoutSink* sink) {
    std::lock_guard guard(m_tickLock);
    m_sink = sink;
}

void CTimeoutTable::Arm(std::uint32_t key, std::uint32_t id, std::int32_t seconds) {
    std::lock_guard guard(m_lock);
    // Clamping also keeps the decrement in Tick from overflowing on the lowest value.
    m_counts[{key, id}] = std::max<std::int32_t>(seconds, 0);
}

bool CTimeoutTable::Disarm(std::uint32_t key, std::uint32_t id) {
    std::lock_guard guard(m_lock);
    return m_counts.erase({key, id}) > 0;
}

std::optional<std::int32_t> CTimeoutTable::Remaining(std::uint32_t key, std::uint32_t id) const {
    std::lock_guard guard(m_lock);
    auto it = m_counts.find({key, id});
    if (it == m_counts.end()) {
        return std::nullopt;
    }
    return it->second;
}

void CTimeoutTable::Tick() {
    std::lock_guard tick(m_tickLock);
    std::vector<Pair> expired;
    {
        std::lock_guard guard(m_lock);
        for (auto it = m_counts.begin(); it != m_counts.end();) {
            // A count of 2 becomes 1 on the first tick and expires at 0 on the second.
            if (--it->second <= 0) {
                expired.push_back(it->first);
                it = m_counts.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the map's lock, so a sink may arm and disarm pairs of this same table.
    if (m_sink != nullptr) {
        // The list is already fixed, so a pair disarmed by an earlier report in this loop is still
        // reported.
        for (const Pair& pair : expired) {
            m_sink->OnExpire(pair.first, pair.second);
        }
    }
}

} // namespace net
