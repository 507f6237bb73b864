// Lobby records: queue lists and their delivery order, road requests and replies, and the road decoders.

#include "protocol/LobbyRecords.h"

#include "protocol/Commands.h"
#include "tests/protocol/TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <string>

namespace protocoltest {
namespace {

using namespace protocol;

// One queue entry as it is sent: a and b in 8 bytes each, then c and d in 4 bytes each, 24 bytes
// in all, little-endian.
Bytes QueueEntryBytes(std::uint64_t a, std::uint64_t b, std::uint32_t c = 0, std::uint32_t d = 0) {
    Bytes out = Le64(a);
    for (const Bytes& part : {Le64(b), Le32(c), Le32(d)}) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes QueueListReply(std::int32_t status, std::int32_t endMarker, std::int32_t count,
                     const std::vector<Bytes>& entries = {}, int gameId = 10001, int dealerId = 7) {
    // The count is passed separately from the entries, so a test can announce more or fewer than
    // it appends. The 55 at offset 92 is the value the observer is expected to report back.
    Bytes cmd = Command(CMD_AS_REP_QLIST, 104,
                        {{20, Le32(static_cast<std::uint32_t>(status))},
                         {28, Le32(static_cast<std::uint32_t>(gameId))},
                         {84, Le32(static_cast<std::uint32_t>(endMarker))},
                         {88, Le32(static_cast<std::uint32_t>(dealerId))},
                         {92, Le32(55)},
                         {100, Le32(static_cast<std::uint32_t>(count))}});
    for (const Bytes& e : entries) {
        cmd.insert(cmd.end(), e.begin(), e.end());
    }
    // Command set the length for the 104-byte fixed part, so it is rewritten once the entries are
    // appended. With two entries it is 104 + 48 - 20 = 132.
    const Bytes n = Le32(static_cast<std::uint32_t>(cmd.size() - 20));
    std::copy(n.begin(), n.end(), cmd.begin() + 16);
    return cmd;
}

// Chosen so that arrival order and sorted order differ. In hundreds, b is 1, 1 and 0 for the three
// entries, and a is 5, 1 and 9.
const QueueEntry kE1{500, 199, 1, 2};
const QueueEntry kE2{100, 150, 3, 4};
const QueueEntry kE3{900, 99, 5, 6};

// Replies with a positive count add to the dealer's list. With a count of 0 the end marker
// decides: 0 delivers the list as it arrived and keeps it, -1 delivers it sorted and then empties
// it. The last marker 0 shows the emptied list.
TEST(QueueList, FinalRepliesDeliverTheListThenTheSortedListAndEmptyIt) {
    Fixture f;
    f.business.insertDealer(10001, 7);
    ASSERT_TRUE(f.Dispatch(
        QueueListReply(0, 0, 2, {QueueEntryBytes(500, 199, 1, 2), QueueEntryBytes(100, 150, 3, 4)})));
    ASSERT_TRUE(f.Dispatch(QueueListReply(0, 0, 1, {QueueEntryBytes(900, 99, 5, 6)})));
    EXPECT_TRUE(f.observer.calls.empty()); // entry-carrying replies are collected silently

    ASSERT_TRUE(f.Dispatch(QueueListReply(0, 0, 0)));
    ASSERT_TRUE(f.Dispatch(QueueListReply(0, 0, 0)));
    ASSERT_TRUE(f.Dispatch(QueueListReply(0, -1, 0)));
    ASSERT_TRUE(f.Dispatch(QueueListReply(0, 0, 0)));
    ASSERT_EQ(f.observer.queueLists.size(), 4u);
    const std::vector<QueueEntry> arrived{kE1, kE2, kE3};
    // Both marker-0 deliveries must be equal, which shows that delivering neither sorts nor
    // empties the list.
    for (int i : {0, 1}) {
        const auto& q = f.observer.queueLists[static_cast<std::size_t>(i)];
        EXPECT_EQ(q.entries, arrived) << i;
        EXPECT_EQ(std::tie(q.status, q.value, q.gameId, q.dealerId), std::make_tuple(0, 55, 10001, 7));
    }
    // b 99 -> 0 first; b 150 and 199 are both 1 and fall back to a / 100: 1 before 5.
    EXPECT_EQ(f.observer.queueLists[2].entries, (std::vector<QueueEntry>{kE3, kE2, kE1}));
    EXPECT_TRUE(f.observer.queueLists[3].entries.empty());
    EXPECT_TRUE(f.business.findRecord(10001, 7)->queueList.empty());
}

// The status is looked at first: the entry in the command is not handed over, end marker -1 has no
// effect on the outcome, and game 20 with dealer 30 needs no record. The ids reported come
// straight from the command.
TEST(QueueList, NonzeroStatusIsReportedWithAnEmptyListEvenWithoutRecord) {
    Fixture f;
    ASSERT_TRUE(f.Dispatch(QueueListReply(3, -1, 1, {QueueEntryBytes(1, 2)}, 20, 30)));
    ASSERT_EQ(f.observer.queueLists.size(), 1u);
    const auto& q = f.observer.queueLists[0];
    EXPECT_EQ(std::tie(q.status, q.value, q.gameId, q.dealerId), std::make_tuple(3, 55, 20, 30));
    EXPECT_TRUE(q.entries.empty());
}

// Entries for a dealer without a record are dropped with no message of their own. The two final
// replies each log an error and deliver nothing. None of the three creates a record.
TEST(QueueList, RepliesForAnUnknownDealer) {
    Fixture f;
    ASSERT_TRUE(f.Dispatch(QueueListReply(0, 0, 1, {QueueEntryBytes(1, 2)})));
    EXPECT_EQ(f.trace.lines.size(), 1u); // only the command name
    ASSERT_TRUE(f.Dispatch(QueueListReply(0, -1, 0)));
    ASSERT_TRUE(f.Dispatch(QueueListReply(0, 0, 0)));
    EXPECT_TRUE(f.observer.calls.empty());
    EXPECT_EQ(std::count(f.trace.lines.begin(), f.trace.lines.end(),
                         "Error CMD_AS_REP_QLIST don't request gameid = 10001 & dealerid = 7, but recv!"),
              2);
    EXPECT_FALSE(f.business.findRecord(10001, 7).has_value());
}

// With a count of 0, end marker 5 is neither 0 nor -1; with a count of -1, even marker -1 is
// ignored. In both cases nothing is delivered and the collected entry stays in the list.
TEST(QueueList, OtherEndMarkersAndCountsDoNothing) {
    Fixture f;
    f.business.insertDealer(10001, 7);
    ASSERT_TRUE(f.Dispatch(QueueListReply(0, 0, 1, {QueueEntryBytes(1, 2)})));
    ASSERT_TRUE(f.Dispatch(QueueListReply(0, 5, 0)));
    ASSERT_TRUE(f.Dispatch(QueueListReply(0, -1, -1)));
    EXPECT_TRUE(f.observer.calls.empty());
    EXPECT_EQ(f.business.findRecord(10001, 7)->queueList.size(), 1u);
}

// Four entries are announced, two are appended, and the second loses its last byte, so one is
// kept. The header still claims 132 data bytes while 131 are there; this command is accepted all
// the same.
TEST(QueueList, EntriesAreReadOnlyAsFarAsTheCommandGoes) {
    Fixture f;
    f.business.insertDealer(10001, 7);
    Bytes cut = QueueListReply(0, 0, 4, {QueueEntryBytes(1, 2), QueueEntryBytes(3, 4)});
    cut.resize(cut.size() - 1);
    ASSERT_TRUE(f.Dispatch(cut));
    EXPECT_EQ(f.business.findRecord(10001, 7)->queueList, (std::vector<QueueEntry>{{1, 2, 0, 0}}));
}

struct SortCase {
    const char* name;
    std::vector<QueueEntry> input;
    std::vector<QueueEntry> expected;
};

void PrintTo(const SortCase& c, std::ostream* os) {
    *os << c.name;
}

class QueueOrder : public ::testing::TestWithParam<SortCase> {};

// Sorts in place. The keys are b / 100 and then a / 100, both taken as unsigned; c and d play no
// part.
TEST_P(QueueOrder, SortsByBThenAInHundreds) {
    std::vector<QueueEntry> entries = GetParam().input;
    SortQueueList(entries);
    EXPECT_EQ(entries, GetParam().expected);
}

// In SameHundredOfBFallsBackToA each b falls into hundred 1, so a decides with 1, 5 and 6,
// although 150 is less than 199. In the last case -1 as an unsigned b is huge and goes to the end;
// a = -100 likewise goes behind a = 200 among the entries whose b is below 100.
INSTANTIATE_TEST_SUITE_P(All, QueueOrder,
                         ::testing::Values(SortCase{"BFirst",
                                                    {{0, 300}, {900, 100}, {500, 200}},
                                                    {{900, 100}, {500, 200}, {0, 300}}},
                                           SortCase{"SameHundredOfBFallsBackToA",
                                                    {{599, 150}, {600, 199}, {100, 199}},
                                                    {{100, 199}, {599, 150}, {600, 199}}},
                                           SortCase{"UnsignedFieldsPutNegativesLast",
                                                    {{0, -1}, {0, 5}, {-100, 10}, {200, 10}},
                                                    {{0, 5}, {200, 10}, {-100, 10}, {0, -1}}}),
                         [](const auto& param) { return std::string(param.param.name); });

// The generator has a fixed seed, and the C++ standard fixes the output of mt19937, so each run
// sorts the same list. Field c carries the original index, which lets the end of the test check
// that the result is a permutation.
TEST(QueueOrder, LongListsEndInOrder) {
    std::vector<QueueEntry> entries;
    entries.reserve(100);
    std::mt19937 rng(7);
    for (int i = 0; i < 100; ++i) {
        entries.push_back(
            {static_cast<std::int64_t>(rng() % 3000), static_cast<std::int64_t>(rng() % 1000), i, 0});
    }
    std::vector<QueueEntry> sorted = entries;
    SortQueueList(sorted);
    // Restates the sort rule independently of the code under test. Entries with equal keys may
    // stand in either order, hence EXPECT_LE.
    auto key = [](const QueueEntry& e) {
        return std::make_pair(static_cast<std::uint64_t>(e.b) / 100, static_cast<std::uint64_t>(e.a) / 100);
    };
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        EXPECT_LE(key(sorted[i - 1]), key(sorted[i])) << i;
    }
    // Nothing lost or invented: every original index appears once.
    std::vector<int> ids;
    ids.reserve(sorted.size());
    for (const auto& e : sorted) {
        ids.push_back(e.c);
    }
    std::sort(ids.begin(), ids.end());
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(ids[static_cast<std::size_t>(i)], i);
    }
}

// Decoding.
struct DecodeCase {
    const char* name;
    int gameId;
    // Width of a field in the data. Cards are read from up to 4 bytes of it: with a width of 5,
    // the 0xFF in the fifth byte is ignored.
    int bytesPerField;
    // Number of results asked for, which is also the length of the returned vector whatever the
    // data holds.
    int count;
    Bytes data;
    // 0 stands for a result that could not be decoded.
    std::vector<int> expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class RoadDecoder : public ::testing::TestWithParam<DecodeCase> {};

// For game 10001 a record is three cards per hand and a flag. Cards above nine count nothing, and
// a hand is its sum modulo ten: 9, 9, 0 gives 8 and beats 1, 2, 3 with 6, so the result is 2. If
// the second hand is higher it is 1, if they are equal 3, and a flag of 2 or 3 gives 4 whatever
// the cards are.
TEST_P(RoadDecoder, DecodesResults) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(DecodeRoad(c.gameId, c.data, c.count, c.bytesPerField), c.expected);
}

// The pairs games use the same 1 to 3 for the winner. With a pair the result is three times that
// plus 1 for hand two, 2 for hand one or 3 for both: 8, 1, 0 against 3, 3, 0 is 9 to 6 with a pair
// in hand two, so 2 * 3 + 1 = 7. A pair compares the first two cards as sent, so 13 and 13 match
// although they score nothing. A flag gives 13. Seven-field data that is no whole number of
// records gives zeros throughout, while wheel data is used as far as its records are whole.
INSTANTIATE_TEST_SUITE_P(
    All, RoadDecoder,
    ::testing::Values(
        DecodeCase{"TwoHandsOneHigher", 10001, 1, 1, {9, 9, 0, 1, 2, 3, 0}, {2}},
        DecodeCase{"TwoHandsTwoHigher", 10001, 1, 1, {1, 1, 1, 2, 2, 2, 1}, {1}},
        DecodeCase{"TwoHandsEqualModuloTen", 10001, 1, 1, {5, 5, 0, 3, 7, 0, 0}, {3}},
        DecodeCase{"TwoHandsFlagTwo", 10001, 1, 1, {9, 0, 0, 1, 0, 0, 2}, {4}},
        DecodeCase{"TwoHandsFlagThree", 10001, 1, 1, {9, 0, 0, 1, 0, 0, 3}, {4}},
        DecodeCase{"TwoHandsCardsAboveNineCountNothing", 10001, 1, 1, {10, 13, 52, 0, 0, 1, 0}, {1}},
        DecodeCase{"TwoHandsTwoByteFields",
                   10001,
                   2,
                   2,
                   {9, 0, 9, 0, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 9, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
                   {2, 1}},
        DecodeCase{"TwoHandsWideFieldsReadFourBytes",
                   10001,
                   5,
                   1,
                   {9, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0,
                    0, 0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   {2}},
        DecodeCase{"TwoHandsPartialRecordDecodesNothing", 10001, 1, 2, {9, 9, 0, 1, 2, 3, 0, 1}, {0, 0}},
        DecodeCase{"TwoHandsFewerRecordsThanCount", 10001, 1, 2, {9, 9, 0, 1, 2, 3, 0}, {2, 0}},
        DecodeCase{"PairsNone", 10002, 1, 1, {1, 2, 0, 3, 4, 0, 0}, {1}},
        DecodeCase{"PairsHandTwoOnly",
                   10002,
                   1,
                   3,
                   {1, 2, 0, 4, 4, 0, 0, 8, 1, 0, 3, 3, 0, 0, 2, 4, 0, 3, 3, 0, 0},
                   {4, 7, 10}},
        DecodeCase{"PairsHandOneOnly",
                   70001,
                   1,
                   3,
                   {1, 1, 0, 4, 5, 0, 0, 4, 4, 0, 1, 2, 0, 0, 3, 3, 0, 2, 4, 0, 0},
                   {5, 8, 11}},
        DecodeCase{"PairsBoth",
                   90001,
                   1,
                   3,
                   {1, 1, 0, 4, 4, 0, 0, 4, 4, 0, 1, 1, 0, 0, 3, 3, 0, 3, 3, 0, 0},
                   {6, 9, 12}},
        DecodeCase{"PairsFlag", 10002, 1, 1, {1, 1, 0, 4, 4, 0, 3}, {13}},
        DecodeCase{"PairsHighCardsPairButScoreNothing", 10002, 1, 1, {13, 13, 5, 26, 1, 0, 0}, {8}},
        DecodeCase{"PairsInvalidCardsReadAsZero", 10002, 1, 1, {53, 0, 5, 1, 2, 0, 0}, {8}},
        DecodeCase{"PairsPartialRecord", 90001, 1, 1, {1, 1, 0, 4, 4, 0}, {0}},
        DecodeCase{"WheelNumbers", 50001, 1, 4, {17, 0, 36, 0, 37, 0, 0, 0}, {18, 37, 0, 1}},
        DecodeCase{"WheelFlag", 50002, 1, 1, {5, 2}, {38}},
        DecodeCase{"WheelAllOnesIsZero", 50003, 4, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, {0}},
        DecodeCase{"WheelTakesWholeRecordsOfAnyLength", 50001, 1, 3, {4, 0, 5, 0, 6}, {5, 6, 0}},
        DecodeCase{"DiceTriple", 60001, 1, 1, {2, 2, 2, 0}, {18}},
        DecodeCase{"DiceSum", 60001, 1, 2, {1, 2, 3, 0, 1, 1, 2, 1}, {4, 2}},
        DecodeCase{"DiceFlag", 60001, 1, 1, {6, 6, 6, 3}, {23}},
        DecodeCase{"DiceUseTheFirstByteOfTheirField", 60001, 2, 1, {2, 9, 2, 8, 2, 7, 0, 0}, {18}},
        DecodeCase{"DiceFlagReadsTheWholeField", 60001, 2, 1, {1, 0, 2, 0, 3, 0, 2, 1}, {4}},
        DecodeCase{"DicePartialRecord", 60001, 1, 1, {2, 2, 2}, {0}},
        DecodeCase{"UnknownGame", 20001, 1, 1, {9, 9, 0, 1, 2, 3, 0}, {0}},
        DecodeCase{"ZeroFieldWidth", 10001, 0, 2, {}, {0, 0}}),
    [](const auto& param) { return std::string(param.param.name); });

// Road requests and replies.
Bytes RoadReply(int dealerId, int roadId, int beginIndex, int count, int fieldsPerResult, int bytesPerField,
                const Bytes& data) {
    // The reply names the dealer but not the game, which is why a client has to remember what it
    // asked for. Data follows at 41: for each result, fieldsPerResult fields of bytesPerField
    // bytes and one flag byte.
    Bytes cmd = Command(CMD_AS_REP_CS_REQUEST_ROAD, 41,
                        {{24, Le32(static_cast<std::uint32_t>(dealerId))},
                         {28, Le16(static_cast<std::uint16_t>(roadId))},
                         {30, Le16(static_cast<std::uint16_t>(beginIndex))},
                         {32, Le16(static_cast<std::uint16_t>(count))},
                         {34, Le16(static_cast<std::uint16_t>(fieldsPerResult))},
                         {36, {static_cast<std::uint8_t>(bytesPerField)}}});
    cmd.insert(cmd.end(), data.begin(), data.end());
    // Counts the appended data as well, as in QueueListReply.
    const Bytes n = Le32(static_cast<std::uint32_t>(cmd.size() - 20));
    std::copy(n.begin(), n.end(), cmd.begin() + 16);
    return cmd;
}

// n dice results, each "a, a, a" for a = first..first+n-1 (value a + 16, stored a + 15).
Bytes Triples(int first, int n) {
    Bytes out;
    for (int a = first; a < first + n; ++a) {
        out.insert(out.end(), {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a),
                               static_cast<std::uint8_t>(a), 0});
    }
    return out;
}

// Base for the road tests. GoogleTest builds a new object for each test, so records, pending
// requests and recorded calls do not carry over.
class RoadTest : public ::testing::Test {
protected:
    // Roads are stored in existing records only, so the dealers are created first: one dice, one
    // two-hand and one wheel game, all with dealer id 1.
    void SetUp() override {
        f.business.insertDealer(60001, 1);
        f.business.insertDealer(10001, 1);
        f.business.insertDealer(50001, 1);
    }
    // The request comes first because it supplies the game id for the reply. Calling Dispatch
    // alone would have the reply taken for game 0.
    bool Reply(int gameId, const Bytes& reply) {
        f.business.requestRoad(gameId, 1);
        return f.Dispatch(reply);
    }
    // Needs at least one delivered road; back() on an empty vector is undefined behaviour.
    const CRecordingObserver::Road& LastRoad() { return f.observer.roads.back(); }
    Fixture f;
};

// Dice results decode to the sum minus 2, to 16 plus the number for a triple, or to 23 for a flag
// of 2 or 3, and one less is stored: 1, 2, 3 gives 4 and is kept as 3. Five results arrive from
// index 0; indexes 1 to 4 take the first four, and the fifth, which would be 21, is absent. The
// observer is told begin index 1 with the count unchanged.
TEST_F(RoadTest, BeginIndexZeroStoresFromIndexOne) {
    ASSERT_TRUE(Reply(
        60001, RoadReply(1, 9, 0, 5, 3, 1, {1, 2, 3, 0, 2, 2, 2, 0, 1, 1, 2, 0, 6, 6, 6, 2, 6, 6, 6, 0})));
    EXPECT_TRUE(f.trace.Has("Agent _insertRoad() error if( nBeginIndex <= 0 )"));
    ASSERT_EQ(f.observer.roads.size(), 1u);
    const auto& r = LastRoad();
    EXPECT_EQ(std::tie(r.gameId, r.dealerId, r.roadId, r.beginIndex, r.count),
              std::make_tuple(60001, 1, 9, 1, 5));
    EXPECT_EQ(r.road, (std::map<int, int>{{1, 3}, {2, 17}, {3, 1}, {4, 22}}));
    // Road id and next index: 5 is the received begin index 0 plus the count 5.
    EXPECT_EQ(f.business._getRoadInfo(60001, 1), std::make_pair(9, 5));
}

// Within road id 9 a later reply is merged by index: 11 and 12 are added, then index 2 is replaced
// while the rest stays. Road id 10 discards all of it, so the single result at index 3 is the
// whole road.
TEST_F(RoadTest, SameRoadIdAddsAndReplacesNewRoadIdStartsOver) {
    ASSERT_TRUE(Reply(60001, RoadReply(1, 9, 1, 10, 3, 1, Triples(1, 10))));
    ASSERT_TRUE(Reply(60001, RoadReply(1, 9, 11, 2, 3, 1, Triples(3, 2))));
    std::map<int, int> expected;
    for (int i = 1; i <= 10; ++i) {
        expected[i] = i + 15;
    }
    expected[11] = 18;
    expected[12] = 19;
    EXPECT_EQ(LastRoad().road, expected);
    // The next index is begin index plus count, 11 + 2 = 13.
    EXPECT_EQ(f.business._getRoadInfo(60001, 1), std::make_pair(9, 13));

    ASSERT_TRUE(Reply(60001, RoadReply(1, 9, 2, 1, 3, 1, Triples(6, 1))));
    expected[2] = 21;
    EXPECT_EQ(LastRoad().road, expected);

    ASSERT_TRUE(Reply(60001, RoadReply(1, 10, 3, 1, 3, 1, Triples(1, 1))));
    EXPECT_EQ(LastRoad().road, (std::map<int, int>{{3, 16}}));
    EXPECT_EQ(f.business._getRoadInfo(60001, 1), std::make_pair(10, 4));
}

// Both replies have road id 2, yet the second replaces the first instead of adding to it as in the
// dice games. A wheel number n decodes to n + 1 and is stored as n, so the 9 at index 3 is the
// number itself.
TEST_F(RoadTest, WheelGamesKeepOnlyTheLatestReply) {
    ASSERT_TRUE(Reply(50001, RoadReply(1, 2, 1, 2, 1, 1, {3, 0, 4, 0})));
    ASSERT_TRUE(Reply(50001, RoadReply(1, 2, 3, 1, 1, 1, {9, 0})));
    EXPECT_EQ(LastRoad().road, (std::map<int, int>{{3, 9}}));
    // The next request asks from the start, whatever the record holds.
    EXPECT_EQ(f.business._getRoadInfo(50001, 1), std::make_pair(2, 4));
    f.business.requestRoad(50001, 1);
    // Bytes 30 and 31 of the request hold the begin index, low byte first. Zero is expected
    // although the record's next index is 4.
    EXPECT_EQ(f.business.sent.back()[30], 0);
    EXPECT_EQ(f.business.sent.back()[31], 0);
}

// A count of 0 stores nothing but still reports the road collected so far. Begin index 0 is passed
// on unchanged and without the error line, and the next index becomes 0 + 0.
TEST_F(RoadTest, CountZeroReportsTheRoadAsItIs) {
    ASSERT_TRUE(Reply(60001, RoadReply(1, 9, 1, 2, 3, 1, Triples(1, 2))));
    // The trace is emptied so that the check for the error line sees the second reply alone.
    f.trace.lines.clear();
    ASSERT_TRUE(Reply(60001, RoadReply(1, 9, 0, 0, 3, 1, {})));
    const auto& r = LastRoad();
    EXPECT_EQ(std::tie(r.roadId, r.beginIndex, r.count), std::make_tuple(9, 0, 0));
    EXPECT_EQ(r.road, (std::map<int, int>{{1, 16}, {2, 17}}));
    EXPECT_FALSE(f.trace.Has("Agent _insertRoad() error if( nBeginIndex <= 0 )"));
    EXPECT_EQ(f.business._getRoadInfo(60001, 1), std::make_pair(9, 0));

    // A new road id clears the old road even when no results come with it.
    ASSERT_TRUE(Reply(60001, RoadReply(1, 4, 7, 0, 3, 1, {})));
    EXPECT_TRUE(LastRoad().road.empty());
}

// The reply passes the length check, since 2 * (6 * 2 + 1) = 26 bytes are there, but the decoder
// wants a flag as wide as the fields. It returns zeros, and one less than zero is stored.
TEST_F(RoadTest, DataTheDecoderRefusesIsStoredAsMinusOne) {
    // Two-byte fields make each result 13 bytes, which is no whole number of 14-byte records.
    ASSERT_TRUE(Reply(10001, RoadReply(1, 1, 1, 2, 6, 2, Bytes(26, 1))));
    EXPECT_EQ(LastRoad().road, (std::map<int, int>{{1, -1}, {2, -1}}));
}

// Both replies name dealer 1, so the order of the requests alone decides the game. It also selects
// the decoder: 2, 2, 2 is read as a dice triple, 18 stored as 17, and the second reply as two
// hands, 2 stored as 1.
TEST_F(RoadTest, RepliesAreMatchedToRequestsOldestFirst) {
    f.business.requestRoad(60001, 1);
    f.business.requestRoad(10001, 1);
    ASSERT_TRUE(f.Dispatch(RoadReply(1, 1, 1, 1, 3, 1, {2, 2, 2, 0})));
    ASSERT_TRUE(f.Dispatch(RoadReply(1, 1, 1, 1, 6, 1, {9, 9, 0, 1, 2, 3, 0})));
    ASSERT_EQ(f.observer.roads.size(), 2u);
    EXPECT_EQ(f.observer.roads[0].gameId, 60001);
    EXPECT_EQ(f.observer.roads[0].road, (std::map<int, int>{{1, 17}}));
    EXPECT_EQ(f.observer.roads[1].gameId, 10001);
    EXPECT_EQ(f.observer.roads[1].road, (std::map<int, int>{{1, 1}}));
}

// With no request pending the game id is 0, for which there is no record. The reply counts as
// handled, but nothing is stored or delivered and the failed lookup is traced.
TEST_F(RoadTest, AReplyWithoutRequestBelongsToGameZero) {
    ASSERT_TRUE(f.Dispatch(RoadReply(1, 1, 1, 1, 3, 1, {2, 2, 2, 0})));
    EXPECT_TRUE(f.observer.roads.empty());
    EXPECT_TRUE(f.trace.Has("Agent _insertRoad() error can't not fine gameid=0, dealerid=1! "));
}

// If the failed request were kept in the queue, the reply meant for 10001 would be credited to
// 60001 and decoded as dice.
TEST_F(RoadTest, ARequestThatWasNotSentIsNotWaitedFor) {
    f.business.sendResult = false;
    EXPECT_FALSE(f.business.requestRoad(60001, 1));
    f.business.sendResult = true;
    f.business.requestRoad(10001, 1);
    ASSERT_TRUE(f.Dispatch(RoadReply(1, 1, 1, 1, 6, 1, {9, 9, 0, 1, 2, 3, 0})));
    ASSERT_EQ(f.observer.roads.size(), 1u);
    EXPECT_EQ(f.observer.roads[0].gameId, 10001);
}

// Two dice results need 2 * (3 + 1) = 8 bytes and 4 are there, so the first reply is refused. It
// must still use up the request for 60001; otherwise each later reply would be matched to the
// request before its own.
TEST_F(RoadTest, ARefusedReplyStillAnswersItsRequest) {
    f.business.requestRoad(60001, 1);
    f.business.requestRoad(10001, 1);
    EXPECT_FALSE(f.Dispatch(RoadReply(1, 1, 1, 2, 3, 1, {2, 2, 2, 0})));
    ASSERT_TRUE(f.Dispatch(RoadReply(1, 1, 1, 1, 6, 1, {9, 9, 0, 1, 2, 3, 0})));
    ASSERT_EQ(f.observer.roads.size(), 1u);
    EXPECT_EQ(f.observer.roads[0].gameId, 10001);
}

// SetUp creates dealer 1 only, so dealer 2 has no record. The pair of zeros alone cannot be told
// from a record that has no road yet; the trace line makes the difference.
TEST_F(RoadTest, RoadInfoOfAMissingRecordIsZeroAndLogged) {
    EXPECT_EQ(f.business._getRoadInfo(60001, 2), std::make_pair(0, 0));
    EXPECT_TRUE(f.trace.Has("Agent _getRoadInfo() error can't not fine gameid=60001, dealerid=2! "));
}

} // namespace
} // namespace protocoltest
