// The request of an update's next file goes out while the file before it is still being put in place:
// what the player sees (notifications, progress, errors, the installed files and [hall]) and what the
// server is asked for stay those of one file after the other.

#include "app/Settings.h"
#include "platform/Text.h"
#include "tests/update/UpdateFixture.h"
#include "update/Download.h"
#include "update/UpdateErrors.h"

#include <chrono>
#include <functional>
#include <thread>

namespace updatetest {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

// Every notification as a line, Progress too ("Progress 5 3"); `finished` runs inside FileFinished.
class OrderObserver final : public update::CUpdateObserver {
public:
    void Started() override { events.emplace_back("Started"); }
    void CheckDone() override { events.emplace_back("CheckDone"); }
    void FileStarted(std::u16string_view file) override {
        current = platform::WideToUtf8(file);
        events.push_back("FileStarted " + current);
    }
    void Progress(std::uint32_t total, std::uint32_t received) override {
        events.push_back("Progress " + std::to_string(total) + " " + std::to_string(received));
    }
    void Error(std::u16string_view file, std::int32_t code) override {
        events.push_back("Error " + platform::WideToUtf8(file) + " " + std::to_string(code));
    }
    void FileFinished() override {
        events.emplace_back("FileFinished");
        if (finished) {
            finished(current);
        }
    }
    void Finished(bool restart, std::int32_t code) override {
        events.push_back("Finished " + std::to_string(restart ? 1 : 0) + " " + std::to_string(code));
    }

    std::vector<std::string> events; // written by the worker only, read once it has ended
    std::string current;
    std::function<void(const std::string& file)> finished;
};

class RequestAhead : public UpdateFixture {
protected:
    std::vector<std::string> Run(OrderObserver& observer, bool subLobby = false) {
        updater_->SetObserver(&observer);
        SignServed();
        if (subLobby) {
            EXPECT_EQ(updater_->StartSubLobbyUpdate(1, nullptr), 0);
        } else {
            EXPECT_TRUE(updater_->StartMainUpdate());
        }
        updater_->WaitForUpdates();
        updater_->SetObserver(nullptr);
        return observer.events;
    }
};

// The main update and a sub-lobby's (folder "lc"), the same three files each.
struct RunCase {
    const char* name;
    bool subLobby;
};

class NextRequest : public RequestAhead, public ::testing::WithParamInterface<RunCase> {};

TEST_P(NextRequest, GoesOutBeforeTheFileBeforeItIsFinished) {
    const bool sub = GetParam().subLobby;
    const std::string folder = sub ? "lc/" : "";
    const std::string shown = sub ? "lc\\" : "";
    Local("system.ini", UsableSettings("1") + "[sublobbydir]\n1=lc\n");
    Publish(folder + "version.ini", "[version]\nini=1\n[hall]\na.txt=1\nbig.bin=1\nc.txt=1\n");
    if (sub) {
        Publish("lc/system.ini", "[version]\nini=1\n[hall]\n[lobbyexe]\nexe=lobby\n");
    }
    Publish(folder + "a.txt", "aaa");
    const std::string big(250000, 'b');
    Publish(folder + "big.bin", big);
    Publish(folder + "c.txt", "cc");
    MakeUpdater();
    OrderObserver observer;
    std::vector<std::string> askedBeforeFinished;
    observer.finished = [&](const std::string& file) {
        const std::string next = file == shown + "a.txt"     ? "big.bin"
                                 : file == shown + "big.bin" ? "c.txt"
                                                             : "";
        const std::string path = "up/" + folder + next;
        // The request is out already; the server may take a moment to read it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!next.empty() && Server().RequestCount(path) == 0 &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!next.empty() && Server().RequestCount(path) == 1) {
            askedBeforeFinished.push_back(next);
        }
    };

    const std::vector<std::string> events = Run(observer, sub);

    EXPECT_THAT(askedBeforeFinished, ElementsAre("big.bin", "c.txt"));
    // Each file's progress comes between its start and its end, rising to its length.
    std::vector<std::string> notified;
    std::uint64_t lastReceived = 0;
    for (const std::string& event : events) {
        if (event.rfind("Progress ", 0) != 0) {
            notified.push_back(event);
            lastReceived = 0;
            continue;
        }
        ASSERT_FALSE(notified.empty());
        ASSERT_EQ(notified.back().rfind("FileStarted ", 0), 0U) << event << " after " << notified.back();
        const std::string file = notified.back().substr(12 + shown.size());
        const std::string total = file == "a.txt" ? "3" : file == "big.bin" ? "250000" : "2";
        ASSERT_EQ(event.rfind("Progress " + total + " ", 0), 0U) << event << " for " << file;
        const std::uint64_t received = std::stoull(event.substr(10 + total.size()));
        EXPECT_GT(received, lastReceived) << event;
        lastReceived = received;
        if (received == std::stoull(total)) {
            notified.back() += " whole";
        }
    }
    EXPECT_THAT(notified,
                ElementsAre("Started", sub ? "Started" : "CheckDone", "FileStarted " + shown + "a.txt whole",
                            "FileFinished", "FileStarted " + shown + "big.bin whole", "FileFinished",
                            "FileStarted " + shown + "c.txt whole", "FileFinished", "Finished 0 0"));
    EXPECT_EQ(LocalText(folder + "big.bin"), big);
    std::vector<std::string> requests{"up/" + folder + "version.ini", "up/" + folder + "version.ini.sig"};
    if (sub) {
        requests.emplace_back("up/lc/system.ini");
    }
    for (const char* name : {"a.txt", "big.bin", "c.txt"}) {
        requests.push_back("up/" + folder + name);
    }
    EXPECT_EQ(Server().Requests(), requests);
    EXPECT_EQ(Server().ConnectionCount(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Runs, NextRequest,
                         ::testing::Values(RunCase{"main", false}, RunCase{"subLobby", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// The next file's request is out when the file before it turns out not to fit where it goes (here a
// folder has its name): the update ends there as it always did, and the next file is neither installed
// nor recorded; the next update fetches what is missing.
TEST_F(RequestAhead, AFileThatCannotBePutInPlaceStillEndsTheUpdateThere) {
    Local("system.ini", UsableSettings("1"));
    Publish("version.ini", "[version]\nini=1\n[hall]\na.txt=1\nb.txt=1\nc.txt=1\n");
    Publish("a.txt", "a");
    Publish("b.txt", "b");
    Publish("c.txt", "c");
    Local("b.txt/inside", "in the way");
    MakeUpdater();
    OrderObserver observer;

    EXPECT_THAT(Run(observer), ElementsAre("Started", "CheckDone", "FileStarted a.txt", "Progress 1 1",
                                           "FileFinished", "FileStarted b.txt", "Progress 1 1",
                                           "Error b.txt " + std::to_string(update::kLocalFile),
                                           "Finished 0 " + std::to_string(update::kLocalFile)));
    EXPECT_EQ(updater_->LastError(), update::kLocalFile);
    EXPECT_EQ(LocalText("a.txt"), "a");
    EXPECT_FALSE(LocalExists("c.txt"));
    EXPECT_EQ(IniValue(Install() / "system.ini", u"hall", u"a.txt"), "1");
    EXPECT_EQ(IniValue(Install() / "system.ini", u"hall", u"b.txt"), "");
    EXPECT_EQ(IniValue(Install() / "system.ini", u"hall", u"c.txt"), "");
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});

    fs::remove_all(Install() / "b.txt");
    OrderObserver again;
    EXPECT_EQ(Run(again).back(), "Finished 0 0");
    EXPECT_EQ(LocalText("b.txt"), "b");
    EXPECT_EQ(LocalText("c.txt"), "c");
    EXPECT_EQ(IniValue(Install() / "system.ini", u"hall", u"c.txt"), "1");
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
}

// An entry that the file before it makes up to date (the same key again, in the same or another case,
// or the same file under another spelling that was recorded before) is judged only once that file is in
// place, as it always was: it is not fetched again.
struct SameFileCase {
    const char* name;
    const char* installed; // a file already in the installation, "" for none
    const char* recorded;  // [hall] of the installed system.ini
    const char* listed;    // [hall] of the version file
    const char* fetched;   // the one file fetched before z.txt
};

class SameFileTwice : public RequestAhead, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFileTwice, IsNotFetchedAgain) {
    if (*GetParam().installed != '\0') {
        Local(GetParam().installed, "installed before");
    }
    Local("system.ini", UsableSettings("1", GetParam().recorded));
    Publish("version.ini", std::string("[version]\nini=1\n[hall]\n") + GetParam().listed);
    Publish("a.txt", "a");
    Publish("A.txt", "A");
    Publish("z.txt", "z");
    MakeUpdater();
    OrderObserver observer;

    EXPECT_EQ(Run(observer).back(), "Finished 0 0");

    EXPECT_EQ(Server().Requests(),
              (std::vector<std::string>{"up/version.ini", "up/version.ini.sig",
                                        std::string("up/") + GetParam().fetched, "up/z.txt"}));
    EXPECT_EQ(LocalText("z.txt"), "z");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SameFileTwice,
    ::testing::Values(SameFileCase{"sameKey", "", "", "a.txt=1\na.txt=1\nz.txt=1\n", "a.txt"},
                      SameFileCase{"keyInOtherCase", "a.txt", "", "A.txt=1\na.txt=1\nz.txt=1\n", "A.txt"},
                      SameFileCase{"otherSpelling", "", "./a.txt=1\n", "a.txt=1\n./a.txt=1\nz.txt=1\n",
                                   "a.txt"}),
    [](const auto& p) { return std::string(p.param.name); });

// A download sent ahead answers only the download asked for the same; any other drops it and asks for
// its own.
struct AheadCase {
    const char* name;
    const char* sentAhead;
    bool elsewhere; // sent ahead into another folder
    std::vector<std::string> requests;
};

class SentAhead : public UpdateFixture, public ::testing::WithParamInterface<AheadCase> {};

TEST_P(SentAhead, AnswersOnlyTheSameDownload) {
    WriteFile(Served() / "a.txt", "first");
    WriteFile(Served() / "b.txt", "second");
    update::CDownloadSession session;
    const std::string base = Server().BaseUrl() + "/";
    const std::string folder = Install().string();
    // As in an update run, the connection is open from the download before.
    const update::FetchResult opening = update::FetchToFile(session, base + "b.txt", folder, {});
    ASSERT_EQ(opening.outcome, update::FetchOutcome::Done);
    fs::remove(opening.tempPath);
    const fs::path elsewhere = Install() / "elsewhere";
    fs::create_directories(elsewhere);

    session.StartAhead(base + GetParam().sentAhead, GetParam().elsewhere ? elsewhere.string() : folder, {},
                       {}, false);
    const update::FetchResult fetched = update::FetchToFile(session, base + "a.txt", folder, {});

    ASSERT_EQ(fetched.outcome, update::FetchOutcome::Done);
    EXPECT_EQ(fs::path(fetched.tempPath).parent_path(), Install());
    EXPECT_EQ(ReadFile(fetched.tempPath), "first");
    fs::remove(fetched.tempPath);
    EXPECT_EQ(Server().Requests(), GetParam().requests);
    EXPECT_EQ(Tree(Install()), (std::set<std::string>{"elsewhere"}));
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, SentAhead,
    ::testing::Values(AheadCase{"same", "a.txt", false, {"b.txt", "a.txt"}},
                      AheadCase{"otherAddress", "b.txt", false, {"b.txt", "b.txt", "a.txt"}},
                      AheadCase{"otherFolder", "a.txt", true, {"b.txt", "a.txt", "a.txt"}}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace updatetest
