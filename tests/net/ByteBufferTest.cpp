/*
 * Checks how the byte buffer grows on Append, shifts on Consume and keeps its block on Clear.
 */
#include "net/ByteBuffer.h"

#include "tests/net/TestSupport.h"

#include <gtest/gtest.h>

using net::CByteBuffer;
using nettest::Bytes;

namespace {

TEST(ByteBuffer, GrowsByTheShortfallInStepsOf512) {
    struct Case {
        std::size_t first;
        std::size_t second;
        std::size_t capacity;
    };
    // 1000 + 537 is 1537 bytes, 513 more than the initial 1024, so two steps of 512 are added and
    // the capacity is 2048. With 536 the shortfall is exactly 512 and one step is enough.
    const Case cases[] = {
        {1024, 0, 1024}, {1024, 1, 1536}, {1000, 536, 1536}, {1000, 537, 2048}, {3000, 0, 3072}};
    for (const Case& c : cases) {
        CByteBuffer buffer;
        EXPECT_EQ(buffer.Capacity(), 1024U);
        buffer.Append(Bytes(c.first, 1));
        buffer.Append(Bytes(c.second, 2));
        EXPECT_EQ(buffer.Capacity(), c.capacity) << c.first << "+" << c.second;
        EXPECT_EQ(buffer.Size(), c.first + c.second);
    }
}

TEST(ByteBuffer, ConsumeMovesTheRestToTheFront) {
    CByteBuffer buffer;
    Bytes bytes(2000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 31);
    }
    buffer.Append(bytes);
    buffer.Consume(700);
    EXPECT_EQ(Bytes(buffer.Data().begin(), buffer.Data().end()), Bytes(bytes.begin() + 700, bytes.end()));
    // Only 1300 bytes are left here; consuming more than that empties the buffer.
    buffer.Consume(5000);
    EXPECT_EQ(buffer.Size(), 0U);
    buffer.Append(bytes);
    buffer.Clear();
    EXPECT_EQ(buffer.Size(), 0U);
    EXPECT_EQ(buffer.Capacity(), 2048U) << "the block is kept for reuse";
}

} // namespace
