#pragma once
// The bonus ids waiting for the player: filled by the bonus count replies, worked off from the front by the
// bonus dialog, one list for the whole process that is never cleared.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// Safe to use from several threads; every call is one step on the list.
class CBonusIdList {
public:
    void Append(std::u16string_view id);
    bool Empty() const;
    std::size_t Size() const;
    // The front id, nothing when the list is empty.
    std::optional<std::u16string> Front() const;
    // Removes the front id; false when the list was empty.
    bool PopFront();
    std::vector<std::u16string> Snapshot() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::u16string> ids_;
};

// The process-wide list.
CBonusIdList& BonusIds();

} // namespace web
