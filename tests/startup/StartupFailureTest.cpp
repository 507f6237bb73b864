#include "app/SharedMem.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/SharedNames.h"
#include "platform/SystemInfo.h"
#include "startup/AppController.h"
#include "tests/startup/Installation.h"
#include "tests/startup/RunFakes.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::FakeParts;
using testing_support::Installation;
using testing_support::RunScript;

// Enough to pass the settings check, so a failure comes from what the case itself spoils.
constexpr const char* kGoodSystemIni = "[agent server]\nhost = 127.0.0.1\nport = 47001\n"
                                       "[defaultlang]\nlang = 1\n[language]\n1 = en-us\n";

std::string Pid() {
    return std::to_string(platform::CurrentProcessId());
}

// Sends the trace log of the run into the test's own folder, switched on.
class FolderDriveRoot final : public platform::DriveRootProvider {
public:
    explicit FolderDriveRoot(std::string root) : root_(std::move(root)) {}
    // Ignores the path it is asked about, so the kqDebugTraceLog folder is found below the
    // installation whatever drive the program names.
    std::string DriveRoot(std::string_view /*path*/) override { return root_; }

private:
    std::string root_;
};

// Reports `name` as owned by another user, every other name as missing.
class OtherUserHolds final : public platform::SharedObjectOwnerProvider {
public:
    explicit OtherUserHolds(std::string name) : name_(std::move(name)) {}
    std::optional<std::uint32_t> OwnerOf(platform::SharedObjectKind, std::string_view name) override {
        // Adding 1 gives an id that differs from the current user's, which is all that a foreign
        // owner needs here.
        return name == name_ ? std::optional(platform::CurrentUserId() + 1) : std::nullopt;
    }

private:
    std::string name_;
};

class StartupFailureTest : public testing::Test {
protected:
    // The test framework calls this before each test, and the loops call it again to restore the
    // files a former case removed or changed. It does not restore agent.ini and does not clear old
    // log files; the loops handle those themselves where they need to.
    void SetUp() override {
        platform::SetDriveRootProvider(std::make_shared<FolderDriveRoot>(inst.Folder()));
        inst.Write("kqDebugTraceLog/log.ini", "[app settings]\nLogtype = 1\n");
        inst.Write("system.ini", kGoodSystemIni);
        inst.WriteScrambled("res/xml/set.xml", "<root><lclobby value=\"1\"/></root>");
        inst.WriteScrambled("res/xml/login_text.xml", "<root/>");
        inst.WriteScrambled("res/xml/login_attribution.xml", "<root/>");
    }
    // Otherwise the provider would go on naming this test's folder after the folder is deleted.
    void TearDown() override { platform::SetDriveRootProvider(nullptr); }

    // Joins the log files in whatever order the directory lists them, so callers should search for
    // a piece of text and not compare the whole. With no log folder the result is empty.
    std::string TraceLog() const {
        std::string all;
        const std::filesystem::path folder = inst.Root() / "kqDebugTraceLog" / "lobby";
        if (!std::filesystem::exists(folder)) {
            return all;
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }

    Installation inst;
    RunScript script;
    FakeParts parts{script};
    startup::AppGlobals globals;
};

struct FailureCase {
    std::string name;
    std::string expectedMessage;
    std::string expectedLogLine; // empty: nothing expected in the trace log
};

TEST_F(StartupFailureTest, EachFailureShowsItsTextAndEndsBeforeTheLogin) {
    const std::vector<FailureCase> cases = {
        {"shared block of another user",
         "Cannot start: the name GLOBAL_SHARED_MEMORY_" + Pid() +
             " is held by another user of this computer. (0x01)",
         "Failed to Create Shared Memory! GLOBAL_SHARED_MEMORY_"},
        {"shared event of another user",
         "Cannot start: the name GLOBAL_SHARED_EVENT_" + Pid() +
             " is held by another user of this computer. (0x02)",
         "Failed to Create Shared Event! GLOBAL_SHARED_EVENT_"},
        {"LC block of another user",
         "Cannot start: the name GLOBAL_SHARED_LCMEMORY_" + Pid() +
             " is held by another user of this computer. (0x03)",
         "Failed to Create Shared Memory 4LC! GLOBAL_SHARED_LCMEMORY_"},
        {"shared block held by a running copy", "Already in Vestibar. (0x01)",
         "Failed to Create Shared Memory! GLOBAL_SHARED_MEMORY_"},
        {"shared event held by a running copy", "Already in Vestibar. (0x02)",
         "Failed to Create Shared Event! GLOBAL_SHARED_EVENT_"},
        {"LC block held by a running copy", "Already in Vestibar. (0x03)",
         "Failed to Create Shared Memory 4LC! GLOBAL_SHARED_LCMEMORY_"},
        {"set.xml missing", "Invalid Settting! set.xml", ""},
        {"set.xml not XML", "Invalid Settting! set.xml", ""},
        {"login texts missing", "Failed To Load Xml", ""},
        {"login looks missing", "Failed To Load Xml", ""},
        {"sockets fail", "Error [C107]! Connection initialization failed! Please try again.", ""},
        {"system.ini missing", "Error [U101]! Please reinstall the program and try again.", ""},
        {"no agent port",
         "Error [L213]! Please try again. If problem persist, contact customer support for help.", ""},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        script = RunScript{};
        parts.factory.startSockets = nullptr;
        std::filesystem::remove_all(inst.Root() / "kqDebugTraceLog" / "lobby");

        // Objects that hold the names first make the run's creates fail: held by this live process, or
        // taken as another user's.
        app::CSharedMem takenBlock;
        platform::NamedEvent takenEvent;
        std::string taken;
        const bool held = c.name.ends_with("held by a running copy");
        if (c.name.starts_with("shared block")) {
            taken = "GLOBAL_SHARED_MEMORY_" + Pid();
            ASSERT_TRUE(takenBlock.Create(taken, 255));
        } else if (c.name.starts_with("shared event")) {
            taken = "GLOBAL_SHARED_EVENT_" + Pid();
            ASSERT_TRUE(takenEvent.Create(taken));
        } else if (c.name.starts_with("LC block")) {
            taken = "GLOBAL_SHARED_LCMEMORY_" + Pid();
            ASSERT_TRUE(takenBlock.Create(taken, 4096));
        } else if (c.name == "set.xml missing") {
            inst.Remove("res/xml/set.xml");
        } else if (c.name == "set.xml not XML") {
            inst.WriteScrambled("res/xml/set.xml", "<root><lclobby value=\"1\"></root>");
        } else if (c.name == "login texts missing") {
            inst.Remove("res/xml/login_text.xml");
        } else if (c.name == "login looks missing") {
            inst.Remove("res/xml/login_attribution.xml");
        } else if (c.name == "sockets fail") {
            parts.factory.startSockets = [] { return false; };
        } else if (c.name == "system.ini missing") {
            inst.Remove("system.ini");
        } else if (c.name == "no agent port") {
            inst.Write("system.ini",
                       "[agent server]\nhost = 127.0.0.1\n[defaultlang]\nlang = 1\n[language]\n1 = en-us\n");
        }

        if (!held) {
            platform::SetSharedObjectOwnerProvider(std::make_shared<OtherUserHolds>(taken));
        }

        startup::AppGlobals fresh;
        {
            startup::CAppController controller(fresh, parts.factory);
            controller.Run();
            EXPECT_EQ(controller.Ended(), startup::RunEnd::StartupFailed);
        }
        platform::SetSharedObjectOwnerProvider(nullptr);
        EXPECT_THAT(script.journal, ElementsAre("message " + c.expectedMessage));
        EXPECT_EQ(script.logins, 0);
        if (!c.expectedLogLine.empty()) {
            EXPECT_THAT(TraceLog(), HasSubstr(c.expectedLogLine + Pid() + "\r\n"));
        } else {
            EXPECT_THAT(TraceLog(), testing::Not(HasSubstr("Failed to Create")));
        }
    }
}

TEST_F(StartupFailureTest, ObjectsLeftByAKilledCopyOfThisUserAreReplacedAndTheRunGoesOn) {
    // A copy that had this process id and died without closing left all three names behind, with its
    // last launch's text and a pending signal.
    const std::string memName = "GLOBAL_SHARED_MEMORY_" + Pid();
    const std::string eventName = "GLOBAL_SHARED_EVENT_" + Pid();
    const std::string lcName = "GLOBAL_SHARED_LCMEMORY_" + Pid();
    // The objects are made in a child process, but under names built beforehand from the parent's
    // id, so the run later finds its own names taken. This needs a death test that forks; a child
    // that started the test afresh would build the names from its own id.
    EXPECT_EXIT(
        {
            app::CSharedMemMap block;
            app::CSharedMemMap lc;
            platform::NamedEvent event;
            if (block.Create(memName, 255) && block.SetString("exittype", "2") && lc.Create(lcName, 4096) &&
                lc.SetString("LoginName", "eve") && event.Create(eventName) && event.Signal()) {
                // Aborting skips the destructors, so nothing is closed in an orderly way. It also
                // reports success: if one of the creates or writes fails, the child exits with 1
                // and the expected SIGABRT does not come.
                std::abort();
            }
            std::_Exit(1);
        },
        testing::KilledBySignal(SIGABRT), "");
    // Gives the run a known stopping point just after the shared objects.
    inst.Remove("res/xml/set.xml");

    startup::AppGlobals fresh;
    {
        startup::CAppController controller(fresh, parts.factory);
        controller.Run();
    }
    // The run got past the shared objects to the next step.
    EXPECT_THAT(script.journal, ElementsAre("message Invalid Settting! set.xml"));
    EXPECT_EQ(fresh.sharedMemName, memName);
    // The old "2" must be gone, or it could pass for the exit type of a new launch.
    EXPECT_EQ(fresh.sharedMem.GetString("exittype"), "");
    EXPECT_EQ(fresh.lcSharedMem.GetString("LoginName"), "");
    // A wait of 0 returns at once; had the dead copy's signal survived, it would not time out.
    EXPECT_EQ(fresh.sharedEvent.Wait(0), platform::NamedEvent::WaitResult::TimedOut);
    for (const std::string& name : {memName, eventName, lcName}) {
        EXPECT_THAT(TraceLog(),
                    HasSubstr("Replaced the shared object " + name + " left behind by an ended process"));
    }
}

TEST_F(StartupFailureTest, TheStartRemovesTheObjectsOfKilledCopiesAndLeavesThoseOfRunningOnes) {
    // Two copies make their objects under their own process ids; one of them is killed.
    const auto startCopy = [] {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int own = platform::CurrentProcessId();
            static app::CSharedMem block;
            static app::CSharedMem lc;
            static platform::NamedEvent event;
            const char ok = block.Create(app::SharedBlockName(own), 255) &&
                            lc.Create(app::LcSharedBlockName(own), 4096) &&
                            event.Create(app::SharedEventName(own));
            if (::write(ready[1], &ok, 1) != 1) {
                std::_Exit(1);
            }
            for (;;) {
                ::pause();
            }
        }
        char ok = 0;
        EXPECT_EQ(::read(ready[0], &ok, 1), 1);
        EXPECT_TRUE(ok);
        ::close(ready[0]);
        ::close(ready[1]);
        return pid;
    };
    const auto stop = [](pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    };
    const auto exists = [](int pid) {
        return std::vector{
            platform::SharedObjectOwner(platform::SharedObjectKind::Memory, app::SharedBlockName(pid))
                .has_value(),
            platform::SharedObjectOwner(platform::SharedObjectKind::Semaphore, app::SharedEventName(pid))
                .has_value(),
            platform::SharedObjectOwner(platform::SharedObjectKind::Memory, app::LcSharedBlockName(pid))
                .has_value()};
    };
    const pid_t killed = startCopy();
    const pid_t running = startCopy();
    ASSERT_GT(killed, 0);
    ASSERT_GT(running, 0);
    stop(killed);
    ASSERT_THAT(exists(killed), ElementsAre(true, true, true));
    inst.Remove("res/xml/set.xml");

    startup::AppGlobals fresh;
    {
        startup::CAppController controller(fresh, parts.factory);
        controller.Run();
    }
    EXPECT_THAT(script.journal, ElementsAre("message Invalid Settting! set.xml"));
    EXPECT_THAT(exists(killed), ElementsAre(false, false, false));
    EXPECT_THAT(exists(running), ElementsAre(true, true, true));
    // No check of the sweep's log line: every client of this user sweeps the same /dev/shm, so one that
    // a test beside this one starts may remove the killed copy's objects first, and this run then has
    // nothing to report.
    stop(running);
}

TEST_F(StartupFailureTest, AnUnusableAgentKeyFileEndsTheRunAfterTheSettingsCheck) {
    const struct {
        const char* name;
        std::function<void()> spoil;
        // The end of the message. The check leaves open what stands between the "agent.ini: "
        // prefix and this text.
        std::string detail;
    } cases[] = {
        {"missing", [&] { inst.Remove("agent.ini"); }, "agent.ini is missing."},
        {"a folder",
         [&] {
             inst.Remove("agent.ini");
             std::filesystem::create_directory(inst.Root() / "agent.ini");
         },
         "agent.ini is a folder, not a file."},
        {"empty", [&] { inst.Write("agent.ini", ""); }, "[keys] header is missing."},
        {"malformed", [&] { inst.Write("agent.ini", "[keys]\nheader = 4142\n"); },
         "[keys] header must have 48 hexadecimal digits, it has 4 characters."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Clears a folder left by an earlier case as well as a file, since SetUp leaves agent.ini
        // alone and a file cannot be written over a folder. The removals inside the cases then
        // find nothing, which filesystem::remove accepts.
        std::filesystem::remove_all(inst.Root() / "agent.ini");
        c.spoil();
        script = RunScript{};
        startup::AppGlobals fresh;
        {
            startup::CAppController controller(fresh, parts.factory);
            controller.Run();
            EXPECT_EQ(controller.Ended(), startup::RunEnd::StartupFailed);
        }
        // Stops the test here if there is no message, because the next lines index the first
        // entry.
        ASSERT_EQ(script.journal.size(), 1u);
        EXPECT_THAT(script.journal[0], testing::StartsWith("message Invalid Setting! agent.ini: "));
        EXPECT_THAT(script.journal[0], testing::EndsWith(c.detail));
        EXPECT_EQ(script.logins, 0);
        EXPECT_THAT(TraceLog(), HasSubstr("CAppController Run agent.ini: "));
    }

    // A system.ini that is not usable is reported first, as before.
    inst.Remove("system.ini");
    // agent.ini is still the malformed one from the last case, so two faults are present. Getting
    // just the system.ini message shows that the settings check runs before the key file is read.
    script = RunScript{};
    startup::AppGlobals fresh;
    startup::CAppController controller(fresh, parts.factory);
    controller.Run();
    EXPECT_THAT(script.messages, ElementsAre(u"Error [U101]! Please reinstall the program and try again."));
}

TEST_F(StartupFailureTest, TheSocketsStartAfterTheLoginTextsAndBeforeTheSettingsCheck) {
    std::vector<std::string> order;
    // Stays missing for both runs, so the second one fails at the settings check, right after the
    // step under test.
    inst.Remove("system.ini");
    parts.factory.startSockets = [&] {
        order.push_back("sockets");
        return true;
    };
    // Adds an earlier fault for the first run, which must stop there without calling the starter.
    inst.Remove("res/xml/login_text.xml");
    {
        startup::AppGlobals first;
        startup::CAppController controller(first, parts.factory);
        controller.Run();
    }
    EXPECT_TRUE(order.empty()); // the login texts failed first

    inst.WriteScrambled("res/xml/login_text.xml", "<root/>");
    // Drops the message of the first run, so the last check sees the second run alone.
    script = RunScript{};
    startup::AppGlobals fresh;
    {
        startup::CAppController controller(fresh, parts.factory);
        controller.Run();
    }
    // One entry means that the starter was called once. Together with the U101 message it places
    // the sockets before the settings check, which would otherwise have ended the run first.
    EXPECT_THAT(order, ElementsAre("sockets"));
    EXPECT_THAT(script.messages, ElementsAre(u"Error [U101]! Please reinstall the program and try again."));
}

} // namespace
