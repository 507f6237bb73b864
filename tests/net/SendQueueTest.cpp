#include "net/SendQueue.h"

#include "tests/net/TestSupport.h"

#include <gtest/gtest.h>

using namespace net;
using nettest::Bytes;

namespace {

// A connection that takes at most `room` bytes per attempt, or fails.
class CScriptedWriter : public CStreamWriter {
public:
    std::ptrdiff_t WriteSome(std::span<const std::uint8_t> bytes) override {
        if (failed) {
            return -1;
        }
        std::size_t n = std::min(room, bytes.size());
        written.insert(written.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<std::ptrdiff_t>(n);
    }
    std::size_t room = 0;
    bool failed = false;
    Bytes written;
};

constexpr CSendQueue::WriteResult kDone = CSendQueue::WriteResult::Done;

Bytes Packet(std::uint8_t tag, std::size_t size) {
    return Bytes(size, tag);
}

TEST(SendQueue, KeepsWhatTheConnectionDidNotTakeAndSendsItFirst) {
    CScriptedWriter writer;
    CSendQueue queue(writer);
    writer.room = 10;
    ASSERT_EQ(kDone, queue.Write(Packet(1, 30)));
    EXPECT_EQ(writer.written.size(), 10U);
    EXPECT_EQ(queue.Pending(), 20U);

    writer.room = 0; // would block
    ASSERT_EQ(kDone, queue.Write(Packet(2, 5)));
    EXPECT_EQ(queue.Pending(), 25U);

    writer.room = 1000;
    ASSERT_TRUE(queue.Flush());
    EXPECT_EQ(queue.Pending(), 0U);
    Bytes expected = Packet(1, 30);
    Bytes second = Packet(2, 5);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(writer.written, expected) << "whole packets, in order";
}

TEST(SendQueue, ALaterWriteFlushesTheQueueBeforeItsOwnBytes) {
    CScriptedWriter writer;
    CSendQueue queue(writer);
    writer.room = 4;
    ASSERT_EQ(kDone, queue.Write(Packet(1, 6)));
    writer.room = 3;
    ASSERT_EQ(kDone, queue.Write(Packet(2, 6)));
    writer.room = 100;
    ASSERT_TRUE(queue.Flush());
    EXPECT_EQ(writer.written, (Bytes{1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}));
}

TEST(SendQueue, ReportsAFailedConnection) {
    CScriptedWriter writer;
    CSendQueue queue(writer);
    writer.failed = true;
    EXPECT_EQ(queue.Write(Packet(1, 8)), CSendQueue::WriteResult::Failed);
    EXPECT_FALSE(queue.Flush() && queue.Write(Packet(1, 8)) == kDone);
}

// A peer that never reads: the queue keeps whole packets up to its limit and refuses the one that would
// take it further, without keeping any of it.
TEST(SendQueue, RefusesWhatWouldTakeItPastItsLimit) {
    CScriptedWriter writer;
    CSendQueue queue(writer, 100);
    writer.room = 10;
    ASSERT_EQ(kDone, queue.Write(Packet(1, 60))); // 10 leave, 50 kept
    writer.room = 0;
    ASSERT_EQ(kDone, queue.Write(Packet(2, 50)));
    EXPECT_EQ(queue.Pending(), 100U);
    EXPECT_EQ(queue.Write(Packet(3, 1)), CSendQueue::WriteResult::Full);
    EXPECT_EQ(queue.Pending(), 100U);

    // With the queue empty, a packet whose rest alone exceeds the limit is refused as well.
    CSendQueue empty(writer, 100);
    writer.room = 20;
    EXPECT_EQ(empty.Write(Packet(4, 121)), CSendQueue::WriteResult::Full);
    EXPECT_EQ(empty.Pending(), 0U);
    EXPECT_EQ(kDone, empty.Write(Packet(5, 120)));
    EXPECT_EQ(empty.Pending(), 100U);
}

} // namespace
