// vestibar-sim run as a program with its web service: the port it takes from an installation, the
// clients it knows, the switches that make answers go wrong and the lines that show what it was asked.

#include "tests/platform/QtEventLoop.h"
#include "tests/platform/ScratchFolder.h"
#include "tests/web/RecordingLogger.h"
#include "web/BonusReplies.h"
#include "web/WebQuery.h"
#include "web/XmlHttpEvent.h"

#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

namespace web {
namespace {

using platform::testing::PumpUntil;

const QString kSim = QString(VESTIBAR_TEST_BIN_DIR) + "/vestibar-sim";

// The simulator's process; stopped when the test ends.
class SimProcess {
public:
    // Merging the channels puts error messages into the same text as normal output, so one search
    // finds either. start() returns before the program runs; WebBase does the waiting.
    explicit SimProcess(const QStringList& arguments) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(kSim, arguments);
    }
    // Asks the process to end and gives it five seconds before killing it. The second wait lets
    // the killed process finish before QProcess is destroyed.
    ~SimProcess() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The base address from the simulator's "web service on" line; empty when it ended without one.
    std::string WebBase() {
        const std::string marker = "web service on ";
        // Also stops when the process has ended, so a simulator that rejects its arguments does
        // not use up the whole waiting time.
        const bool found = PumpUntil([&] {
            Read();
            return output_.find(marker) != std::string::npos || process_.state() == QProcess::NotRunning;
        });
        const std::size_t at = output_.find(marker);
        if (!found || at == std::string::npos) {
            return {};
        }
        const std::size_t end = output_.find('\n', at);
        return output_.substr(at + marker.size(), end - at - marker.size());
    }

    // Everything printed so far.
    std::string Output() {
        Read();
        return output_;
    }

private:
    // readAll hands out just what arrived since the last call, so the pieces are collected; the
    // marker may be split between two of them.
    void Read() { output_ += process_.readAll().toStdString(); }

    QProcess process_;
    std::string output_;
};

class SimWebCommandTest : public ::testing::Test {
protected:
    // The receiver fills a local variable by reference, so the event loop is pumped until it is
    // set. The view is copied into a string of its own to be returned.
    std::u16string Fetch(const std::string& url) {
        std::optional<std::u16string> reply;
        EXPECT_TRUE(sink_.Get(url, [&](std::u16string_view text) { reply = std::u16string(text); }));
        EXPECT_TRUE(PumpUntil([&] { return reply.has_value(); })) << url;
        return reply.value_or(u"");
    }

    // The sink is built from the owner and the log, so both are declared before it and destroyed
    // after it.
    testing::RecordingLogger log_;
    QObject owner_;
    CXMLHTTPEvent sink_{&owner_, log_};
};

TEST_F(SimWebCommandTest, ListensOnThePortOfTheInstallationsUrlAndKnowsTheAgentServersClients) {
    quint16 port = 0;
    {
        // Port 0 lets the system pick a free port. The probe closes at the end of this block,
        // which frees the port for the simulator.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    platform::testing::ScratchFolder install;
    std::ofstream(install / "system.ini") << "[url]\nurl = http://127.0.0.1:" << port << "/svc?site=1\n";
    SimProcess sim({"--dir", QString::fromStdString(install.Path().string()), "--web-only", "--web", "--user",
                    "ann:pw:4321"});
    // The announced address has the port of the configured url but not its path or query, which is
    // why `base` is put together again below.
    ASSERT_EQ(sim.WebBase(), "http://127.0.0.1:" + std::to_string(port) + "/") << sim.Output();

    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/svc?site=1";
    CBonusIdList ids;
    EXPECT_EQ(EvaluateBonusCount(Fetch(BonusCountUrl(base, "4321", "en")), u"4321", ids), ReplyCheck::Ok);
    // No bonuses are given on the command line, so these ids are the simulator's own: the client
    // id followed by 01 and 02.
    EXPECT_EQ(ids.Snapshot(), (std::vector<std::u16string>{u"432101", u"432102"}));
    EXPECT_EQ(EvaluateBonusCount(Fetch(BonusCountUrl(base, "1001", "en")), u"1001", ids), ReplyCheck::Status);
    EXPECT_NE(sim.Output().find("web: /svc?site=1&ntypes=30&client_id=4321&nlanguage=en&flag=1\n"),
              std::string::npos)
        << sim.Output();
}

TEST_F(SimWebCommandTest, EachSwitchSpoilsTheAnswersOfItsRequestType) {
    // Most switches take the request type before the equals sign: 30 is the count, 31 the offer
    // page, 32 the confirmation and 19 the agreement page. Type 31 gets both a wrong code and no
    // bonusid; the code is checked first, so Code is expected.
    SimProcess sim({"--web-only", "--web-port", "0", "--web-bonus", "1001=x,y", "--web-status", "30=3",
                    "--web-code", "31=5", "--web-clientid", "32=01001", "--web-overlong", "20",
                    "--web-http-status", "19=503", "--web-omit", "31=bonusid"});
    const std::string base = sim.WebBase();
    ASSERT_FALSE(base.empty()) << sim.Output();
    CBonusIdList ids;
    EXPECT_EQ(EvaluateBonusCount(Fetch(BonusCountUrl(base, "1001", "en")), u"1001", ids), ReplyCheck::Status);
    EXPECT_EQ(EvaluateOfferPage(Fetch(OfferPageUrl(base, "1001", "en", "x")), u"1001", u"x").check,
              ReplyCheck::Code);
    EXPECT_EQ(EvaluateConfirmation(Fetch(ConfirmationUrl(base, "1001", "x", "en")), u"1001", u"x"),
              ReplyCheck::ClientId);
    const std::u16string notice = Fetch(NoticeUrl(base, "en"));
    // The notice arrives whole although it exceeds the 2048 limit of the reply checks: the sink
    // does not apply that limit.
    EXPECT_GT(notice.size(), 2048u);
    // Type 19 answers with status 503, yet its page is still delivered.
    EXPECT_NE(Fetch(AgreementPageUrl(base, AgreementStatus::LcLobby, "en")).find(u"<html>"),
              std::u16string::npos);

    // "thirty" is not a number, so the simulator has to end without announcing a service, which
    // WebBase reports as an empty string.
    SimProcess bad({"--web-only", "--web-port", "0", "--web-status", "thirty=1"});
    EXPECT_EQ(bad.WebBase(), "");
    EXPECT_NE(bad.Output().find("--web-status \"thirty=1\" is not TYPE=NUMBER"), std::string::npos)
        << bad.Output();
}

} // namespace
} // namespace web
