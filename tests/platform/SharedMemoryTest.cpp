/*
 * Exercises SharedMemoryBlock by giving separate block objects in one process the same name, so
 * that one acts as creator and the others as openers. Data goes in through one mapped view and is
 * read back through another, which shows that both reach the same memory. The remaining checks
 * cover error codes, file permissions and which object's closing, destruction or move takes the
 * name away. Each test asks UniqueName for its names, and a setup step that later lines depend on
 * uses ASSERT to stop the test there.
 */
#include "platform/SharedMemory.h"

#include "tests/platform/UniqueName.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::UniqueName;

std::string Text(const SharedMemoryBlock::View& view) {
    const auto bytes = view.Bytes();
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    // The view's size bounds the search for a terminator, so text that fills the whole block is
    // still read without running past the mapping.
    return std::string(begin, strnlen(begin, bytes.size()));
}

// Copies neither a terminator nor any padding, so older bytes after the text remain. The text must
// fit in the view, as nothing here checks its length.
void Put(const SharedMemoryBlock::View& view, std::string_view text) {
    std::memcpy(view.Bytes().data(), text.data(), text.size());
}

TEST(SharedMemoryTest, CreatedBlockIsZeroFilledAndSharedWithAnOpener) {
    const std::string name = UniqueName("shm");
    SharedMemoryBlock creator;
    ASSERT_TRUE(creator.Create(name, 255)) << creator.LastError();
    EXPECT_EQ(creator.Size(), 255U);
    auto written = creator.Map();
    ASSERT_TRUE(written.IsValid());
    ASSERT_EQ(written.Bytes().size(), 255U);
    EXPECT_TRUE(std::all_of(written.Bytes().begin(), written.Bytes().end(),
                            [](std::byte b) { return b == std::byte{0}; }));

    SharedMemoryBlock opener;
    ASSERT_TRUE(opener.Open(name, 255)) << opener.LastError();
    auto read = opener.Map();
    ASSERT_TRUE(read.IsValid());
    Put(written, "certificate=abc;");
    EXPECT_EQ(Text(read), "certificate=abc;");
    Put(read, "exittype=5;");
    // The 11 new characters replace just "certificate", so the "=abc;" of the earlier 16-character
    // text still follows them.
    EXPECT_EQ(Text(written), "exittype=5;=abc;");
}

TEST(SharedMemoryTest, ObjectIsPrivateToTheUser) {
    const std::string name = UniqueName("shm");
    SharedMemoryBlock block;
    ASSERT_TRUE(block.Create(name, 16));
    // The comparison is exact: any group, other or execute bit would fail it as well.
    EXPECT_EQ(fs::status("/dev/shm/" + name).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SharedMemoryTest, CreateFailsWhenTheNameExistsAndLeavesTheBlockAlone) {
    const std::string name = UniqueName("shm");
    SharedMemoryBlock first;
    ASSERT_TRUE(first.Create(name, 64));
    // The temporary view ends with this statement, yet the bytes stay in the block for the later
    // opener to read.
    Put(first.Map(), "kept");

    SharedMemoryBlock second;
    EXPECT_FALSE(second.Create(name, 64));
    EXPECT_EQ(second.LastError(), EEXIST);
    EXPECT_FALSE(second.IsOpen());
    // The failed create must not have removed or truncated the first block.
    SharedMemoryBlock opener;
    ASSERT_TRUE(opener.Open(name, 64));
    EXPECT_EQ(Text(opener.Map()), "kept");
}

TEST(SharedMemoryTest, OpenFailures) {
    const std::string name = UniqueName("shm");
    SharedMemoryBlock opener;
    EXPECT_FALSE(opener.Open(name, 16));
    EXPECT_EQ(opener.LastError(), ENOENT);

    SharedMemoryBlock creator;
    ASSERT_TRUE(creator.Create(name, 16));
    // A mapping beyond the block's end would fault on first touch.
    EXPECT_FALSE(opener.Open(name, 17));
    EXPECT_EQ(opener.LastError(), EINVAL);
    EXPECT_FALSE(opener.IsOpen());
    // The opener that failed twice is used again here. Asking for 8 of the 16 bytes works, and the
    // view then has the requested size.
    EXPECT_TRUE(opener.Open(name, 8));
    EXPECT_EQ(opener.Map().Bytes().size(), 8U);

    SharedMemoryBlock empty;
    EXPECT_FALSE(empty.Create(UniqueName("shm"), 0));
    EXPECT_EQ(empty.LastError(), EINVAL);
}

TEST(SharedMemoryTest, CreatorRemovesTheNameOnCloseButOpenMappingsStay) {
    const std::string name = UniqueName("shm");
    SharedMemoryBlock creator;
    ASSERT_TRUE(creator.Create(name, 32));
    SharedMemoryBlock opener;
    ASSERT_TRUE(opener.Open(name, 32));
    // Mapped before the creator closes, because this view must still show the text once the name
    // is gone.
    auto view = opener.Map();
    Put(creator.Map(), "still here");

    // An opener closing does not remove the name.
    SharedMemoryBlock other;
    ASSERT_TRUE(other.Open(name, 32));
    other.Close();
    // The temporary block closes at the end of the statement, so it leaves no extra opener behind.
    EXPECT_TRUE(SharedMemoryBlock().Open(name, 32));

    creator.Close();
    EXPECT_FALSE(creator.IsOpen());
    EXPECT_EQ(creator.Size(), 0U);
    EXPECT_FALSE(SharedMemoryBlock().Open(name, 32));
    EXPECT_EQ(Text(view), "still here");
    // The name is free again for a new block.
    EXPECT_TRUE(SharedMemoryBlock().Create(name, 32));
}

TEST(SharedMemoryTest, DestructorOfTheCreatorRemovesTheName) {
    const std::string name = UniqueName("shm");
    {
        SharedMemoryBlock creator;
        ASSERT_TRUE(creator.Create(name, 32));
    }
    SharedMemoryBlock opener;
    EXPECT_FALSE(opener.Open(name, 32));
}

TEST(SharedMemoryTest, MovedBlockKeepsOwnershipOnce) {
    const std::string name = UniqueName("shm");
    // Declared outside the inner scope so that it outlives the moved-from creator.
    SharedMemoryBlock target;
    {
        SharedMemoryBlock creator;
        ASSERT_TRUE(creator.Create(name, 32));
        target = std::move(creator);
        // The moved-from state is what is tested here.
        // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
        EXPECT_FALSE(creator.IsOpen());
    }
    // The moved-from object's destruction must not remove the name.
    EXPECT_TRUE(SharedMemoryBlock().Open(name, 32));
    SharedMemoryBlock moved(std::move(target));
    EXPECT_TRUE(moved.IsOpen());
    // Removing the name here shows that the duty passed through both moves, from creator to target
    // to moved.
    moved.Close();
    EXPECT_FALSE(SharedMemoryBlock().Open(name, 32));
}

TEST(SharedMemoryTest, ViewUnmapsOnceAndMapNeedsAnOpenBlock) {
    SharedMemoryBlock block;
    EXPECT_FALSE(block.Map().IsValid());
    EXPECT_EQ(block.LastError(), EBADF);

    ASSERT_TRUE(block.Create(UniqueName("shm"), 32));
    auto view = block.Map();
    ASSERT_TRUE(view.IsValid());
    EXPECT_TRUE(view.Unmap());
    EXPECT_FALSE(view.IsValid());
    EXPECT_TRUE(view.Bytes().empty());
    int error = 0;
    // A repeated unmap fails and reports its error through the pointer.
    EXPECT_FALSE(view.Unmap(&error));
    EXPECT_EQ(error, EINVAL);
}

} // namespace
} // namespace platform
