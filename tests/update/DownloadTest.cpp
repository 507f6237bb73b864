// Downloads through the updater against real update servers on loopback: how each answer is judged,
// which failures try the next server, and that a failed download never touches the installed file. The
// updater trusts no key here, so the plain data files are taken as served (digests: UpdaterTest).

#include "tests/update/UpdateFixture.h"
#include "update/UpdateErrors.h"

#include <functional>

namespace updatetest {
namespace {

using sim::UpdateServer;

// `misbehave` is applied to the fixture's server before the download. `code` is the expected
// LastError(), and 0 means success; the test derives the expected result and the expected file
// content from it.
struct AnswerCase {
    const char* name;
    std::function<void(UpdateServer&)> misbehave;
    std::int32_t code;
};

class DownloadAnswer : public UpdateFixture, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(DownloadAnswer, SetsItsCodeAndLeavesTheOldFileOtherwise) {
    // The file is really there to be served, so a failure comes from the misbehaviour set next and
    // not from a missing file.
    WriteFile(Served() / "f.txt", "new content");
    GetParam().misbehave(Server());
    // An existing file with other content shows whether a failed download has touched it.
    Local("f.txt", "old");
    update::CUpdater& updater = MakeUpdater("start", false);

    const bool ok = updater.DownloadFile("f.txt", (Install() / "f.txt").string(), false);

    EXPECT_EQ(ok, GetParam().code == 0);
    EXPECT_EQ(updater.LastError(), GetParam().code);
    EXPECT_EQ(LocalText("f.txt"), ok ? "new content" : "old");
    // Checked after success as well as after failure: neither may leave anything behind in the
    // install folder.
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
}

// The 301 row expects an error and the old file, so a redirect is not followed. The cut transfer
// stops after 4 of the 11 bytes of "new content". The names become parts of test names, which must
// be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Answers, DownloadAnswer,
    ::testing::Values(
        AnswerCase{"ok", [](UpdateServer&) {}, 0},
        AnswerCase{"status404", [](UpdateServer& s) { s.SetStatus("f.txt", 404); },
                   update::kClientErrorStatus},
        AnswerCase{"status403", [](UpdateServer& s) { s.SetStatus("f.txt", 403); },
                   update::kClientErrorStatus},
        AnswerCase{"status500", [](UpdateServer& s) { s.SetStatus("f.txt", 500); },
                   update::kServerErrorStatus},
        AnswerCase{"status503", [](UpdateServer& s) { s.SetStatus("f.txt", 503); },
                   update::kServerErrorStatus},
        AnswerCase{"status301", [](UpdateServer& s) { s.SetStatus("f.txt", 301); }, update::kOtherStatus},
        AnswerCase{"zeroLength", [](UpdateServer& s) { s.SetLength("f.txt", UpdateServer::Length::Zero); },
                   update::kNoContentLength},
        AnswerCase{"noLength", [](UpdateServer& s) { s.SetLength("f.txt", UpdateServer::Length::Missing); },
                   update::kNoContentLength},
        AnswerCase{"cutTransfer", [](UpdateServer& s) { s.CutAfter("f.txt", 4); }, update::kTransfer}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(UpdateFixture, ProgressReportsTheLengthAndEveryByteUnlessQuiet) {
    // Two chunks of 102400 bytes and a third of 45200, which is where the least count of 3 below
    // comes from. Smaller chunks only raise the count.
    const std::string body(250000, 'x');
    WriteFile(Served() / "big.bin", body);
    update::CUpdater& updater = MakeUpdater("start", false);

    // The quiet download goes first, while the observer's count is still zero; after a download
    // that reports, the check for 0 would fail.
    ASSERT_TRUE(updater.DownloadFile("big.bin", (Install() / "quiet.bin").string(), true));
    EXPECT_EQ(observer_.ProgressCount(), 0);
    ASSERT_TRUE(updater.DownloadFile("big.bin", (Install() / "big.bin").string(), false));
    EXPECT_GE(observer_.ProgressCount(), 3); // chunks of at most 100 KiB
    EXPECT_EQ(observer_.LastProgress(), std::make_pair(250000U, 250000U));
    EXPECT_EQ(LocalText("big.bin"), body);
}

// What is wrong with the first server in the list. Healthy is for the case where the failure lies
// on the local side.
enum class First { Status404, Status500, ZeroLength, Cut, NotHttp, Refused, Healthy };

struct RotationCase {
    const char* name;
    First first;
    bool localFolderMissing;
    // Also the expected result of the download, because the second server is always healthy: once
    // it is asked, the download succeeds. `code` is then not looked at, and those rows leave it at
    // 0.
    bool triesNext;
    std::int32_t code; // when the download fails
};

class Rotation : public UpdateFixture, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(Rotation, TriesTheNextServerOnlyForAnswerFailures) {
    WriteFile(Served() / "f.txt", "content");
    // Serves the same folder as the fixture's server, so the two differ only in the fault set
    // below.
    UpdateServer bad(Served().string());
    ASSERT_TRUE(bad.Start());
    // Taken while the server runs, so the Refused case still has the address of a port that was in
    // use a moment ago.
    std::string firstUrl = bad.BaseUrl();
    switch (GetParam().first) {
    case First::Status404:
        bad.SetStatus("f.txt", 404);
        break;
    case First::Status500:
        bad.SetStatus("f.txt", 500);
        break;
    case First::ZeroLength:
        bad.SetLength("f.txt", UpdateServer::Length::Zero);
        break;
    case First::Cut:
        bad.CutAfter("f.txt", 2);
        break;
    case First::NotHttp:
        // The port does have a listener; only the scheme is wrong.
        firstUrl = "ftp://127.0.0.1:" + std::to_string(bad.Port());
        break;
    case First::Refused:
        bad.Stop(); // nothing listens on its port any more
        break;
    case First::Healthy:
        break;
    }
    update::CUpdater& updater = MakeUpdater("start", false);
    // The list is rebuilt so that the faulty server comes first and the fixture's healthy one
    // second, the order the checks below rely on.
    updater.ClearServers();
    updater.AddServer(firstUrl);
    updater.AddServer(Server().BaseUrl());
    // The folder "missing" is never created, so the local file cannot be made there, whatever the
    // server answers.
    const std::filesystem::path local =
        GetParam().localFolderMissing ? Install() / "missing" / "f.txt" : Install() / "f.txt";

    const bool ok = updater.DownloadFile("f.txt", local.string(), true);

    // A failure to reach the first server or to make the local file must end the download without
    // a single request to the second.
    EXPECT_EQ(Server().RequestCount("f.txt"), GetParam().triesNext ? 1U : 0U);
    EXPECT_EQ(ok, GetParam().triesNext);
    if (ok) {
        EXPECT_EQ(updater.LastError(), 0);
        // The exact text also shows that the two bytes received in the cut case did not end up in
        // front of the second server's answer.
        EXPECT_EQ(ReadFile(local), "content");
        // The server that served goes first, so the next download asks it straight away.
        EXPECT_EQ(updater.Servers(), (std::vector<std::string>{Server().BaseUrl(), firstUrl}));
        // Counted first and compared afterwards, because the number depends on the case: an
        // address that is not HTTP brings this server no request at all.
        const std::size_t firstAsked = bad.RequestCount("f.txt");
        ASSERT_TRUE(updater.DownloadFile("f.txt", local.string(), true));
        EXPECT_EQ(bad.RequestCount("f.txt"), firstAsked);
    } else {
        EXPECT_EQ(updater.LastError(), GetParam().code);
        // A failed download leaves the order of the servers as it was.
        EXPECT_EQ(updater.Servers(), (std::vector<std::string>{firstUrl, Server().BaseUrl()}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Rotation,
    ::testing::Values(RotationCase{"status4xx", First::Status404, false, true, 0},
                      RotationCase{"status5xx", First::Status500, false, true, 0},
                      RotationCase{"zeroLength", First::ZeroLength, false, true, 0},
                      RotationCase{"cutTransfer", First::Cut, false, true, 0},
                      RotationCase{"notHttp", First::NotHttp, false, true, 0},
                      RotationCase{"noConnection", First::Refused, false, false, update::kRequestNotOpened},
                      RotationCase{"localFileCannotBeMade", First::Healthy, true, false, update::kLocalFile}),
    [](const auto& p) { return std::string(p.param.name); });

// A server that sends, but below the least rate, counts as a broken transfer and the next server serves;
// one that keeps above it is waited for however long the file takes.
struct StallCase {
    const char* name;
    std::size_t firstServerRate; // bytes a second
    bool firstServes;
};

class Stall : public UpdateFixture, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stall, ADownloadBelowTheLeastRateGoesOnWithTheNextServer) {
    // At 100 bytes a second this would take two minutes, at 8000 a second and a half. The bytes
    // are all alike, so anything kept from the first server would show in the length.
    const std::string body(12000, 's');
    WriteFile(Served() / "f.bin", body);
    UpdateServer slow(Served().string());
    slow.SetRate(GetParam().firstServerRate);
    ASSERT_TRUE(slow.Start());
    // The least rate of 1024 bytes a second lies between the two rates tested, 100 and 8000. It is
    // set before the updater is made.
    stall_ = update::StallRule{1024, 1};
    update::CUpdater& updater = MakeUpdater("start", false);
    updater.ClearServers();
    updater.AddServer(slow.BaseUrl());
    updater.AddServer(Server().BaseUrl());

    ASSERT_TRUE(updater.DownloadFile("f.bin", (Install() / "f.bin").string(), true));

    EXPECT_EQ(LocalText("f.bin"), body);
    // No request here means that the slow server delivered the whole file itself.
    EXPECT_EQ(Server().RequestCount("f.bin"), GetParam().firstServes ? 0U : 1U);
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rates, Stall,
                         ::testing::Values(StallCase{"trickling", 100, false},
                                           StallCase{"slowButAboveTheLeast", 8000, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// The files of one update run share one connection to their server; the answers stay those of one
// request per file.
TEST_F(UpdateFixture, AnUpdateRunFetchesEveryFileOverOneConnection) {
    Local("system.ini", UsableSettings("1"));
    // The list names the third file with a backslash, while the server must be asked for it with a
    // slash, as the requests below show.
    Publish("version.ini", "[version]\nini=1\n[hall]\na.txt=1\nb.txt=1\nsub\\c.txt=1\n");
    Publish("a.txt", "a");
    Publish("b.txt", "b");
    Publish("sub/c.txt", "c");
    MakeUpdater();

    const std::vector<std::string> events = RunMain();

    EXPECT_EQ(events.back(), "Finished 0 0");
    // The exact order matters: the list, then its signature, then the files as listed, each asked
    // for once.
    EXPECT_EQ(Server().Requests(), (std::vector<std::string>{"up/version.ini", "up/version.ini.sig",
                                                             "up/a.txt", "up/b.txt", "up/sub/c.txt"}));
    EXPECT_EQ(Server().ConnectionCount(), 1U);
    EXPECT_EQ(LocalText("sub/c.txt"), "c");
}

TEST(Address, JoinsFolderAndPathWithSlashesAndEncodesTheRest) {
    // The slash that ends the server address is not doubled, backslashes become slashes, and a
    // space and a question mark turn into %20 and %3F. Left as it is, the question mark would
    // start a query and cut the path short.
    EXPECT_EQ(update::BuildAddress("http://h:8/", "up\\main", "res\\a b?.txt"),
              "http://h:8/up/main/res/a%20b%3F.txt");
    // An empty folder adds no slash of its own.
    EXPECT_EQ(update::BuildAddress("http://h", "", "version.ini"), "http://h/version.ini");
}

} // namespace
} // namespace updatetest
