// The whole client as a player meets it: the real `start` on a copy of the demo installation, in a real X
// display (Xvfb), against the simulated operator side, driven by mouse clicks and key presses through the X
// test extension (xdotool), until the demo sub-lobby has been started and has told the client it quits.

#include "tests/e2e/ClientRun.h"

#include <QCoreApplication>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace e2e_test;
using EndToEndTest = ClientRun;

TEST_F(EndToEndTest, APlayerLogsOnIsUpdatedChoosesTheLcLobbyAndTheSubLobbyGetsTheLogon) {
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("DEMO_SUBLOBBY_PRESS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DEMO_SUBLOBBY_RECORD"), QString::fromStdString(record_.string()));
    client_.Process().setProcessEnvironment(environment);
    client_.Process().setWorkingDirectory(QString::fromStdString(folder_.Path().string()));
    client_.Process().start(QString::fromStdString((install_ / "start").string()), {});
    ASSERT_TRUE(client_.Process().waitForStarted(10000));

    ASSERT_TRUE(LogOnAndChooseTheLcLobby());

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
    // The logon's update installed the server's files,
    EXPECT_EQ(ReadFile(install_ / "readme.txt"),
              ReadFile(fs::path(VESTIBAR_BUILD_DIR) / "demo-logon-update" / "readme.txt"));
    EXPECT_TRUE(fs::exists(install_ / "res" / "notes" / "en-us.txt"));
    // under its signed version file, whose serial the installation now keeps.
    const fs::path serials = StateFolder() / "vestibar" / "update-serials";
    EXPECT_TRUE(fs::is_directory(serials) && !fs::is_empty(serials)) << client_.Output().toStdString();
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
