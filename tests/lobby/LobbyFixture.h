#pragma once
// An installation with both sub-lobby folders holding the stand-in sub-lobby, the client's shared objects,
// an update server that has nothing new for either folder and an updater wired to it. Messages the client
// shows are recorded as their texts; the stand-in's runs are read back from its log.

#include "app/SharedMem.h"
#include "dialog/ClientObjects.h"
#include "lobby/SubLobbyLaunch.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tests/platform/ScratchFolder.h"
#include "tests/startup/Installation.h"
#include "tests/ui/QtTestApp.h"
#include "tools/sim/UpdateServer.h"
#include "ui/Language.h"
#include "update/Updater.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace lobbytest {

namespace fs = std::filesystem;

// One run of the stand-in: its report lines as key -> value ("arg1", "cwd", "block", "LC.ClientID").
using RunReport = std::map<std::string, std::string>;

class LobbyFixture : public ::testing::Test {
protected:
    // Kind 1 is lclobby and kind 2 p2plobby. The dir entry names the folder up, below which
    // Publish puts the served files.
    static constexpr const char* kSystemIni = "[agent server]\nhost = 127.0.0.1\nport = 47001\n"
                                              "[defaultlang]\nlang = 1\n[language]\n1 = en-us\n"
                                              "[update]\ndir = up\n"
                                              "[sublobbydir]\n1 = lclobby\n2 = p2plobby\n";

    void SetUp() override {
        ui_test::App();
        inst.Write("system.ini", kSystemIni);
        for (const char* folder : {"lclobby", "p2plobby"}) {
            InstallStandIn(folder, "standin");
            inst.Write(std::string(folder) + "/system.ini",
                       "[version]\nini = 1\n[hall]\nstandin = 1\n[lobbyexe]\nexe = standin\n");
        }
        inst.Write("p2plobby/language/Module_1.ini", "[module]\nvariant = with the LC lobby\n");
        inst.Write("p2plobby/language/Module_2.ini", "[module]\nvariant = alone\n");
        WriteSetXml("");
        std::string errors;
        for (const char* name : {"L302", "L307", "L308", "L309", "L310", "U105"}) {
            errors += std::string("<error_") + name + " content=\"text " + name + "\"/>";
        }
        errors += "<error_UNKNOWN content=\"text UNKNOWN\"/>";
        inst.WriteScrambled("res/xml/login_text.xml", "<root><en-us>" + errors + "</en-us></root>");
        ASSERT_TRUE(objects.loginText.LoadFile(app::ModulePath(u"res\\xml\\login_text.xml")));
        ui::SetCurrentLanguage(1, u"en-us");

        const int pid = platform::CurrentProcessId();
        objects.sharedMemName = app::SharedBlockName(pid);
        objects.sharedEventName = app::SharedEventName(pid);
        objects.lcSharedMemName = app::LcSharedBlockName(pid);
        // Made as start makes them: the names carry the process id, which a process that was killed may
        // have left behind and the system may since have given to this one.
        const auto made = [](app::SharedCreateResult result) {
            return result == app::SharedCreateResult::Created ||
                   result == app::SharedCreateResult::ReplacedStale;
        };
        ASSERT_TRUE(
            made(objects.sharedMem.CreateReplacingStale(objects.sharedMemName, app::kSharedBlockSize)));
        ASSERT_TRUE(made(objects.sharedEvent.CreateReplacingStale(objects.sharedEventName)));
        ASSERT_TRUE(
            made(objects.lcSharedMem.CreateReplacingStale(objects.lcSharedMemName, app::kLcSharedBlockSize)));
        objects.lcSharedMem.SetInt("ClientID", 4711);

        for (const char* folder : {"lclobby", "p2plobby"}) {
            Publish(std::string(folder) + "/version.ini", "[version]\nini = 1\n[hall]\nstandin = 1\n");
        }
        server = std::make_unique<sim::UpdateServer>(served.Path().string());
        ASSERT_TRUE(server->Start());
        update::UpdaterOptions options;
        options.settingsPath = app::ModulePath(u"system.ini");
        options.programName = "start";
        options.trustedKeys = trustedKeys;
        options.stateFolder = (state.Path() / "serials").string();
        updater = std::make_unique<update::CUpdater>(std::move(options));
        updater->AddServer(server->BaseUrl());
    }

    void TearDown() override {
        // SetUp may have stopped at a failed ASSERT before the updater was made, and TearDown runs
        // even then.
        if (updater) {
            updater->WaitForUpdates();
        }
    }

    // Replaces the whole file and loads it again, so switches from an earlier call are gone. A
    // failed ASSERT leaves this method only; the calling test goes on.
    void WriteSetXml(const std::string& extra, bool lc = true, bool p2p = true) {
        inst.WriteScrambled("res/xml/set.xml", std::string("<root><lclobby value=\"") + (lc ? "1" : "0") +
                                                   "\"/><p2plobby value=\"" + (p2p ? "1" : "0") + "\"/>" +
                                                   extra + "</root>");
        ASSERT_TRUE(objects.setXml.Load());
    }

    void InstallStandIn(const std::string& folder, const std::string& name) {
        fs::create_directories(inst.Root() / folder);
        fs::copy_file(VESTIBAR_TEST_BIN_DIR "/standin_sublobby", inst.Root() / folder / name,
                      fs::copy_options::overwrite_existing);
    }

    // A file of the update tree below the update folder "up".
    void Publish(const std::string& path, const std::string& content) {
        const fs::path file = served.Path() / "up" / path;
        fs::create_directories(file.parent_path());
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a later request reads it.
        std::ofstream(file, std::ios::binary) << content;
    }

    // One line per run of the stand-in in `folder`.
    void Steer(const std::string& folder, const std::vector<std::string>& runs) {
        std::string text;
        for (const std::string& run : runs) {
            text += run + "\n";
        }
        inst.Write(folder + "/standin.txt", text);
    }

    // A missing log gives an empty list, which stands for a program that never ran. Lines before
    // the first "run" line are ignored.
    std::vector<RunReport> Runs(const std::string& folder) const {
        std::vector<RunReport> runs;
        std::ifstream in(inst.Root() / folder / "standin.log");
        for (std::string line; std::getline(in, line);) {
            if (line == "run") {
                runs.emplace_back();
            } else if (!runs.empty()) {
                // Split at the first equals sign only, since values hold more:
                // block=certificate=CERT-1234; gives the key block and the value
                // certificate=CERT-1234;
                const std::size_t eq = line.find('=');
                runs.back()[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
            }
        }
        return runs;
    }

    lobby::LaunchHooks Hooks() {
        lobby::LaunchHooks hooks;
        hooks.logonValues = [this] { return logon; };
        hooks.showMessage = [this](std::u16string_view text) {
            messages.push_back(platform::WideToUtf8(text));
        };
        hooks.bonusWaiting = [this] { return bonusWaiting; };
        hooks.showBonusDialog = [this] { ++bonusDialogs; };
        return hooks;
    }

    std::string Folder(const std::string& relative) const { return (inst.Root() / relative).string(); }

    testing_support::Installation inst;
    platform::testing::ScratchFolder served;
    dialog::CClientObjects objects;
    std::unique_ptr<sim::UpdateServer> server;
    std::unique_ptr<update::CUpdater> updater;
    // The keys the updater trusts; none unless a test sets them before SetUp.
    std::vector<update::PublicKey> trustedKeys;
    platform::testing::ScratchFolder state;
    // Reaches the sub-lobby as the pairs certificate, language, systemid and playerid, in this
    // order.
    lobby::LogonValues logon{"CERT-1234", 1, 7, "demo"};
    std::vector<std::string> messages;
    bool bonusWaiting = false;
    int bonusDialogs = 0;
};

} // namespace lobbytest
