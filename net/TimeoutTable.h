#pragma once
// Counts down (key, id) pairs once a second and reports the pairs that ran out; used for request, connect
// and dialog time-outs.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace net {

class CTimeoutSink {
public:
    virtual ~CTimeoutSink() = default;
    // Called on the tick thread (or the caller of Tick), outside the table's lock, in key order.
    virtual void OnExpire(std::uint32_t key, std::uint32_t id) = 0;
};

class CTimeoutTable {
public:
    enum class Clock {
        Thread, // a thread ticks one second after the previous tick finished
        Manual, // only calls of Tick advance time (tests)
    };

    explicit CTimeoutTable(Clock clock = Clock::Thread);
    // Stops the tick thread; must not run inside the table's own sink.
    ~CTimeoutTable();
    CTimeoutTable(const CTimeoutTable&) = delete;
    CTimeoutTable& operator=(const CTimeoutTable&) = delete;

    // Waits for an expiry report in progress, so the old sink is not called after this returns. Must not
    // be called from inside OnExpire.
    void SetSink(CTimeoutSink* sink);
    // Inserts the pair or replaces its count. A pair armed with n seconds expires on the n-th tick after
    // arming (n <= 0: the next tick).
    void Arm(std::uint32_t key, std::uint32_t id, std::int32_t seconds);
    bool Disarm(std::uint32_t key, std::uint32_t id);
    std::optional<std::int32_t> Remaining(std::uint32_t key, std::uint32_t id) const;

    // One tick: counts every pair down, removes those at 0 or below and reports them. Ticks never overlap.
    void Tick();

private:
    using Pair = std::pair<std::uint32_t, std::uint32_t>;
    void Run(std::stop_token stop);

    mutable std::mutex m_lock; // guards m_counts
    std::map<Pair, std::int32_t> m_counts;
    std::mutex m_tickLock; // one tick at a time; guards m_sink
    CTimeoutSink* m_sink = nullptr;
    std::mutex m_waitLock;
    std::condition_variable_any m_wake;
    std::jthread m_thread; // last: started after everything it uses exists
};

} // namespace net
