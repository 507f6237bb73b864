#pragma once
// The whole client as a player meets it, for the tests of this folder: the real `start` on a copy of the
// demo installation in an X display of its own (Xvfb), against the simulated operator side (agent server,
// web service and update server on ephemeral loopback ports), driven by mouse clicks and key presses
// through the X test extension (xdotool).

#include "platform/ProfileIni.h"
#include "platform/Text.h"
#include "tests/platform/OrphanReaper.h"
#include "tests/platform/ScratchFolder.h"
#include "tests/platform/XServer.h"

#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const QString kBinDir = QStringLiteral(VESTIBAR_TEST_BIN_DIR);

inline std::uint16_t FreePort() {
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child process that is killed when the test ends, whatever happened, the test program's crash included.
class Child {
public:
    Child() {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // Also when the test program itself crashes.
        process_.setChildProcessModifier([] { platform::testing::OrphanReaper::DieWithParent(); });
    }
    ~Child() {
        if (process_.state() != QProcess::NotRunning) {
            // Asked first, so that a client removes its shared names: they carry its process id, and one
            // left behind refuses a later client of another user that is given the same id.
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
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

class ClientRun : public ::testing::Test {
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
        QStringList simulatorArguments{QStringLiteral("--dir"),
                                       QString::fromStdString(install_.string()),
                                       QStringLiteral("--code"),
                                       QStringLiteral("1234"),
                                       QStringLiteral("--web-port"),
                                       QString::number(webPort),
                                       QStringLiteral("--update-tree"),
                                       QStringLiteral(VESTIBAR_BUILD_DIR "/demo-logon-update"),
                                       QStringLiteral("--update-port"),
                                       QString::number(updatePort),
                                       QStringLiteral("--update-address"),
                                       updateAddress,
                                       QStringLiteral("--update-server"),
                                       updateAddress};
        simulatorArguments += simulatorExtra_;
        simulator_.Process().start(kBinDir + QStringLiteral("/vestibar-sim"), simulatorArguments);
        ASSERT_TRUE(simulator_.WaitFor(QStringLiteral("(update server on)")))
            << simulator_.Output().toStdString();
    }

    QProcessEnvironment Environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display_);
        // The demo logon tree is signed by the build's demo key: the client trusts it, as in `./run demo`,
        // so the logon's update runs with every check on; its kept serials stay in the test's folder.
        QString trust =
            QString::fromStdString(ReadFile(fs::path(VESTIBAR_BUILD_DIR) / "demo-update-key.pub"));
        environment.insert(QStringLiteral("VESTIBAR_UPDATE_TRUST"), trust.trimmed());
        environment.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString(StateFolder().string()));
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

    void Key(const QString& keys) {
        Xdo({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"), keys});
    }
    // Writes one key of the installation's system.ini.
    void SetSystemIni(const char16_t* section, const char16_t* key, const std::u16string& value) {
        platform::WritePrivateProfileString(section, key, value,
                                            platform::Utf8ToWide((install_ / "system.ini").string()));
    }

    // Switches the simulator starts with besides the fixture's own, set before SetUp.
    QStringList simulatorExtra_;

    // Logs on to the demo installation as demo/demo with the simulator's code 1234 and chooses the LC lobby
    // in the lobby window. The agreement box is ticked unless the installation has it ticked already.
    ::testing::AssertionResult LogOnAndChooseTheLcLobby(bool agreementTicked = false) {
        // The login dialog grows to its full size once the verification picture has arrived.
        const std::optional<Window> login = FindWindow(QStringLiteral("Vestibar Demo - Log in"), 394);
        if (!login) {
            return ::testing::AssertionFailure()
                   << "no login dialog\n"
                   << client_.Output().toStdString() << simulator_.Output().toStdString();
        }
        Click(*login, 140, 130); // user name
        Type(QStringLiteral("demo"));
        Click(*login, 140, 160); // password
        Type(QStringLiteral("demo"));
        Click(*login, 140, 224); // verification code
        Type(QStringLiteral("1234"));
        if (!agreementTicked) {
            Click(*login, 205, 254); // agreement accepted
        }
        Click(*login, 105, 287); // login

        // Both sub-lobby kinds are offered: the lobby window lets the player choose.
        const std::optional<Window> lobby = FindWindow(QStringLiteral("Vestibar Demo - Lobby"));
        if (!lobby) {
            return ::testing::AssertionFailure()
                   << "no lobby window\n"
                   << client_.Output().toStdString() << simulator_.Output().toStdString();
        }
        Click(*lobby, 220, 415); // the LC lobby
        return ::testing::AssertionSuccess();
    }

    platform::testing::ScratchFolder folder_;
    const fs::path install_ = folder_.Path() / "install";
    fs::path StateFolder() const {
        return folder_.Path() / "state";
    }
    const fs::path record_ = folder_.Path() / "sublobby-record.txt";
    QString display_;
    std::optional<platform::testing::XServer> xvfb_;
    Child simulator_;
    Child client_;
};

} // namespace e2e_test
