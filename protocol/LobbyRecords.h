#pragma once
// The per-dealer lobby record (queue list and results history, the "road"), the order in which a
// finished queue list is delivered, and the per-game decoding of packed road data.

#include "protocol/AgentObserver.h"

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

namespace protocol {

using LobbyKey = std::pair<int, int>; // (game id, dealer id)

struct LobbyRecord {
    int roadId = 0;
    int total = 0; // begin index + count of the last road reply
    std::map<int, int> road;
    std::vector<QueueEntry> queueList;
};

// Ascending by b / 100, then by a / 100, both read as unsigned; entries equal under it keep no set order.
bool QueueEntryBefore(const QueueEntry& left, const QueueEntry& right);
void SortQueueList(std::vector<QueueEntry>& entries);

// Decodes up to `count` results of `gameId` from packed records of fields `bytesPerField` wide. The answer
// always has `count` values; results that are not decoded (unknown game, malformed data) stay 0.
std::vector<int> DecodeRoad(int gameId, std::span<const std::uint8_t> data, int count, int bytesPerField);

} // namespace protocol
