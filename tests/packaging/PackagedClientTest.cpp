// The client as a player gets it from the Debian package: the package unpacked into a folder of its own,
// its `vestibar` command run as an ordinary user (`nobody` when the tests run as root) from a fresh home
// folder, in an X display of the test's own, against the simulated operator side. The player's copy is
// made, passes the client's checks, logs on, is updated and reaches the demo sub-lobby; after an upgrade
// of the image a second launch brings the package's files while the update's files and the player's
// choices stay; and nothing under the package's own folders is ever written.

#include "platform/ProfileIni.h"
#include "platform/Text.h"
#include "tests/e2e/ClientRun.h"
#include "tests/platform/XServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QStandardPaths>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using e2e_test::Child;
using e2e_test::kBinDir;
using e2e_test::ReadFile;

bool IsRoot() {
    return ReadFile("/proc/self/status").find("\nUid:\t0\t") != std::string::npos;
}

int RunProgram(const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, args);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
               ? process.exitCode()
               : -1;
}

// Every file below a folder with the digest of its bytes.
std::map<std::string, QByteArray> Digests(const fs::path& folder) {
    std::map<std::string, QByteArray> digests;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            digests[fs::relative(entry.path(), folder).string()] = QCryptographicHash::hash(
                QByteArray::fromStdString(ReadFile(entry.path())), QCryptographicHash::Sha256);
        }
    }
    return digests;
}

std::string Ini(const fs::path& file, const char16_t* section, const char16_t* key) {
    return platform::WideToUtf8(
        platform::FindPrivateProfileString(section, key, platform::Utf8ToWide(file.string()))
            .value_or(u"(missing)"));
}

void SetIni(const fs::path& file, const char16_t* section, const char16_t* key, const std::string& value) {
    ASSERT_TRUE(platform::WritePrivateProfileString(section, key, platform::Utf8ToWide(value),
                                                    platform::Utf8ToWide(file.string())));
}

// The end-to-end run's display, simulator and player, on the unpacked package instead of the build's demo.
class PackagedClientTest : public e2e_test::ClientRun {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty()) {
            GTEST_SKIP() << "Xvfb, xdotool and dpkg-deb are needed (./run setup installs them)";
        }
        const fs::path packages(VESTIBAR_PACKAGE_DIR);
        for (const auto& entry : fs::directory_iterator(packages)) {
            if (entry.path().extension() == ".deb") {
                deb_ = entry.path();
            }
        }
        ASSERT_FALSE(deb_.empty()) << "no package in " << packages;
        // A folder every user can read, as the package's folders are once installed.
        root_ = fs::temp_directory_path() / ("packaged-client-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
        fs::permissions(root_, fs::perms(0755));
        ASSERT_EQ(RunProgram(QStringLiteral("dpkg-deb"),
                             {QStringLiteral("-x"), QString::fromStdString(deb_.string()),
                              QString::fromStdString((root_ / "package").string())}),
                  0);
        fs::permissions(root_ / "package", fs::perms(0755));
        image_ = root_ / "package" / "opt" / "vestibar";
        settings_ = root_ / "package" / "etc" / "opt" / "vestibar";

        xvfb_.emplace();
        ASSERT_FALSE(xvfb_->Display().isEmpty()) << xvfb_->Problem();
        display_ = xvfb_->Display();

        // The operator points the installation's settings at this test's own simulator.
        const std::uint16_t agentPort = e2e_test::FreePort();
        const std::uint16_t webPort = e2e_test::FreePort();
        const std::uint16_t updatePort = e2e_test::FreePort();
        SetIni(settings_ / "system.ini", u"agent server", u"port", std::to_string(agentPort));
        SetIni(settings_ / "system.ini", u"url", u"url", "http://127.0.0.1:" + std::to_string(webPort) + "/");
        const QString updateAddress = QStringLiteral("http://127.0.0.1:%1/").arg(updatePort);
        simulator_.Process().start(
            kBinDir + QStringLiteral("/vestibar-sim"),
            {QStringLiteral("--dir"), QString::fromStdString(settings_.string()), QStringLiteral("--code"),
             QStringLiteral("1234"), QStringLiteral("--web-port"), QString::number(webPort),
             QStringLiteral("--update-tree"), QStringLiteral(VESTIBAR_BUILD_DIR "/demo-logon-update"),
             QStringLiteral("--update-port"), QString::number(updatePort), QStringLiteral("--update-address"),
             updateAddress, QStringLiteral("--update-server"), updateAddress});
        ASSERT_TRUE(simulator_.WaitFor(QStringLiteral("(update server on)")))
            << simulator_.Output().toStdString();
        packageBefore_ = Digests(root_ / "package");
    }

    void TearDown() override {
        std::error_code ignored;
        if (!root_.empty()) {
            fs::remove_all(root_, ignored);
        }
    }

    // A fresh home folder of the player's own.
    fs::path NewHome(const std::string& name) {
        const fs::path home = root_ / name;
        fs::create_directories(home);
        if (IsRoot()) {
            EXPECT_EQ(RunProgram(QStringLiteral("chown"),
                                 {QStringLiteral("nobody:nogroup"), QString::fromStdString(home.string())}),
                      0);
        }
        return home;
    }

    // The package's command as the player runs it, with nothing of the test's environment but the display.
    void Launch(Child& client, const fs::path& home, const QStringList& args = {}) {
        QStringList command;
        if (IsRoot()) {
            command << QStringLiteral("setpriv") << QStringLiteral("--reuid=nobody")
                    << QStringLiteral("--regid=nogroup") << QStringLiteral("--clear-groups");
        }
        command << QStringLiteral("env") << QStringLiteral("-i") << QStringLiteral("PATH=/usr/bin:/bin")
                << QStringLiteral("HOME=") + QString::fromStdString(home.string())
                << QStringLiteral("DISPLAY=") + xvfb_->Display()
                // The package's icons and nothing of the machine's, so that an icon theme or an installed
                // copy of the package on the machine makes no difference.
                << QStringLiteral("XDG_DATA_DIRS=") +
                       QString::fromStdString((root_ / "package" / "usr" / "share").string()) +
                       QStringLiteral(":") + QString::fromStdString(IconThemeIndex().string())
                << QStringLiteral("VESTIBAR_IMAGE=") + QString::fromStdString(image_.string())
                << QStringLiteral("VESTIBAR_SETTINGS=") + QString::fromStdString(settings_.string())
                << QStringLiteral("DEMO_SUBLOBBY_PRESS=1")
                << QStringLiteral("DEMO_SUBLOBBY_RECORD=") +
                       QString::fromStdString((home / "sublobby-record").string())
                << QString::fromStdString((image_ / "vestibar").string()) << args;
        client.Process().start(command.takeFirst(), command);
        ASSERT_TRUE(client.Process().waitForStarted(10000));
    }

    // A data folder holding only the index of the icon theme the package's icons belong to, with an entry
    // for each fixed size the package brings: the package relies on the system's index, which the test does
    // not read. The scalable picture is left out, so that whether the machine can draw it plays no part.
    fs::path IconThemeIndex() {
        const fs::path data = root_ / "icon-theme";
        const fs::path theme = data / "icons" / "hicolor";
        if (fs::exists(theme / "index.theme")) {
            return data;
        }
        fs::create_directories(theme);
        for (const fs::path& folder : {data, data / "icons", theme}) {
            fs::permissions(folder, fs::perms(0755));
        }
        std::string folders;
        std::string entries;
        for (const auto& size :
             fs::directory_iterator(root_ / "package" / "usr" / "share" / "icons" / "hicolor")) {
            const std::string name = size.path().filename().string();
            if (name == "scalable") {
                continue;
            }
            folders += (folders.empty() ? "" : ",") + name + "/apps";
            entries += "[" + name + "/apps]\nSize=" + name.substr(0, name.find('x')) + "\nType=Fixed\n";
        }
        std::ofstream(theme / "index.theme")
            << "[Icon Theme]\nName=Hicolor\nDirectories=" << folders << "\n\n"
            << entries;
        return data;
    }

    // The login window carries the desktop entry's window class and the package's icon in all its sizes.
    void ExpectTheDesktopKnowsTheWindow() {
        const std::optional<Window> login = FindWindow(QStringLiteral("Vestibar Demo - Log in"), 394);
        ASSERT_TRUE(login);
        const QString classes =
            Xdo({QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("^vestibar$")});
        EXPECT_TRUE(classes.split(QLatin1Char('\n')).contains(login->id)) << classes.toStdString();
        QString icon;
        for (int attempt = 0; attempt < 50 && !icon.contains(QStringLiteral("(48 x 48)")); ++attempt) {
            QThread::msleep(100);
            QProcess xprop;
            xprop.setProcessEnvironment(Environment());
            xprop.start(QStringLiteral("xprop"),
                        {QStringLiteral("-id"), login->id, QStringLiteral("_NET_WM_ICON")});
            xprop.waitForFinished(10000);
            icon = QString::fromUtf8(xprop.readAllStandardOutput());
        }
        // Qt hands the window manager the theme's sizes from 32 to 64 pixels; its own stand-in has none of
        // them.
        for (const char* size : {"(32 x 32)", "(48 x 48)", "(64 x 64)"}) {
            EXPECT_TRUE(icon.contains(QLatin1String(size))) << size << " " << icon.toStdString();
        }
    }

    // One launch that logs on, is updated and reaches the demo sub-lobby, which quits at once.
    void PlayOnce(const fs::path& home, bool agreementTicked) {
        Launch(client_, home);
        if (!agreementTicked) {
            ExpectTheDesktopKnowsTheWindow();
        }
        ASSERT_TRUE(LogOnAndChooseTheLcLobby(agreementTicked));
        ASSERT_TRUE(client_.Process().waitForFinished(60000)) << client_.Output().toStdString();
        EXPECT_EQ(client_.Process().exitCode(), 0) << client_.Output().toStdString();
        const std::string record = ReadFile(home / "sublobby-record");
        EXPECT_NE(record.find("block playerid=demo"), std::string::npos)
            << record << client_.Output().toStdString();
        fs::remove(home / "sublobby-record");
    }

    fs::path deb_;
    fs::path root_;
    fs::path image_;
    fs::path settings_;
    std::map<std::string, QByteArray> packageBefore_;
};

TEST_F(PackagedClientTest, APlayerLogsOnFromTheirOwnCopyIsUpdatedAndAnUpgradeKeepsTheirChoices) {
    const fs::path home = NewHome("player");
    const fs::path copy = home / ".local" / "share" / "vestibar";
    ASSERT_NO_FATAL_FAILURE(PlayOnce(home, false));

    EXPECT_EQ(RunProgram(kBinDir + QStringLiteral("/vestibar-admin"),
                         {QStringLiteral("check-install"), QString::fromStdString(copy.string())}),
              0);
    // The logon's update went to the player's copy: its files, its settings version, the ticked agreement.
    EXPECT_EQ(ReadFile(copy / "readme.txt"),
              ReadFile(fs::path(VESTIBAR_BUILD_DIR) / "demo-logon-update" / "readme.txt"));
    EXPECT_TRUE(fs::exists(copy / "res" / "notes" / "en-us.txt"));
    EXPECT_EQ(Ini(copy / "system.ini", u"agreement", u"accept"), "1");
    const std::string updatedHall = Ini(copy / "system.ini", u"hall", u"readme.txt");
    EXPECT_NE(updatedHall, "(missing)");
    EXPECT_EQ(Digests(root_ / "package"), packageBefore_) << "the package's folders were written";

    // An upgrade: a changed file, a new one and a changed setting of the operator's.
    const std::string module = ReadFile(image_ / "p2plobby" / "language" / "Module_1.ini") + "; upgraded\n";
    {
        std::ofstream(image_ / "p2plobby" / "language" / "Module_1.ini", std::ios::trunc) << module;
        std::ofstream(image_ / "res" / "upgrade.txt") << "brought by the upgrade\n";
    }
    SetIni(settings_ / "system.ini", u"as_timeout", u"timeout_login", "61");
    ASSERT_EQ(RunProgram(QStringLiteral(VESTIBAR_CMAKE),
                         {QStringLiteral("-DIMAGE=") + QString::fromStdString(image_.string()),
                          QStringLiteral("-P"), QStringLiteral(VESTIBAR_IMAGE_LIST_SCRIPT)}),
              0);
    packageBefore_ = Digests(root_ / "package");
    {
        // The launch brings the operator's new setting; the logon's update may then replace the file with
        // the published one, as its settings refresh does.
        Child prepare;
        Launch(prepare, home, {QStringLiteral("--prepare")});
        ASSERT_TRUE(prepare.Process().waitForFinished(60000));
        ASSERT_EQ(prepare.Process().exitCode(), 0) << prepare.Output().toStdString();
        EXPECT_EQ(Ini(copy / "system.ini", u"as_timeout", u"timeout_login"), "61");
        EXPECT_EQ(Ini(copy / "system.ini", u"agreement", u"accept"), "1");
    }
    ASSERT_NO_FATAL_FAILURE(PlayOnce(home, true));

    EXPECT_EQ(ReadFile(copy / "p2plobby" / "language" / "Module_1.ini"), module);
    EXPECT_EQ(ReadFile(copy / "res" / "upgrade.txt"), "brought by the upgrade\n");
    EXPECT_EQ(ReadFile(copy / "readme.txt"),
              ReadFile(fs::path(VESTIBAR_BUILD_DIR) / "demo-logon-update" / "readme.txt"));
    EXPECT_EQ(Ini(copy / "system.ini", u"agreement", u"accept"), "1");
    EXPECT_EQ(Ini(copy / "system.ini", u"hall", u"readme.txt"), updatedHall);
    EXPECT_EQ(Digests(root_ / "package"), packageBefore_) << "the package's folders were written";
}

TEST_F(PackagedClientTest, TwoPlayersLaunchingAtOnceEachGetAWholeCopy) {
    const fs::path first = NewHome("first");
    Child a;
    Child b;
    Child c;
    Launch(a, first, {QStringLiteral("--prepare")});
    Launch(b, first, {QStringLiteral("--prepare")});
    const fs::path second = NewHome("second");
    Launch(c, second, {QStringLiteral("--prepare")});
    for (Child* launch : {&a, &b, &c}) {
        ASSERT_TRUE(launch->Process().waitForFinished(60000));
        EXPECT_EQ(launch->Process().exitCode(), 0) << launch->Output().toStdString();
    }
    for (const fs::path& home : {first, second}) {
        const fs::path copy = home / ".local" / "share" / "vestibar";
        EXPECT_EQ(RunProgram(kBinDir + QStringLiteral("/vestibar-admin"),
                             {QStringLiteral("check-install"), QString::fromStdString(copy.string())}),
                  0);
        EXPECT_EQ(ReadFile(copy / "start"), ReadFile(image_ / "start"));
    }
    EXPECT_EQ(Digests(root_ / "package"), packageBefore_);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
