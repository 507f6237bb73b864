// vestibar-admin probe run as a program against the simulator, on an installation folder made here.

#include "platform/AsyncSocket.h"
#include "protocol/Commands.h"
#include "tests/platform/RefusingPort.h"
#include "tests/sim/SimTestSupport.h"
#include "xml/XmlDoc.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Runs vestibar-admin probe as a child process and judges it from outside: exit code, lines on
// standard output, text on standard error. MakeInstallation writes the folder that tells the tool
// which port to call, Probe starts the tool there and collects a ProbeRun, and the tests compare
// mostly its last line, which carries the result. A server or listener has to be running before
// the folder is written, since its port is known only then. In these tests exit code 0 means
// success, 1 a logon or connection that came to nothing, and 2 a call or an installation the tool
// could not work with.
std::string Hex(const std::string& text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned because a plain char may be negative, and then the shift would
    // give an index before the table. The byte 0xA5 gives index 10 and index 5, so "a5".
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string Numbers(const net::ChallengeTransform& t, bool withC) {
    return std::to_string(t.a) + "," + std::to_string(t.b) + (withC ? "," + std::to_string(t.c) : "");
}

// system.ini pointing at the port, agent.ini with the test keys, a scrambled set.xml.
void MakeInstallation(const QString& dir, std::uint16_t port, int pictureTimeout = 10) {
    const net::AgentKeyMaterial keys = simtest::Keys();
    // Each stream here is a temporary, so the file is flushed and closed at the end of its
    // statement and is complete before the tool starts. Opening it also truncates, so a second
    // call on the same folder replaces the old port and time-outs.
    std::ofstream(QDir(dir).filePath("system.ini").toStdString())
        << "[agent server]\nhost = 127.0.0.1\nport = " << port
        << "\n[defaultlang]\nlang = 1\n[language]\n1 = en-us\n"
        << "[as_timeout]\ntimeout_connect = 10\ntimeout_validation = 10\ntimeout_verifycode = "
        << pictureTimeout << "\n"
        << "timeout_login = 10\n";
    std::ofstream(QDir(dir).filePath("agent.ini").toStdString())
        << "[keys]\nheader = " << Hex(keys.header) << "\nseed = " << Hex(keys.seed)
        << "\npiece1 = " << Hex(keys.piece1) << "\npiece2 = " << Hex(keys.piece2)
        << "\npiece3 = " << Hex(keys.piece3) << "\n[challenge]\nt0 = " << Numbers(keys.challenge[0], true)
        << "\nt1 = " << Numbers(keys.challenge[1], true) << "\nt2 = " << Numbers(keys.challenge[2], true)
        << "\nt3 = " << Numbers(keys.challenge[3], false) << "\n";
    std::string setXml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><hiddenip value=\"\"/>"
                         "<lclobby value=\"1\"/><p2plobby value=\"1\"/></root>\n";
    xml::ScrambleInPlace(setXml);
    // A fatal assertion needs a function that returns void; on failure it leaves this helper only,
    // not the test that called it.
    ASSERT_TRUE(QDir(dir).mkpath("res/xml"));
    // Binary mode keeps the scrambled bytes as they are; text mode may translate a byte that
    // happens to equal a line end.
    std::ofstream(QDir(dir).filePath("res/xml/set.xml").toStdString(), std::ios::binary) << setXml;
    // The player's messages the probe prints beside the codes, in the default language.
    std::string loginText = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><en-us>"
                            "<error_L102 content=\"Wrong password.\"/><error_L103 content=\"Wrong code.\"/>"
                            "<error_L208 content=\"Timed out.\"/><error_AL101 content=\"No server.\"/>"
                            "</en-us><chs><error_L102 content=\"x\"/></chs></root>\n";
    // The chs section holds "x" for L102, so a probe that took the wrong language would not print
    // "Wrong password." and the comparison of its last line would fail.
    xml::ScrambleInPlace(loginText);
    std::ofstream(QDir(dir).filePath("res/xml/login_text.xml").toStdString(), std::ios::binary) << loginText;
}

// The result of one run. exitCode stays -1 when the tool did not start, ran out of time or
// crashed; in the first two cases lines and err stay empty as well.
struct ProbeRun {
    int exitCode = -1;
    std::vector<std::string> lines;
    std::string err;
};

const QString kAdmin = QString(VESTIBAR_TEST_BIN_DIR) + "/vestibar-admin";

// Runs the tool to its end and blocks meanwhile. The arguments follow the word probe, and the
// input is the whole of what the tool can read from standard input.
ProbeRun Probe(const QStringList& args, const QByteArray& input = {}) {
    QProcess process;
    process.setProgram(kAdmin);
    process.setArguments(QStringList{"probe"} + args);
    process.start();
    ProbeRun run;
    if (!process.waitForStarted(10000)) {
        return run;
    }
    process.write(input);
    process.closeWriteChannel(); // a question on standard input meets the end of its input
    if (!process.waitForFinished(60000)) {
        // After the kill the second wait lets the process end before the QProcess object is
        // destroyed.
        process.kill();
        process.waitForFinished();
        return run;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is turned into
    // -1, which no test expects.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = process.readAllStandardError().toStdString();
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        // Splitting "a\nb\n" gives "a", "b" and an empty piece after the last line end. Without
        // this check lines.back() would be that empty piece and not the result line.
        if (!line.isEmpty()) {
            run.lines.push_back(line.toStdString());
        }
    }
    return run;
}

// Gives each test its own simulator and an installation folder that points at it. The two users
// differ in client id, 77 for erin and 78 for gale, so an accepted line shows who was logged on.
class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimConfig config;
        config.users = {{"erin", "pw", 77, 1, 3, ""}, {"gale", "s3cret-word", 78, 1, 3, ""}};
        // With a fixed code the tests can name the right answer beforehand, without reading it off
        // the picture.
        config.fixedCode = "8642";
        simulator = simtest::StartSimulator(config);
        ASSERT_TRUE(dir.isValid());
        // Comes after the start of the simulator, because the port goes into system.ini.
        MakeInstallation(dir.path(), simulator->Port());
    }
    QTemporaryDir dir;
    std::unique_ptr<sim::CAgentSimulator> simulator;
};

// Each row is a separate run of the tool against the same simulator. The refused rows also check
// the lookup of the message: error 120102 is named L102, and its text is that of error_L102 in
// login_text.xml.
TEST_F(ProbeTest, ExitCodeFollowsTheLogonOutcome) {
    struct Case {
        const char* what;
        QStringList args;
        int exitCode;
        std::string lastLine;
    };
    const Case cases[] = {
        {"accepted",
         {"--user", "erin", "--password", "pw", "--code", "8642"},
         0,
         "result accepted clientId=77 systemId=1 lobbyFlags=3 exitCode=0"},
        {"wrong password",
         {"--user", "erin", "--password", "px", "--code", "8642"},
         1,
         "result refused errorCode=120102 name=\"L102\" text=\"Wrong password.\" exitCode=1"},
        {"wrong code",
         {"--user", "erin", "--password", "pw", "--code", "1111"},
         1,
         "result refused errorCode=120103 name=\"L103\" text=\"Wrong code.\" exitCode=1"},
        {"no code on standard input", {"--user", "erin", "--password", "pw"}, 1, "result no-code exitCode=1"},
        {"picture only", {}, 0, "result picture pictureSize=3126 exitCode=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The installation folder goes first and the options follow it. The last row adds no
        // options, and the probe then ends successfully after the picture.
        ProbeRun run = Probe(QStringList{dir.path()} << c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.back(), c.lastLine);
        // Even the rows that end with exit code 1 must have connected first, so their failure
        // comes from the logon and not from the connection.
        EXPECT_EQ(run.lines.front(), "OnConnected errorCode=0");
    }
}

// Covers both sources of the password and what happens when either gives nothing. Where --code is
// absent, the code is read from standard input as well.
TEST_F(ProbeTest, ThePasswordComesFromAFileOrStandardInput) {
    const QString file = dir.filePath("password.txt");
    // The second line must not become part of the password: the logon is accepted only if the
    // first line alone is used, without its line end.
    std::ofstream(file.toStdString()) << "s3cret-word\nsecond line\n";
    struct Case {
        const char* what;
        QStringList args;
        QByteArray input;
        int exitCode;
        std::string lastLine;
    };
    // In the second row one stream carries both answers: the first line is the password, ended by
    // \r\n of which nothing may remain, and the next line is the code. The last two rows supply
    // --code, so the password is all that is lacking.
    const Case cases[] = {
        {"file",
         {"--password-file", file},
         "8642\n",
         0,
         "result accepted clientId=78 systemId=1 lobbyFlags=3 exitCode=0"},
        {"standard input, then the code",
         {"--password", "-"},
         "s3cret-word\r\n8642\n",
         0,
         "result accepted clientId=78 systemId=1 lobbyFlags=3 exitCode=0"},
        {"a missing file", {"--password-file", dir.filePath("none.txt"), "--code", "8642"}, {}, 2, ""},
        {"standard input at its end", {"--password", "-", "--code", "8642"}, {}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeRun run = Probe(QStringList{dir.path(), "--user", "gale"} << c.args, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // With no password the tool stops before its first line of output, so only standard error
        // can tell the reason.
        if (c.exitCode == 2) {
            EXPECT_TRUE(run.lines.empty());
            EXPECT_NE(run.err.find("password"), std::string::npos) << run.err;
        } else {
            ASSERT_FALSE(run.lines.empty());
            EXPECT_EQ(run.lines.back(), c.lastLine);
        }
    }
}

TEST_F(ProbeTest, NoCodeOnStandardInputIsSaidAndNothingIsSent) {
    // No input is passed, so the question for the code meets the end of standard input at once.
    ProbeRun run = Probe({dir.path(), "--user", "erin", "--password", "pw"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("no verification code was given"), std::string::npos) << run.err;
    // The simulator's own record shows that the logon request was not sent; the exit code alone
    // would not tell this from a refused logon.
    for (const auto& command : simulator->ReceivedCommands()) {
        EXPECT_NE(command.code, protocol::CMD_REQ_LOGON);
    }
}

// On a terminal (a pseudo-terminal made by script(1)) the password is asked for and not echoed.
TEST_F(ProbeTest, OnATerminalThePasswordIsAskedForWithoutEcho) {
    QProcess process;
    process.setProgram("script");
    // script runs the command through a shell, hence the single quotes around both paths. Its -e
    // option passes on the exit code of the tool, which is checked below, and /dev/null takes the
    // transcript.
    process.setArguments(
        {"-q", "-e", "-c", "'" + kAdmin + "' probe '" + dir.path() + "' --user gale", "/dev/null"});
    process.start();
    ASSERT_TRUE(process.waitForStarted(10000));
    // Gathers all output across the waits, so a prompt that arrives in pieces, or together with
    // earlier text, is still found.
    QByteArray seen;
    auto waitFor = [&](const QByteArray& text) {
        while (!seen.contains(text)) {
            // The limit applies to each wait for new output and not to the whole search.
            if (!process.waitForReadyRead(10000)) {
                return false;
            }
            seen += process.readAllStandardOutput();
        }
        return true;
    };
    ASSERT_TRUE(waitFor("password for gale: ")) << seen.toStdString();
    // Sent only after the prompt was seen. Typed earlier, the password could meet a terminal that
    // still echoes, and the check for it below would fail.
    process.write("s3cret-word\n");
    ASSERT_TRUE(waitFor("verification code: ")) << seen.toStdString();
    process.write("8642\n");
    ASSERT_TRUE(waitFor("result accepted")) << seen.toStdString();
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(10000));
    // Fetches what arrived after the last wait, so that the search for the password covers the
    // complete output.
    seen += process.readAllStandardOutput();
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(seen.indexOf("s3cret-word"), -1) << seen.toStdString();
    // The code does show up in the same output, which proves that typed text would be seen here if
    // echo were on.
    EXPECT_NE(seen.indexOf("8642"), -1) << "the code is echoed as typed";
}

TEST_F(ProbeTest, ATimedOutRequestIsSaidWithTheConnectionErrorText) {
    // The simulator from SetUp is replaced by one that leaves the picture request unanswered. Its
    // port is a new one, so the installation has to be written again.
    simulator.reset();
    sim::SimConfig config;
    config.silentOn = {protocol::CMD_SV_REQ_CHECK_PIC};
    simulator = simtest::StartSimulator(config);
    MakeInstallation(dir.path(), simulator->Port(), 0); // expires on the next tick of the time-out table
    ProbeRun run = Probe({dir.path()});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_FALSE(run.lines.empty());
    // The number in the text is the response code in hexadecimal: 0x10041 is 65536 + 65 = 65601.
    EXPECT_EQ(run.lines.back(),
              "result timed-out responseCode=65601 text=\"Timed out.(0x10041)\" exitCode=1");
}

// A peer that answers the first packet with bytes that are no packet of the protocol.
TEST(Probe, GarbageFromThePeerIsSaidToBeInvalidData) {
    platform::CListenSocket listener;
    // 0x7F000001 is 127.0.0.1. Port 0 lets the system choose a free port, which listener.Port()
    // then gives for system.ini.
    ASSERT_TRUE(listener.Listen(0x7F000001, 0, 1));
    // The thread uses the listener by reference. It is declared after the listener, so it is
    // joined before the listener is destroyed.
    std::jthread peer([&listener] {
        platform::CStreamSocket client = listener.Accept(10000);
        std::array<std::uint8_t, 256> in{};
        if (client.Read(in, 10000).status != platform::CStreamSocket::ReadStatus::Data) {
            return;
        }
        // The length is the number the result line must report as bytes=64.
        const std::vector<std::uint8_t> garbage(64, 0xA5);
        client.WriteAll(garbage);
        // Keeps reading so that the connection stays open until the probe ends it or falls silent
        // for ten seconds; an early close here could be reported in place of the invalid data.
        while (client.Read(in, 10000).status == platform::CStreamSocket::ReadStatus::Data) {
        }
    });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MakeInstallation(dir.path(), listener.Port());
    ProbeRun run = Probe({dir.path()});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(),
              "result invalid-data bytes=64 text=\"invalid data from the server\" exitCode=1");
}

TEST_F(ProbeTest, JsonLinesParseAndNameEveryEvent) {
    ProbeRun run = Probe({dir.path(), "--user", "erin", "--password", "pw", "--code", "8642", "--json"});
    ASSERT_EQ(run.exitCode, 0);
    std::vector<std::string> events;
    QJsonObject last;
    for (const std::string& line : run.lines) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        ASSERT_TRUE(doc.isObject()) << line;
        // Overwritten for each line, so after the loop it holds the last object, the one with the
        // result.
        last = doc.object();
        // A line without an event key is parsed like the others but does not enter the list of
        // events.
        if (last.contains("event")) {
            events.push_back(last.value("event").toString().toStdString());
        }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"OnConnected", "OnAcceptKey", "OnCheckPic", "OnLogon"}));
    EXPECT_EQ(last.value("result").toString(), "accepted");
    EXPECT_EQ(last.value("clientId").toInt(), 77);
    EXPECT_EQ(last.value("exitCode").toInt(), 0);
}

TEST(Probe, WithoutASubCommandTheToolListsThemAndEndsWithTwo) {
    QProcess process;
    process.start(kAdmin, QStringList{});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    for (const char* sub : {"scramble", "unscramble", "check-install", "probe", "update", "lint-skin"}) {
        EXPECT_TRUE(err.contains(sub)) << sub << " in " << err.toStdString();
    }
}

TEST(Probe, UnreadableInstallationIsAnErrorOfItsOwn) {
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // Exit code 2 keeps a folder without its files apart from a server that cannot be reached,
    // which gives 1.
    EXPECT_EQ(Probe({empty.path()}).exitCode, 2);
}

TEST(Probe, NobodyListeningFailsTheConnect) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const platform::testing::RefusingPort refusing;
    const std::uint16_t port = refusing.Port();
    ASSERT_NE(port, 0);
    MakeInstallation(dir.path(), port);
    ProbeRun run = Probe({dir.path()});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(),
              "result connect-failed errorCode=140101 name=\"AL101\" text=\"No server.\" exitCode=1");
}

} // namespace
