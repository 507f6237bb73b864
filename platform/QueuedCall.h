#pragma once
// Hands a call to the event loop of the thread a QObject lives in. Qt passes the call over under its
// own locks, which the thread sanitizer cannot see (Qt is not built with it), so it would take the
// call's captured values, written on one thread and read on the other, for a race; the hand-off is
// told to it here, and costs nothing in other builds.

#include <QMetaObject>
#include <QObject>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define VESTIBAR_HANDOFF_RELEASE(address) __tsan_release(address)
#define VESTIBAR_HANDOFF_ACQUIRE(address) __tsan_acquire(address)
#else
#define VESTIBAR_HANDOFF_RELEASE(address) static_cast<void>(address)
#define VESTIBAR_HANDOFF_ACQUIRE(address) static_cast<void>(address)
#endif

namespace platform {

// The call as Qt keeps it: its last move, on the posting thread, releases the object's address, and
// the thread that runs or destroys the call acquires it first.
template <typename Call> class CHandedOverCall {
public:
    explicit CHandedOverCall(Call call) : m_call(std::move(call)) { VESTIBAR_HANDOFF_RELEASE(this); }
    CHandedOverCall(CHandedOverCall&& other) noexcept(std::is_nothrow_move_constructible_v<Call>)
        : m_call(std::move(other.m_call)) {
        VESTIBAR_HANDOFF_RELEASE(this);
    }
    CHandedOverCall(const CHandedOverCall&) = delete;
    CHandedOverCall& operator=(const CHandedOverCall&) = delete;
    CHandedOverCall& operator=(CHandedOverCall&&) = delete;
    ~CHandedOverCall() { VESTIBAR_HANDOFF_ACQUIRE(this); }

    void operator()() {
        VESTIBAR_HANDOFF_ACQUIRE(this);
        m_call();
        // Qt may free the call on the posting thread, once both threads have let go of it.
        VESTIBAR_HANDOFF_RELEASE(this);
    }

private:
    Call m_call;
};

// Queues `call` to the thread of `receiver`; it is dropped when the receiver is gone before it runs.
template <typename Call> void PostQueued(QObject* receiver, Call&& call) {
    QMetaObject::invokeMethod(receiver, CHandedOverCall<std::decay_t<Call>>(std::forward<Call>(call)),
                              Qt::QueuedConnection);
}

} // namespace platform
