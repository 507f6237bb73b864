/*
 * Orders queue entries and turns packed road bytes into one small result code per record.
 * DecodeRoad picks the game's Decoder, which gives the field count, says whether a partial last
 * record spoils the whole buffer, and names the function for one record. It then cuts the data
 * into records and wraps each in a CRecordReader, from which the decode functions take fields by
 * index. Refused data and game ids without a decoder leave zeros.
 */
#include "protocol/LobbyRecords.h"

#include <algorithm>
#include <cstddef>

namespace protocol {

// Dividing before comparing makes 150 and 199 tie at 1, and std::sort needs both sides divided
// alike to get a consistent order.
bool QueueEntryBefore(const QueueEntry& left, const QueueEntry& right) {
    const auto lb = static_cast<std::uint64_t>(left.b) / 100;
    const auto rb = static_cast<std::uint64_t>(right.b) / 100;
    if (lb != rb) {
        return lb < rb;
    }
    return static_cast<std::uint64_t>(left.a) / 100 < static_cast<std::uint64_t>(right.a) / 100;
}

void SortQueueList(std::vector<QueueEntry>& entries) {
    std::sort(entries.begin(), entries.end(), QueueEntryBefore);
}

namespace {

// One packed result record: `fields` fields of `width` bytes each.
class CRecordReader {
public:
    // Neither accessor checks its index, so the record must hold every field a decoder asks for;
    // DecodeRoad cuts it to fields * width bytes.
    CRecordReader(std::span<const std::uint8_t> record, std::size_t width)
        : m_record(record), m_width(width) {}

    // A field is read from its first four bytes at most.
    std::uint32_t Field(std::size_t index) const {
        const std::size_t start = index * m_width;
        std::uint32_t value = 0;
        const std::size_t used = std::min<std::size_t>(m_width, 4);
        // Goes from the highest byte down, so the first byte ends up lowest: bytes 34 12 (hex) at
        // width 2 give 0x1234.
        for (std::size_t i = used; i > 0; --i) {
            value = value << 8 | m_record[start + i - 1];
        }
        return value;
    }
    std::uint8_t FirstByte(std::size_t index) const { return m_record[index * m_width]; }

private:
    std::span<const std::uint8_t> m_record;
    std::size_t m_width;
};

// Tested first by each decoder, which then returns its own extra code instead of reading the
// cards, number or dice.
bool IsNoOutcome(std::uint32_t flag) {
    return flag == 2 || flag == 3;
}

// The result doubles as the column of kTable, so its numbering and the table must change together.
int CompareHands(int handOne, int handTwo) {
    if (handTwo > handOne) {
        return 0; // hand two higher
    }
    return handOne > handTwo ? 1 : 2;
}

int DecodeTwoHands(const CRecordReader& r) {
    if (IsNoOutcome(r.Field(6))) {
        return 4;
    }
    auto points = [](std::uint32_t card) { return card >= 1 && card <= 9 ? static_cast<int>(card) : 0; };
    // Only 1 to 9 score, and the sum keeps its last digit: 7, 8, 12 gives 15, so 5.
    const int one = (points(r.Field(0)) + points(r.Field(1)) + points(r.Field(2))) % 10;
    const int two = (points(r.Field(3)) + points(r.Field(4)) + points(r.Field(5))) % 10;
    return CompareHands(one, two) + 1;
}

int DecodeTwoHandsWithPairs(const CRecordReader& r) {
    if (IsNoOutcome(r.Field(6))) {
        return 13;
    }
    std::uint32_t cards[6];
    for (std::size_t i = 0; i < 6; ++i) {
        const std::uint32_t card = r.Field(i);
        cards[i] = card >= 1 && card <= 52 ? card : 0;
    }
    auto points = [](std::uint32_t card) { return card < 10 ? static_cast<int>(card) : 0; };
    const int one = (points(cards[0]) + points(cards[1]) + points(cards[2])) % 10;
    const int two = (points(cards[3]) + points(cards[4]) + points(cards[5])) % 10;
    const bool pairOne = cards[0] == cards[1];
    const bool pairTwo = cards[3] == cards[4];
    // Rows: no pair, pair in hand two only, pair in hand one only, both; columns as CompareHands.
    static constexpr int kTable[4][3] = {{1, 2, 3}, {4, 7, 10}, {5, 8, 11}, {6, 9, 12}};
    // Example: a pair in hand one only is row 2; with hand one higher, column 1, the result is 8.
    const int row = (pairOne ? 2 : 0) + (pairTwo ? 1 : 0);
    return kTable[row][CompareHands(one, two)];
}

int DecodeWheel(const CRecordReader& r) {
    if (IsNoOutcome(r.Field(1))) {
        return 38;
    }
    // Fields 0 to 36 become 1 to 37; anything larger gives 0, the same as a result not decoded.
    const std::int64_t number = static_cast<std::int64_t>(r.Field(0)) + 1;
    return number >= 0 && number <= 37 ? static_cast<int>(number) : 0;
}

int DecodeDice(const CRecordReader& r) {
    if (IsNoOutcome(r.Field(3))) {
        return 23;
    }
    const int d1 = r.FirstByte(0);
    const int d2 = r.FirstByte(1);
    const int d3 = r.FirstByte(2);
    // Three equal dice get their own codes, 4-4-4 giving 20, while 1-2-4 gives 5. For faces 1 to 6
    // these ranges, 17 to 22 and 2 to 15, stay apart.
    if (d1 == d2 && d2 == d3) {
        return d1 + 16;
    }
    return d1 + d2 + d3 - 2;
}

// `fields` must cover the highest index `decode` reads, the no-outcome flag included.
struct Decoder {
    std::size_t fields;
    bool wholeRecordsOnly;
    int (*decode)(const CRecordReader&);
};

const Decoder* DecoderFor(int gameId) {
    static constexpr Decoder kTwoHands{7, true, DecodeTwoHands};
    static constexpr Decoder kPairs{7, true, DecodeTwoHandsWithPairs};
    static constexpr Decoder kWheel{2, false, DecodeWheel};
    static constexpr Decoder kDice{4, true, DecodeDice};
    switch (gameId) {
    case 10001:
        return &kTwoHands;
    case 10002:
    case 70001:
    case 90001:
        return &kPairs;
    case 50001:
    case 50002:
    case 50003:
        return &kWheel;
    case 60001:
        return &kDice;
    default:
        return nullptr;
    }
}

} // namespace

std::vector<int> DecodeRoad(int gameId, std::span<const std::uint8_t> data, int count, int bytesPerField) {
    std::vector<int> values(count > 0 ? static_cast<std::size_t>(count) : 0, 0);
    const Decoder* decoder = DecoderFor(gameId);
    // Refusing a width of zero or less here also keeps recordSize from being zero in the divisions
    // below.
    if (decoder == nullptr || bytesPerField <= 0) {
        return values;
    }
    const std::size_t width = static_cast<std::size_t>(bytesPerField);
    const std::size_t recordSize = decoder->fields * width;
    // With one-byte fields, 15 bytes for a seven-field game decode nothing, while 5 bytes for a
    // wheel game still give two records.
    if (decoder->wholeRecordsOnly && data.size() % recordSize != 0) {
        return values;
    }
    const std::size_t records = std::min(values.size(), data.size() / recordSize);
    for (std::size_t i = 0; i < records; ++i) {
        values[i] = decoder->decode(CRecordReader(data.subspan(i * recordSize, recordSize), width));
    }
    return values;
}

} // namespace protocol
