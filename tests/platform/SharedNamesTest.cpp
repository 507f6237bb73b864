/*
 * Checks who may claim, replace and remove a named shared memory block or a named semaphore,
 * mostly by having a second process create them. A forked child makes a pair of objects and
 * reports through a pipe; the test then kills it, which gives it no chance to clean up, and looks
 * at what is left. Raw `shm_open` and `sem_open` probes judge the result independently of the
 * classes under test. The later tests end a process by a signal or an ordinary exit and expect the
 * names to be gone, or to stay where the process did not create them or ignores the signal.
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

using testing::UniqueName;

// Opens read-only and without O_CREAT, so that probing a name never makes the object it looks for.
bool MemoryExists(const std::string& name) {
    const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY, 0);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // Only ENOENT proves that the name is absent. An object that exists but refuses this user,
    // with EACCES for example, still counts as existing.
    return errno != ENOENT;
}

// With flags 0 `sem_open` creates nothing, so a probe of a missing semaphore leaves no trace.
bool SemaphoreExists(const std::string& name) {
    sem_t* sem = ::sem_open(("/" + name).c_str(), 0);
    if (sem != SEM_FAILED) {
        ::sem_close(sem);
        return true;
    }
    return errno != ENOENT;
}

// Creates one object of each kind and keeps them open for the rest of the (child) process.
void CreateBoth(const std::string& memory, const std::string& semaphore) {
    // Static, so that both outlive this call: closing a creator's object removes its name, and a
    // plain local would do that on return. A process can therefore use this helper for one pair of
    // names only.
    static SharedMemoryBlock block;
    static NamedEvent event;
    if (!block.Create(memory, 64) || !event.Create(semaphore)) {
        // `_Exit` skips atexit handlers and static destructors, so a forked child does not run the
        // clean-up it inherited from the test program.
        std::_Exit(99);
    }
}

// A child process that creates a block and an event (named by `names` from its own process id) and
// keeps them until it is killed.
class CreatorChild {
public:
    // `names` runs twice, in the child with its own id and in the parent with the id from `fork`.
    // Both must arrive at the same pair, so it may depend only on the id and on values fixed
    // before the fork.
    template <typename Names> explicit CreatorChild(Names names) {
        int ready[2];
        // Without a pipe there is no child: `pid_` stays -1, `Created()` is false and `Kill()`
        // does nothing.
        if (::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const auto [ownMemory, ownSemaphore] = names(::getpid());
            CreateBoth(ownMemory, ownSemaphore);
            // Sent only after both objects exist, so the parent cannot go on to probe names that
            // are still being made.
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) {
                std::_Exit(98);
            }
            // The child must never return into the test body. The loop is needed because `pause`
            // returns after a handled signal.
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char byte = 0;
        // Blocks until the child reports or dies. The parent has to close its own write end first;
        // otherwise a child that left with status 99 would never bring end-of-file, and this read
        // would hang.
        created_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (pid_ > 0) {
            std::tie(memory, semaphore) = names(pid_);
        }
    }
    ~CreatorChild() { Kill(); }
    bool Created() const { return created_; }
    pid_t Pid() const { return pid_; }
    // Kills it and reaps it, so that its process id names no process any more.
    void Kill() {
        // Lets a test call `Kill()` and the destructor call it again. It also keeps a failed
        // fork's -1 away from `kill`, where -1 addresses every process the caller may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            // The sign marks the child as gone: 1234 becomes -1234, which `Pid()` then returns
            // too.
            pid_ = -pid_;
        }
    }

    // The names as the parent worked them out; both stay empty when no child was started.
    std::string memory;
    std::string semaphore;

private:
    // Positive while the child runs, -1 when none was started, and the negated id after `Kill()`.
    pid_t pid_ = -1;
    bool created_ = false;
};

TEST(SharedNamesTest, ACreateReplacesALeftoverThatNobodyHoldsAndFailsOnAHeldName) {
    const std::string memory = UniqueName("leftover-shm");
    const std::string semaphore = UniqueName("leftover-sem");
    // Ignores the process id, so the child creates exactly the names that the test then competes
    // for.
    const auto fixedNames = [&](pid_t) { return std::pair(memory, semaphore); };
    {
        CreatorChild live(fixedNames);
        ASSERT_TRUE(live.Created());
        SharedMemoryBlock block;
        NamedEvent event;
        EXPECT_FALSE(block.Create(memory, 64));
        EXPECT_EQ(block.LastError(), EEXIST);
        EXPECT_FALSE(event.Create(semaphore));
        EXPECT_EQ(event.LastError(), EEXIST);

        // A process that only opened the objects takes no hold: once their creator is dead they are
        // leftovers, and this opener keeps what it mapped.
        SharedMemoryBlock opener;
        ASSERT_TRUE(opener.Open(memory, 64));
        SharedMemoryBlock::View view = opener.Map();
        ASSERT_TRUE(view.IsValid());
        // Marks the old object, so that it can be told from its replacement further down.
        view.Bytes()[0] = std::byte{42};
        NamedEvent eventOpener;
        ASSERT_TRUE(eventOpener.Open(semaphore));
        // Leaves the old semaphore signalled. Had the later create reused it, the `Wait(0)` below
        // would succeed instead of timing out.
        ASSERT_TRUE(eventOpener.Signal());
        live.Kill();
        // SIGKILL cannot be caught, so the child removed nothing and both names are still there.
        EXPECT_TRUE(MemoryExists(memory));
        EXPECT_TRUE(SemaphoreExists(semaphore));

        // The same `block` was refused above, so this also shows that a failed create leaves the
        // object usable for another try.
        ASSERT_TRUE(block.Create(memory, 64)) << block.LastError();
        EXPECT_TRUE(block.ReplacedLeftover());
        ASSERT_TRUE(event.Create(semaphore)) << event.LastError();
        EXPECT_TRUE(event.ReplacedLeftover());
        // New objects: zero-filled and not signalled, while the old mapping still holds its byte.
        EXPECT_EQ(block.Map().Bytes()[0], std::byte{0});
        // Removing a shared memory name does not touch existing mappings; the old memory lives
        // until the last of them goes.
        EXPECT_EQ(view.Bytes()[0], std::byte{42});
        EXPECT_EQ(event.Wait(0), NamedEvent::WaitResult::TimedOut);

        // Now this process holds them: a second create fails as before, and the opener still changes
        // nothing about that.
        SharedMemoryBlock second;
        NamedEvent secondEvent;
        EXPECT_FALSE(second.Create(memory, 64));
        EXPECT_FALSE(secondEvent.Create(semaphore));
        // The calling process itself is the holder here, and that counts as held like any other.
        EXPECT_EQ(RemoveIfAbandoned(SharedObjectKind::Memory, memory), LeftoverCheck::Held);
        EXPECT_EQ(RemoveIfAbandoned(SharedObjectKind::Semaphore, semaphore), LeftoverCheck::Held);
    }
    // Closed by their creator, the names are gone.
    EXPECT_FALSE(MemoryExists(memory));
    EXPECT_FALSE(SemaphoreExists(semaphore));
    EXPECT_EQ(RemoveIfAbandoned(SharedObjectKind::Memory, memory), LeftoverCheck::Missing);
}

TEST(SharedNamesTest, TheSweepRemovesOnlyUnheldObjectsOfThisUserWhoseProcessHasEnded) {
    // The trailing dash ends the prefix, so whatever follows it in an object's name has to be the
    // process id.
    const std::string memoryPrefix = UniqueName("sweep-shm") + "-";
    const std::string semaphorePrefix = UniqueName("sweep-sem") + "-";
    const SharedNamePattern patterns[] = {{SharedObjectKind::Memory, memoryPrefix},
                                          {SharedObjectKind::Semaphore, semaphorePrefix}};
    const auto names = [&](pid_t pid) {
        return std::pair(memoryPrefix + std::to_string(pid), semaphorePrefix + std::to_string(pid));
    };
    // Both children are forked before either dies, so the second cannot be given the first one's
    // process id.
    CreatorChild killed(names);
    CreatorChild live(names);
    ASSERT_TRUE(killed.Created());
    ASSERT_TRUE(live.Created());
    killed.Kill();

    // Process ids never go beyond 2^22, so these ids name no process.
    EXPECT_EQ(::kill(99999998, 0), -1);
    EXPECT_EQ(::kill(99999999, 0), -1);
    // Held by this live process under an id that is not running.
    const std::string heldName = memoryPrefix + "99999998";
    SharedMemoryBlock held;
    ASSERT_TRUE(held.Create(heldName, 16));
    // Named like the objects, but not followed by a process id.
    const std::string otherName = memoryPrefix + "x1";
    SharedMemoryBlock other;
    ASSERT_TRUE(other.Create(otherName, 16));
    std::vector<std::string> foreign;
    // Only root may give an object away. For other users `foreign` stays empty and its loop below
    // checks nothing.
    if (::geteuid() == 0) {
        // Another user's object under an id that is not running, held by nobody.
        const std::string name = memoryPrefix + "99999999";
        // Made with raw calls, because a `SharedMemoryBlock` would hold the object as long as it
        // is open.
        const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
        ::close(fd);
        foreign.push_back(name);
    }

    // Only the killed child's block and semaphore qualify, hence 2. Each of the others misses one
    // condition: a running process, a holder, a name without an id, or another owner.
    const std::size_t removed = SweepAbandonedObjects(patterns);
    EXPECT_EQ(removed, 2u);
    EXPECT_FALSE(MemoryExists(killed.memory));
    EXPECT_FALSE(SemaphoreExists(killed.semaphore));
    EXPECT_TRUE(MemoryExists(live.memory));
    EXPECT_TRUE(SemaphoreExists(live.semaphore));
    EXPECT_TRUE(MemoryExists(heldName));
    EXPECT_TRUE(MemoryExists(otherName));
    for (const std::string& name : foreign) {
        EXPECT_TRUE(MemoryExists(name));
        EXPECT_EQ(RemoveIfAbandoned(SharedObjectKind::Memory, name), LeftoverCheck::OtherUser);
        EXPECT_TRUE(MemoryExists(name));
        // Clean-up: this call takes the name away although another user owns it, which the sweep
        // will not do.
        RemoveSharedObject(SharedObjectKind::Memory, name);
    }

    // The live child's objects go once it is killed too.
    live.Kill();
    EXPECT_EQ(SweepAbandonedObjects(patterns), 2u);
    EXPECT_FALSE(MemoryExists(live.memory));
    EXPECT_FALSE(SemaphoreExists(live.semaphore));
}

TEST(SharedNamesTest, TheOwnerOfAnObjectIsTheUserThatCreatedIt) {
    const std::string memory = UniqueName("owner-shm");
    const std::string semaphore = UniqueName("owner-sem");
    // A name that does not exist has no owner, which is reported as an empty optional and not as
    // some user id.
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
    // Any id but root's own would serve; the test only needs an owner that differs from the
    // caller.
    constexpr uid_t kOther = 65534;
    const std::string memory = UniqueName("foreign-shm");
    const std::string semaphore = UniqueName("foreign-sem");
    const int fd = ::shm_open(("/" + memory).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchown(fd, kOther, kOther), 0);
    ::close(fd);
    sem_t* sem = ::sem_open(("/" + semaphore).c_str(), O_CREAT | O_EXCL, 0600, 0U);
    ASSERT_NE(sem, SEM_FAILED);
    ::sem_close(sem);
    // A `sem_t` offers no descriptor for `fchown`, so the owner is changed through the file. On
    // Linux the semaphore "/x" is the file /dev/shm/sem.x.
    ASSERT_EQ(::chown(("/dev/shm/sem." + semaphore).c_str(), kOther, kOther), 0);

    EXPECT_EQ(SharedObjectOwner(SharedObjectKind::Memory, memory), kOther);
    EXPECT_EQ(SharedObjectOwner(SharedObjectKind::Semaphore, semaphore), kOther);
    EXPECT_TRUE(RemoveSharedObject(SharedObjectKind::Memory, memory));
    EXPECT_TRUE(RemoveSharedObject(SharedObjectKind::Semaphore, semaphore));
    EXPECT_FALSE(MemoryExists(memory));
    EXPECT_FALSE(SemaphoreExists(semaphore));
    // The second removal finds nothing: it returns false and passes the reason out through the
    // pointer.
    int error = 0;
    EXPECT_FALSE(RemoveSharedObject(SharedObjectKind::Memory, memory, &error));
    EXPECT_EQ(error, ENOENT);
}

TEST(SharedNamesTest, AFatalSignalRemovesTheNamesAndStillEndsTheProcess) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string memory = UniqueName("signal-shm");
        const std::string semaphore = UniqueName("signal-sem");
        // The body runs in a child process. If the signal were swallowed, `_Exit(0)` would end the
        // child normally and the `KilledBySignal` check would fail.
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
        // Clears up after a failed expectation, so the result does not matter; normally both names
        // are gone by now.
        RemoveSharedObject(SharedObjectKind::Memory, memory);
        RemoveSharedObject(SharedObjectKind::Semaphore, semaphore);
    }
}

TEST(SharedNamesTest, AnIgnoredHangUpStaysIgnored) {
    const std::string memory = UniqueName("nohup-shm");
    const std::string semaphore = UniqueName("nohup-sem");
    // Code 7 means that both names outlived the ignored signal and 8 that at least one was lost. A
    // child killed by the signal matches neither.
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);
            RemoveCreatedNamesOnFatalSignals();
            CreateBoth(memory, semaphore);
            std::raise(SIGHUP);
            std::_Exit(MemoryExists(memory) && SemaphoreExists(semaphore) ? 7 : 8);
        },
        ::testing::ExitedWithCode(7), "");
    // The child left through `_Exit`, which runs no end-of-process removal, so the parent has to
    // take the names away.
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
    // The absent names below mean something only if the helper got through its work, so its exit
    // code is checked first.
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
    // The child is a fork and so starts with a copy of the open `block` and `event`. Its death by
    // signal must not remove names that its parent created.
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
