// vestibar-admin update killed at chosen moments (while the settings are refreshed, in the middle of a
// file, between two files), then run again: every file is old or new in full after the kill, the second
// run reaches the published tree byte for byte with the player's values kept, and nothing the killed
// runs made is left behind.

#include "app/Settings.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tests/vestibar-admin/AdminTestSupport.h"
#include "tools/sim/UpdateServer.h"
#include "update/SignedVersionFile.h"
#include "update/TreeSigning.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using admintest::IniValue;
using admintest::kAdmin;
using admintest::ReadText;
using admintest::WriteText;
using platform::testing::ScratchFolder;

constexpr std::size_t kBigBytes = 3U << 20;

std::string Big(char seed) {
    return admintest::PatternText(kBigBytes, seed, 7, 251);
}

// The installed tree (version 1, with the player's own choices) and the published one (version 2).
const std::map<std::string, std::string> kOld = {
    {"a.txt", "old a"}, {"b.txt", "old b"}, {"big.bin", Big('o')}, {"res/c.txt", "old c"}};
const std::map<std::string, std::string> kNew = {{"a.txt", "new a"},
                                                 {"b.txt", "new b"},
                                                 {"big.bin", Big('n')},
                                                 {"res/c.txt", "new c"},
                                                 {"res/d.txt", "new d"}};
const std::string kHallNew = "a.txt=2\nb.txt=2\nbig.bin=2\nres\\c.txt=2\nres\\d.txt=2\n";

std::string Settings(std::string_view version, std::string_view lang, std::string_view accept,
                     std::string_view clientVer, std::string_view hall) {
    return "[update]\ndir=up\n[version]\nini=" + std::string(version) +
           "\n[defaultlang]\nlang=" + std::string(lang) +
           "\n[language]\n1=One\n2=Two\n[agreement]\naccept=" + std::string(accept) +
           "\n[game]\ncode=10\n[10]\nclient_ver=" + std::string(clientVer) + "\n[hall]\n" + std::string(hall);
}

enum class Point { Settings, MidFile, BetweenFiles };

struct KillCase {
    const char* name;
    Point point;
    int kills;               // killed runs before the one that completes
    bool signedTree = false; // a signed version file: large downloads are kept and continued
};

class KilledUpdate : public ::testing::TestWithParam<KillCase> {
protected:
    void SetUp() override {
        for (const auto& [path, bytes] : kOld) {
            WriteText(Install() / path, bytes);
        }
        WriteText(Install() / "system.ini",
                  Settings("1", "2", "1", "7", "a.txt=1\nb.txt=1\nbig.bin=1\nres\\c.txt=1\n"));
        for (const auto& [path, bytes] : kNew) {
            WriteText(Served() / "up" / path, bytes);
        }
        WriteText(Served() / "up" / "system.ini", Settings("2", "1", "0", "0", ""));
        WriteText(Served() / "up" / "version.ini",
                  "[version]\nini=2\n[10]\nclient_ver=8\n[hall]\n" + kHallNew);
        fs::create_directories(Temp());
        if (GetParam().signedTree) {
            const auto pair = update::GenerateKeyPair();
            ASSERT_TRUE(pair);
            key_ = *pair;
            ASSERT_TRUE(
                update::SignTree((Served() / "up").string(), key_.privateKey, update::NowSeconds() + 3600)
                    .problems.empty());
        }
        server_.emplace(Served().string());
        ASSERT_TRUE(server_->Start());
    }

    fs::path Install() const { return dir_ / "install"; }
    fs::path Served() const { return dir_ / "served"; }
    fs::path Temp() const { return dir_ / "tmp"; }
    fs::path Marker() const { return dir_ / "held"; }

    std::optional<platform::Process> StartUpdate(const std::string& hold) {
        std::vector<std::string> argv{"/usr/bin/env", "TMPDIR=" + Temp().string(),
                                      "XDG_STATE_HOME=" + (dir_.Path() / "state").string()};
        if (!hold.empty()) {
            argv.push_back("VESTIBAR_UPDATE_HOLD=" + hold + ":" + Marker().string());
        }
        for (const std::string& arg : {kAdmin, std::string("update"), Install().string(),
                                       std::string("--server"), server_->BaseUrl()}) {
            argv.push_back(arg);
        }
        if (GetParam().signedTree) {
            argv.push_back("--trust");
            argv.push_back(update::ToHex(key_.publicKey));
        }
        return platform::Process::Spawn(argv);
    }

    // A partial download of the big file, at least `bytes` long, in the installation. A body without a
    // partial file is written to a file without a name, seen only in what the server has sent of it.
    bool PartialDownloadSeen(std::uintmax_t bytes, std::uint64_t servedBefore) const {
        if (!GetParam().signedTree) {
            return server_->BytesServed("up/big.bin") - servedBefore >= bytes;
        }
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(Install(), ec)) {
            const std::string name = entry.path().filename().string();
            const bool partial = name.rfind(".download-", 0) == 0 || name.ends_with(".part");
            if (partial && entry.file_size(ec) >= bytes) {
                return true;
            }
        }
        return false;
    }

    // Runs an update and kills it at the case's point; false when the point was never reached.
    bool KillOnce() {
        fs::remove(Marker());
        const Point point = GetParam().point;
        server_->SetRate(point == Point::MidFile ? 4U << 20 : 0);
        const std::uint64_t servedBefore = server_->BytesServed("up/big.bin");
        std::optional<platform::Process> run = StartUpdate(point == Point::Settings       ? "settings"
                                                           : point == Point::BetweenFiles ? "file-finished"
                                                                                          : "");
        if (!run) {
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool reached = false;
        while (!reached && std::chrono::steady_clock::now() < deadline && !run->Wait(0)) {
            reached = point == Point::MidFile ? PartialDownloadSeen(256U << 10, servedBefore)
                                              : fs::exists(Marker());
            if (!reached) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        run->Kill();
        run->Wait(-1);
        return reached;
    }

    // Every file of the installation is the old one or the new one, whole.
    void ExpectEveryFileOldOrNew() const {
        for (const auto& [path, bytes] : kNew) {
            if (!fs::exists(Install() / path)) {
                EXPECT_EQ(kOld.count(path), 0U) << path << " was installed and is gone";
                continue;
            }
            const std::string now = ReadText(Install() / path);
            const auto old = kOld.find(path);
            EXPECT_TRUE(now == bytes || (old != kOld.end() && now == old->second)) << path << " is half made";
        }
        // The player's values are there whichever settings file is in place.
        EXPECT_EQ(IniValue(Install() / "system.ini", u"defaultlang", u"lang"), "2");
        EXPECT_EQ(IniValue(Install() / "system.ini", u"agreement", u"accept"), "1");
        EXPECT_EQ(IniValue(Install() / "system.ini", u"10", u"client_ver"), "7");
    }

    std::vector<std::string> Leftovers() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(Install(), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.front() == '.') {
                found.push_back(fs::relative(entry.path(), Install()).string());
            }
        }
        for (const auto& entry : fs::directory_iterator(Temp(), ec)) {
            found.push_back("tmp/" + entry.path().filename().string());
        }
        return found;
    }

    ScratchFolder dir_;
    update::KeyPair key_{};
    std::optional<sim::UpdateServer> server_;
};

TEST_P(KilledUpdate, TheNextUpdateReachesThePublishedTreeWithThePlayersValues) {
    for (int kill = 0; kill < GetParam().kills; ++kill) {
        ASSERT_TRUE(KillOnce()) << "the update never reached its point in run " << kill + 1;
        ExpectEveryFileOldOrNew();
        if (GetParam().point == Point::Settings) {
            // Killed before the rename: the installed settings are the old ones, whole.
            EXPECT_EQ(IniValue(Install() / "system.ini", u"version", u"ini"), "1");
        }
    }
    server_->SetRate(0);
    const std::uint64_t servedBefore = server_->BytesServed("up/big.bin");
    std::optional<platform::Process> last = StartUpdate("");
    ASSERT_TRUE(last);
    ASSERT_TRUE(last->Wait(120'000));
    EXPECT_EQ(last->ExitCode(), 0U);

    for (const auto& [path, bytes] : kNew) {
        EXPECT_TRUE(ReadText(Install() / path) == bytes) << path;
    }
    const fs::path settings = Install() / "system.ini";
    EXPECT_EQ(IniValue(settings, u"version", u"ini"), "2");
    EXPECT_EQ(IniValue(settings, u"language", u"1"), "One");
    EXPECT_EQ(IniValue(settings, u"defaultlang", u"lang"), "2");
    EXPECT_EQ(IniValue(settings, u"agreement", u"accept"), "1");
    EXPECT_EQ(IniValue(settings, u"10", u"client_ver"), "7");
    for (const std::u16string key : {u"a.txt", u"b.txt", u"big.bin", u"res\\c.txt", u"res\\d.txt"}) {
        EXPECT_EQ(IniValue(settings, u"hall", key), "2") << platform::WideToUtf8(key);
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    if (GetParam().signedTree && GetParam().point == Point::MidFile) {
        // The run after the kill asked only for the rest of the big file.
        EXPECT_LT(server_->BytesServed("up/big.bin") - servedBefore, kBigBytes);
        EXPECT_LT(static_cast<double>(server_->BytesServed("up/big.bin")), 1.6 * kBigBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, KilledUpdate,
    ::testing::Values(KillCase{"duringTheSettingsRefresh", Point::Settings, 1},
                      KillCase{"inTheMiddleOfAFile", Point::MidFile, 1},
                      KillCase{"betweenTwoFiles", Point::BetweenFiles, 1},
                      KillCase{"inTheMiddleOfAFileThreeTimes", Point::MidFile, 3},
                      KillCase{"betweenFilesThreeTimes", Point::BetweenFiles, 3},
                      KillCase{"signedDuringTheSettingsRefresh", Point::Settings, 1, true},
                      KillCase{"signedInTheMiddleOfAFile", Point::MidFile, 1, true},
                      KillCase{"signedInTheMiddleOfAFileThreeTimes", Point::MidFile, 3, true}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
