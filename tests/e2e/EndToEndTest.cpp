// The whole client as a player meets it: the real `start` on a copy of the demo installation, in a real X
// display (Xvfb), against the simulated operator side, driven by mouse clicks and key presses through the X
// test extension (xdotool), until the demo sub-lobby has been started and has told the client it quits.

#include "app/SharedMem.h"
#include "platform/ProfileIni.h"
#include "platform/Text.h"
#include "tests/platform/ScratchFolder.h"
#include "tests/platform/XServer.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QString kBinDir = QStringLiteral(VESTIBAR_TEST_BIN_DIR);

std::uint16_t FreePort() {
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child process that is killed when the test ends, whatever happened.
class Child {
public:
    Child() { process_.setProcessChannelMode(QProcess::MergedChannels); }
    ~Child() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    QProcess& Process() { return process_; }
    QString Output() {
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }
    // Waits until the output matches `pattern`; the first capture, or nothing.
    std::optional<QString> WaitFor(const QString& pattern, int milliseconds = 15000) {
        const QRegularExpression expression(pattern);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const QRegularExpressionMatch match = expression.match(Output());
            if (match.hasMatch()) {
                return match.captured(1);
            }
            if (process_.state() == QProcess::NotRunning) {
                break;
            }
            process_.waitForReadyRead(100);
        }
        const QRegularExpressionMatch match = expression.match(Output());
        return match.hasMatch() ? std::optional<QString>(match.captured(1)) : std::nullopt;
    }

private:
    QProcess process_;
    QString output_;
};

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        // start and the demo sub-lobby would run in a real X display, where the X libraries, Mesa and Qt's
        // X platform plugin, none built with the thread sanitizer, lock in ways it reports as faults; the
        // path is checked by the ordinary and the address-sanitizer builds.
        GTEST_SKIP() << "not under the thread sanitizer: the X display's libraries are not instrumented";
#endif
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            GTEST_SKIP() << "Xvfb and xdotool are needed (./run setup installs them)";
        }
        // A display of its own.
        xvfb_.emplace();
        ASSERT_FALSE(xvfb_->Display().isEmpty()) << xvfb_->Problem();
        display_ = xvfb_->Display();

        fs::copy(VESTIBAR_DEMO_INSTALL_DIR, install_, fs::copy_options::recursive);
        // Every run starts from the installation's first settings version, so the logon runs an update.
        fs::copy_file(fs::path(VESTIBAR_SOURCE_DIR) / "demo" / "system.ini", install_ / "system.ini",
                      fs::copy_options::overwrite_existing);
        fs::remove(install_ / "lclobby" / "system.ini");
        fs::remove(install_ / "p2plobby" / "system.ini");
        const std::uint16_t agentPort = FreePort();
        const std::uint16_t webPort = FreePort();
        const std::uint16_t updatePort = FreePort();
        ASSERT_NE(agentPort, 0);
        const std::u16string systemIni = platform::Utf8ToWide((install_ / "system.ini").string());
        platform::WritePrivateProfileString(u"agent server", u"port",
                                            platform::Utf8ToWide(std::to_string(agentPort)), systemIni);
        platform::WritePrivateProfileString(
            u"url", u"url", platform::Utf8ToWide("http://127.0.0.1:" + std::to_string(webPort) + "/"),
            systemIni);

        const QString updateAddress = QStringLiteral("http://127.0.0.1:%1/").arg(updatePort);
        simulator_.Process().start(
            kBinDir + QStringLiteral("/vestibar-sim"),
            {QStringLiteral("--dir"), QString::fromStdString(install_.string()), QStringLiteral("--code"),
             QStringLiteral("1234"), QStringLiteral("--web-port"), QString::number(webPort),
             QStringLiteral("--update-tree"), QStringLiteral(VESTIBAR_BUILD_DIR "/demo-logon-update"),
             QStringLiteral("--update-port"), QString::number(updatePort), QStringLiteral("--update-address"),
             updateAddress, QStringLiteral("--update-server"), updateAddress});
        ASSERT_TRUE(simulator_.WaitFor(QStringLiteral("(update server on)")))
            << simulator_.Output().toStdString();
    }

    QProcessEnvironment Environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display_);
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return environment;
    }

    QString Xdo(const QStringList& args) {
        QProcess xdo;
        xdo.setProcessEnvironment(Environment());
        xdo.start(QStringLiteral("xdotool"), args);
        xdo.waitForFinished(10000);
        return QString::fromUtf8(xdo.readAllStandardOutput()).trimmed();
    }

    // The window with this exact title once it is visible, and its size.
    struct Window {
        QString id;
        int width = 0;
        int height = 0;
    };
    std::optional<Window> FindWindow(const QString& title, int minimumHeight = 0, int milliseconds = 30000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const QString ids =
                Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                     QStringLiteral("^%1$").arg(QRegularExpression::escape(title))});
            if (!ids.isEmpty()) {
                Window window{ids.split(QLatin1Char('\n')).first()};
                const QString shell =
                    Xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window.id});
                const QRegularExpressionMatch width =
                    QRegularExpression(QStringLiteral("WIDTH=(\\d+)")).match(shell);
                const QRegularExpressionMatch height =
                    QRegularExpression(QStringLiteral("HEIGHT=(\\d+)")).match(shell);
                window.width = width.captured(1).toInt();
                window.height = height.captured(1).toInt();
                if (window.height >= minimumHeight) {
                    return window;
                }
            }
            if (client_.Process().state() == QProcess::NotRunning) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    void Click(const Window& window, int x, int y) {
        Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window.id, QString::number(x),
             QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
    }
    void Type(const QString& text) {
        Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }

    platform::testing::ScratchFolder folder_;
    const fs::path install_ = folder_.Path() / "install";
    const fs::path record_ = folder_.Path() / "sublobby-record.txt";
    QString display_;
    std::optional<platform::testing::XServer> xvfb_;
    Child simulator_;
    Child client_;
};

TEST_F(EndToEndTest, APlayerLogsOnIsUpdatedChoosesTheLcLobbyAndTheSubLobbyGetsTheLogon) {
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("DEMO_SUBLOBBY_PRESS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DEMO_SUBLOBBY_RECORD"), QString::fromStdString(record_.string()));
    client_.Process().setProcessEnvironment(environment);
    client_.Process().setWorkingDirectory(QString::fromStdString(folder_.Path().string()));
    client_.Process().start(QString::fromStdString((install_ / "start").string()), {});
    ASSERT_TRUE(client_.Process().waitForStarted(10000));

    // The login dialog grows to its full size once the verification picture has arrived.
    const std::optional<Window> login = FindWindow(QStringLiteral("Vestibar Demo - Log in"), 394);
    ASSERT_TRUE(login) << client_.Output().toStdString() << simulator_.Output().toStdString();
    Click(*login, 140, 130); // user name
    Type(QStringLiteral("demo"));
    Click(*login, 140, 160); // password
    Type(QStringLiteral("demo"));
    Click(*login, 140, 224); // verification code
    Type(QStringLiteral("1234"));
    Click(*login, 205, 254); // agreement accepted
    Click(*login, 105, 287); // login

    // Both sub-lobby kinds are offered: the lobby window lets the player choose.
    const std::optional<Window> lobby = FindWindow(QStringLiteral("Vestibar Demo - Lobby"));
    ASSERT_TRUE(lobby) << client_.Output().toStdString() << simulator_.Output().toStdString();
    Click(*lobby, 220, 415); // the LC lobby

    // The demo sub-lobby quits at once (exit type 1), and with it the client.
    ASSERT_TRUE(client_.Process().waitForFinished(60000)) << client_.Output().toStdString();
    EXPECT_EQ(client_.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client_.Process().exitCode(), 0) << client_.Output().toStdString();

    const std::string record = ReadFile(record_);
    ASSERT_FALSE(record.empty()) << client_.Output().toStdString();
    std::vector<std::string> arguments;
    std::string folder;
    std::map<std::string, std::string> block;
    std::map<std::string, std::string> lcBlock;
    std::istringstream in(record);
    const auto pair = [](std::map<std::string, std::string>& into, const std::string& text) {
        const std::size_t equals = text.find('=');
        into[text.substr(0, equals)] = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    };
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("argument ", 0) == 0) {
            arguments.push_back(line.substr(9));
        } else if (line.rfind("folder ", 0) == 0) {
            folder = line.substr(7);
        } else if (line.rfind("block ", 0) == 0) {
            pair(block, line.substr(6));
        } else if (line.rfind("lc block ", 0) == 0) {
            pair(lcBlock, line.substr(9));
        }
    }
    // The three names, in the order of the hand-off, for this run of the client.
    const std::string pid = std::to_string(client_.Process().processId());
    ASSERT_EQ(arguments.size(), 3u) << record;
    EXPECT_EQ(arguments[0].rfind("GLOBAL_SHARED_MEMORY_", 0), 0u) << record;
    EXPECT_EQ(arguments[1].rfind("GLOBAL_SHARED_EVENT_", 0), 0u) << record;
    EXPECT_EQ(arguments[2].rfind("GLOBAL_SHARED_LCMEMORY_", 0), 0u) << record;
    EXPECT_EQ(fs::weakly_canonical(folder), fs::weakly_canonical(install_ / "lclobby")) << record;
    EXPECT_EQ(block["playerid"], "demo") << record;
    EXPECT_EQ(block["language"], "1") << record;
    EXPECT_NE(block["certificate"].find(" characters"), std::string::npos) << record;
    EXPECT_NE(block["certificate"], "(0 characters, not shown)") << record;
    EXPECT_EQ(lcBlock["LoginName"], "demo") << record;
    EXPECT_EQ(lcBlock["LanguageCode"], "en-us") << record;
    EXPECT_FALSE(lcBlock["ClientID"].empty()) << record;
    // The logon's update installed the server's files.
    EXPECT_EQ(ReadFile(install_ / "readme.txt"),
              ReadFile(fs::path(VESTIBAR_BUILD_DIR) / "demo-logon-update" / "readme.txt"));
    EXPECT_TRUE(fs::exists(install_ / "res" / "notes" / "en-us.txt"));
    // The password reached neither block.
    for (const auto& [key, value] : block) {
        EXPECT_EQ(key.find("password"), std::string::npos) << record;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
