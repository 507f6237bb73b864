/*
 * Checks an event that is shared by name and hands each signal to one wait. Create makes a new
 * name and fails if it exists, Open attaches to an existing one, and the name lasts until the
 * creating object, or the object it was moved into, is closed or destroyed. Several NamedEvent
 * objects in one process stand in for creator and opener. A limit of 0 polls, and -1 waits without
 * limit.
 */
#include "platform/NamedEvent.h"

#include "tests/platform/UniqueName.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::UniqueName;
using Result = NamedEvent::WaitResult;

TEST(NamedEventTest, StartsUnsignalledAndEachWaitTakesOneSignal) {
    NamedEvent event;
    ASSERT_TRUE(event.Create(UniqueName("event"))) << event.LastError();
    EXPECT_EQ(event.Wait(0), Result::TimedOut);
    // The signal comes before the wait and must be kept for it; the poll after that finds it used
    // up.
    ASSERT_TRUE(event.Signal());
    EXPECT_EQ(event.Wait(0), Result::Signalled);
    EXPECT_EQ(event.Wait(0), Result::TimedOut);
    ASSERT_TRUE(event.Signal());
    EXPECT_EQ(event.Wait(-1), Result::Signalled);
}

TEST(NamedEventTest, TimedWaitEndsWithTheLimitOrTheSignal) {
    NamedEvent event;
    ASSERT_TRUE(event.Create(UniqueName("event")));
    EXPECT_EQ(event.Wait(20), Result::TimedOut);
    // Limits above one second exercise the carry into whole seconds of the deadline.
    ASSERT_TRUE(event.Signal());
    // 1999 ms is 1 s and 999,000,000 ns. Added to a clock reading, the nanoseconds pass
    // 1,000,000,000 unless the reading's own share is below 1,000,000, so the carry is nearly
    // always needed.
    EXPECT_EQ(event.Wait(1999), Result::Signalled);
}

TEST(NamedEventTest, OpenerSignalsTheCreator) {
    const std::string name = UniqueName("event");
    NamedEvent creator;
    ASSERT_TRUE(creator.Create(name));
    NamedEvent opener;
    ASSERT_TRUE(opener.Open(name)) << opener.LastError();
    std::thread signaller([&opener] { opener.Signal(); });
    EXPECT_EQ(creator.Wait(-1), Result::Signalled);
    // The thread refers to opener and must end before that object does; destroying a std::thread
    // that is still joinable would end the program.
    signaller.join();
    EXPECT_EQ(fs::status("/dev/shm/sem." + name).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(NamedEventTest, CreateOfAnExistingNameAndOpenOfAMissingOneFail) {
    const std::string name = UniqueName("event");
    NamedEvent opener;
    EXPECT_FALSE(opener.Open(name));
    EXPECT_EQ(opener.LastError(), ENOENT);

    NamedEvent first;
    ASSERT_TRUE(first.Create(name));
    NamedEvent second;
    // The failed Create must not attach to the existing event: the object stays closed, and its
    // Wait reports Failed, not TimedOut.
    EXPECT_FALSE(second.Create(name));
    EXPECT_EQ(second.LastError(), EEXIST);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.Wait(0), Result::Failed);
    EXPECT_FALSE(second.Signal());
}

TEST(NamedEventTest, CreatorRemovesTheNameOnCloseAndDestruction) {
    const std::string name = UniqueName("event");
    NamedEvent creator;
    ASSERT_TRUE(creator.Create(name));
    NamedEvent opener;
    ASSERT_TRUE(opener.Open(name));
    opener.Close();
    EXPECT_TRUE(NamedEvent().Open(name)); // an opener's close keeps the name

    // The duty to remove the name moves along with the event, which the next steps check from both
    // sides.
    NamedEvent moved(std::move(creator));
    // The moved-from state is what is tested here.
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_FALSE(creator.IsOpen());
    creator.Close(); // the moved-from object owns nothing any more
    EXPECT_TRUE(NamedEvent().Open(name));

    { NamedEvent gone(std::move(moved)); }
    // The destructor of "gone", the last owner, has removed the name.
    EXPECT_FALSE(NamedEvent().Open(name));
}

} // namespace
} // namespace platform
