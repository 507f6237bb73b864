/*
 * Checks who owns named shared memory and semaphores, and when their names vanish: on explicit
 * removal, on a fatal signal and on an ordinary exit. Objects are made through SharedMemoryBlock
 * and NamedEvent, or straight through POSIX calls, and two small probes then look the names up
 * without using the code under test. Cases that end the process run in a child, so the parent is
 * left to inspect the names and remove what remains.
 */
#include "platform/SharedNames.h"

#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/SharedMemory.h"
#include "tests/platform/UniqueName.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {
namespace {

using testing::UniqueName;

// Only ENOENT counts as absence. A name that exists but cannot be opened, say with EACCES, still
// gives true, so a permission problem is not mistaken for a removal.
bool MemoryExists(const std::string& name) {
    const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY, 0);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno != ENOENT;
}

bool SemaphoreExists(const std::string& name) {
    // With flags of 0, sem_open opens an existing semaphore and never creates one, so the probe
    // cannot bring into being the name it looks for.
    sem_t* sem = ::sem_open(("/" + name).c_str(), 0);
    if (sem != SEM_FAILED) {
        ::sem_close(sem);
        return true;
    }
    return errno != ENOENT;
}

// Creates one object of each kind and keeps them open for the rest of the (child) process.
void CreateBoth(const std::string& memory, const std::string& semaphore) {
    // Neither _Exit nor death by a signal destroys static objects, so a name that disappears in
    // such a child was not taken away by these destructors.
    static SharedMemoryBlock block;
    static NamedEvent event;
    if (!block.Create(memory, 64) || !event.Create(semaphore)) {
        // 99 matches no status the death tests expect, so a failed creation fails the test instead
        // of looking like a removed name.
        std::_Exit(99);
    }
}

TEST(SharedNamesTest, TheOwnerOfAnObjectIsTheUserThatCreatedIt) {
    const std::string memory = UniqueName("owner-shm");
    const std::string semaphore = UniqueName("owner-sem");
    EXPECT_FALSE(SharedObjectOwner(SharedObjectKind::Memory, memory).has_value());
    EXPECT_FALSE(SharedObjectOwner(SharedObjectKind::Semaphore, semaphore).has_value());
    SharedMemoryBlock block;
    NamedEvent event;
    ASSERT_TRUE(block.Create(memory, 64));
    ASSERT_TRUE(event.Create(semaphore));
    EXPECT_EQ(SharedObjectOwner(SharedObjectKind::Memory, memory), CurrentUserId());
    EXPECT_EQ(SharedObjectOwner(SharedObjectKind::Semaphore, semaphore), CurrentUserId());
}

TEST(SharedNamesTest, AnObjectHandedToAnotherUserShowsThatUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give an object to another user";
    }
    constexpr uid_t kOther = 65534;
    const std::string memory = UniqueName("foreign-shm");
    const std::string semaphore = UniqueName("foreign-sem");
    // O_EXCL refuses an existing name, so the ownership change below applies to a fresh object.
    const int fd = ::shm_open(("/" + memory).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchown(fd, kOther, kOther), 0);
    ::close(fd);
    sem_t* sem = ::sem_open(("/" + semaphore).c_str(), O_CREAT | O_EXCL, 0600, 0U);
    ASSERT_NE(sem, SEM_FAILED);
    ::sem_close(sem);
    // On Linux, glibc keeps a named semaphore as the file sem.NAME in /dev/shm. A sem_t gives no
    // descriptor for fchown, so the owner is changed through that path.
    ASSERT_EQ(::chown(("/dev/shm/sem." + semaphore).c_str(), kOther, kOther), 0);

    EXPECT_EQ(SharedObjectOwner(SharedObjectKind::Memory, memory), kOther);
    EXPECT_EQ(SharedObjectOwner(SharedObjectKind::Semaphore, semaphore), kOther);
    EXPECT_TRUE(RemoveSharedObject(SharedObjectKind::Memory, memory));
    EXPECT_TRUE(RemoveSharedObject(SharedObjectKind::Semaphore, semaphore));
    EXPECT_FALSE(MemoryExists(memory));
    EXPECT_FALSE(SemaphoreExists(semaphore));
    int error = 0;
    // A second removal must fail and pass ENOENT back through the optional error pointer.
    EXPECT_FALSE(RemoveSharedObject(SharedObjectKind::Memory, memory, &error));
    EXPECT_EQ(error, ENOENT);
}

TEST(SharedNamesTest, AFatalSignalRemovesTheNamesAndStillEndsTheProcess) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string memory = UniqueName("signal-shm");
        const std::string semaphore = UniqueName("signal-sem");
        // KilledBySignal accepts only death by that very signal, so a handler that cleaned up and
        // then called exit would fail here. The _Exit(0) is reached only if raise returns.
        EXPECT_EXIT(
            {
                RemoveCreatedNamesOnFatalSignals();
                CreateBoth(memory, semaphore);
                std::raise(signal);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(signal), "");
        EXPECT_FALSE(MemoryExists(memory));
        EXPECT_FALSE(SemaphoreExists(semaphore));
        // Clears what is left when an expectation above failed. The results are ignored because
        // the names are normally gone by now.
        RemoveSharedObject(SharedObjectKind::Memory, memory);
        RemoveSharedObject(SharedObjectKind::Semaphore, semaphore);
    }
}

TEST(SharedNamesTest, AnIgnoredHangUpStaysIgnored) {
    const std::string memory = UniqueName("nohup-shm");
    const std::string semaphore = UniqueName("nohup-sem");
    // SIGHUP must be ignored before the handlers are set up, as in a process started under nohup.
    // raise then returns, and the child reports 7 if both names survive or 8 if either is gone.
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);
            RemoveCreatedNamesOnFatalSignals();
            CreateBoth(memory, semaphore);
            std::raise(SIGHUP);
            std::_Exit(MemoryExists(memory) && SemaphoreExists(semaphore) ? 7 : 8);
        },
        ::testing::ExitedWithCode(7), "");
    RemoveSharedObject(SharedObjectKind::Memory, memory);
    RemoveSharedObject(SharedObjectKind::Semaphore, semaphore);
}

TEST(SharedNamesTest, AnOrdinaryExitRemovesTheNames) {
    // The helper calls exit() while its block and event are open: exit destroys no local object, so
    // only the end-of-process removal can take the names away.
    const std::string memory = UniqueName("exit-shm");
    const std::string semaphore = UniqueName("exit-sem");
    auto helper = Process::Spawn(
        {std::string(VESTIBAR_TEST_BIN_DIR) + "/platform_test_helper", "create-exit", memory, semaphore});
    ASSERT_TRUE(helper);
    ASSERT_TRUE(helper->Wait(-1));
    EXPECT_EQ(helper->ExitCode(), 0U);
    EXPECT_FALSE(MemoryExists(memory));
    EXPECT_FALSE(SemaphoreExists(semaphore));
}

TEST(SharedNamesTest, AForkedChildKeepsTheNamesOfItsParent) {
    const std::string memory = UniqueName("fork-shm");
    const std::string semaphore = UniqueName("fork-sem");
    SharedMemoryBlock block;
    NamedEvent event;
    ASSERT_TRUE(block.Create(memory, 64));
    ASSERT_TRUE(event.Create(semaphore));
    // The objects exist before the child is forked, so it inherits them. Its death by SIGTERM must
    // not take the names from the parent, which still has both open.
    EXPECT_EXIT(
        {
            RemoveCreatedNamesOnFatalSignals();
            std::raise(SIGTERM);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_TRUE(MemoryExists(memory));
    EXPECT_TRUE(SemaphoreExists(semaphore));
}

} // namespace
} // namespace platform
