/*
 * Keeps a queue of bonus ids behind one mutex, which every method holds for its whole body, so
 * calls from different threads never see a half-made change.
 */
#include "web/BonusIds.h"

namespace web {

void CBonusIdList::Append(std::u16string_view id) {
    const std::lock_guard lock(mutex_);
    ids_.emplace_back(id);
}

bool CBonusIdList::Empty() const {
    const std::lock_guard lock(mutex_);
    return ids_.empty();
}

std::size_t CBonusIdList::Size() const {
    const std::lock_guard lock(mutex_);
    return ids_.size();
}

std::optional<std::u16string> CBonusIdList::Front() const {
    // Returns a copy, since a reference into the deque could dangle once the lock is released and
    // another thread calls PopFront.
    const std::lock_guard lock(mutex_);
    if (ids_.empty()) {
        return std::nullopt;
    }
    return ids_.front();
}

bool CBonusIdList::PopFront() {
    const std::lock_guard lock(mutex_);
    if (ids_.empty()) {
        return false;
    }
    ids_.pop_front();
    return true;
}

std::vector<std::u16string> CBonusIdList::Snapshot() const {
    const std::lock_guard lock(mutex_);
    return {ids_.begin(), ids_.end()};
}

CBonusIdList& BonusIds() {
    static CBonusIdList list;
    return list;
}

} // namespace web
