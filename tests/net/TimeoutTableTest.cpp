/*
 * Checks how a timeout table counts down (key, id) pairs and reports them to its sink. Most tests
 * use the manual clock, where their own Tick calls move time on, so the results do not depend on
 * real seconds; the last one runs the thread clock. CRecordingTimeouts keeps the reports in order
 * and can arm a follow-up pair from inside one.
 */
#include "net/TimeoutTable.h"

#include <gtest/gtest.h>

using namespace net;

namespace {

class CRecordingTimeouts : public CTimeoutSink {
public:
    void OnExpire(std::uint32_t key, std::uint32_t id) override {
        expired.emplace_back(key, id);
        // The new pair takes the next id, so a report of (0x3300002, 2) arms (0x3300002, 3) while
        // the table is still in its tick.
        if (rearm != nullptr) {
            rearm->Arm(key, id + 1, 1);
        }
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expired;
    CTimeoutTable* rearm = nullptr;
};

using Expired = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TEST(TimeoutTable, PairArmedWithNSecondsExpiresOnTheNthTick) {
    CTimeoutTable table(CTimeoutTable::Clock::Manual);
    CRecordingTimeouts sink;
    table.SetSink(&sink);
    table.Arm(1, 0, 3);
    table.Arm(2, 0, 0);
    table.Arm(3, 0, -4);
    table.Tick();
    EXPECT_EQ(sink.expired, (Expired{{2, 0}, {3, 0}})) << "0 or less: the next tick";
    EXPECT_EQ(table.Remaining(1, 0), 2);
    table.Tick();
    EXPECT_TRUE(sink.expired.size() == 2);
    table.Tick();
    EXPECT_EQ(sink.expired.back(), (std::pair<std::uint32_t, std::uint32_t>{1, 0}));
    EXPECT_FALSE(table.Remaining(1, 0).has_value());
    table.Tick();
    EXPECT_EQ(sink.expired.size(), 3U) << "an expired pair is reported once";
}

TEST(TimeoutTable, ArmReplacesAndDisarmRemoves) {
    CTimeoutTable table(CTimeoutTable::Clock::Manual);
    CRecordingTimeouts sink;
    table.SetSink(&sink);
    table.Arm(0x10031, 0, 1);
    // The second call overwrites 1 with 5, so one tick leaves 4 and reports nothing.
    table.Arm(0x10031, 0, 5);
    table.Tick();
    EXPECT_TRUE(sink.expired.empty());
    EXPECT_EQ(table.Remaining(0x10031, 0), 4);
    EXPECT_TRUE(table.Disarm(0x10031, 0));
    EXPECT_FALSE(table.Disarm(0x10031, 0));
    // Six ticks outlast the 4 seconds that were left, so an entry that survived Disarm would be
    // reported here.
    for (int i = 0; i < 6; ++i) {
        table.Tick();
    }
    EXPECT_TRUE(sink.expired.empty());
}

TEST(TimeoutTable, ReportsInKeyThenIdOrderAndLetsTheSinkArmAgain) {
    CTimeoutTable table(CTimeoutTable::Clock::Manual);
    CRecordingTimeouts sink;
    sink.rearm = &table;
    table.SetSink(&sink);
    table.Arm(0x3300002, 9, 1);
    table.Arm(0x3300002, 2, 1);
    table.Arm(0x1000002, 0x7FFF, 1);
    table.Tick();
    EXPECT_EQ(sink.expired, (Expired{{0x1000002, 0x7FFF}, {0x3300002, 2}, {0x3300002, 9}}));
    // Still 1: a pair armed during a tick is not counted down by that same tick.
    EXPECT_EQ(table.Remaining(0x3300002, 3), 1) << "armed from inside the report";
}

TEST(TimeoutTable, TicksWithoutASinkAndStopsItsThreadOnDestruction) {
    CTimeoutTable table(CTimeoutTable::Clock::Thread);
    // With 0 seconds the pair goes on the next tick, whether the table's thread or the call below
    // makes it.
    table.Arm(1, 1, 0);
    table.Tick();
    EXPECT_FALSE(table.Remaining(1, 1).has_value());
}

} // namespace
