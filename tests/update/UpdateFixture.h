#pragma once
// An installation folder, an update server serving a tree built by the test, a signing key and an
// updater wired to both, with every notification recorded as text. The served tree's version files are
// signed by the key (digests, serial, expiry) before each update unless a test signs them itself.

#include "app/Settings.h"
#include "platform/Text.h"
#include "tests/update/TempFolder.h"
#include "tools/sim/UpdateServer.h"
#include "update/Signature.h"
#include "update/SignedVersionFile.h"
#include "update/TreeSigning.h"
#include "update/Updater.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace updatetest {

// The untrimmed value of `key` in `section` of the settings file `file`; empty when there is none.
inline std::string IniValue(const std::filesystem::path& file, std::u16string_view section,
                            std::u16string_view key) {
    app::CIniFile ini;
    ini.SetFile(platform::Utf8ToWide(file.string()));
    return platform::WideToUtf8(ini.GetString(section, key, u"", false));
}

// Every notification but Progress as one line ("FileStarted a.txt", "Finished 1 0"); Progress counted.
class RecordingObserver final : public update::CUpdateObserver {
public:
    void Started() override { Add("Started"); }
    void CheckDone() override { Add("CheckDone"); }
    void FileStarted(std::u16string_view file) override { Add("FileStarted " + platform::WideToUtf8(file)); }
    // Kept out of the event list, so that tests can compare the whole list without knowing how
    // many pieces a download arrives in.
    void Progress(std::uint32_t total, std::uint32_t received) override {
        const std::lock_guard lock(mutex_);
        ++progress_;
        lastProgress_ = {total, received};
    }
    void Error(std::u16string_view file, std::int32_t code) override {
        Add("Error " + platform::WideToUtf8(file) + " " + std::to_string(code));
    }
    void FileFinished() override { Add("FileFinished"); }
    void Finished(bool restart, std::int32_t code) override {
        Add("Finished " + std::to_string(restart ? 1 : 0) + " " + std::to_string(code));
    }

    std::vector<std::string> Events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    int ProgressCount() const {
        const std::lock_guard lock(mutex_);
        return progress_;
    }
    void Clear() {
        const std::lock_guard lock(mutex_);
        events_.clear();
        progress_ = 0;
    }
    std::pair<std::uint32_t, std::uint32_t> LastProgress() const {
        const std::lock_guard lock(mutex_);
        return lastProgress_;
    }

private:
    void Add(std::string event) {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    int progress_ = 0;
    std::pair<std::uint32_t, std::uint32_t> lastProgress_{};
};

// Has no lock: tests set flashVersion before the update starts and read the other fields after
// waiting for its end.
class RecordingHost final : public update::CUpdateHost {
public:
    void ShowErrorMessage(std::int32_t code) override { messages.push_back(code); }
    std::int32_t InstalledFlashVersion() override {
        ++flashQueries;
        return flashVersion;
    }
    void InstallFlashControl(std::string_view path) override { installs.emplace_back(path); }

    std::int32_t flashVersion = 0;
    int flashQueries = 0;
    std::vector<std::int32_t> messages;
    std::vector<std::string> installs;
};

class UpdateFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(Install());
        std::filesystem::create_directories(Served());
        server_ = std::make_unique<sim::UpdateServer>(Served().string());
        // A failed assertion here ends SetUp, and the test body is then not run.
        ASSERT_TRUE(server_->Start());
        const auto pair = update::GenerateKeyPair();
        ASSERT_TRUE(pair.has_value());
        key_ = *pair;
    }

    // The installation sits one level down, so that "outside" is still inside the test's folder.
    std::filesystem::path Install() const { return temp_.Path() / "install"; }
    std::filesystem::path Served() const { return temp_.Path() / "served"; }
    sim::UpdateServer& Server() { return *server_; }

    // With `trusted` false the updater trusts no key: data files as served, no code.
    update::CUpdater& MakeUpdater(std::string programName = "start", bool trusted = true) {
        update::UpdaterOptions options;
        options.settingsPath = platform::Utf8ToWide((Install() / "system.ini").string());
        options.programName = std::move(programName);
        options.trustedKeys =
            trusted ? std::vector<update::PublicKey>{key_.publicKey} : std::vector<update::PublicKey>{};
        options.stateFolder = StateFolder().string();
        options.host = &host_;
        options.stall = stall_;
        updater_ = std::make_unique<update::CUpdater>(std::move(options));
        updater_->AddServer(server_->BaseUrl());
        updater_->SetObserver(&observer_);
        return *updater_;
    }

    // A file of the update tree below the update folder "up".
    void Publish(const std::string& path, std::string_view content) {
        WriteFile(Served() / "up" / path, content);
    }
    // A version file published exactly as `text`, with its signature by `by` (the test's key when null);
    // the tree is then no longer signed by the fixture.
    void PublishSignedAs(const std::string& path, std::string_view text,
                         const update::PrivateKey* by = nullptr) {
        autoSign_ = false;
        Publish(path, text);
        const auto signature =
            update::Sign(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
                         by != nullptr ? *by : key_.privateKey);
        ASSERT_TRUE(signature.has_value());
        Publish(path + ".sig",
                std::string_view(reinterpret_cast<const char*>(signature->data()), signature->size()));
    }
    // Signs every version file of the served tree as the operators' tool does, unless a test signed
    // the tree itself.
    void SignServed() {
        if (autoSign_) {
            update::SignTree(Served().string(), key_.privateKey, update::NowSeconds() + 86400);
        }
    }
    std::filesystem::path StateFolder() const { return temp_.Path() / "state"; }
    void Local(const std::string& path, std::string_view content) { WriteFile(Install() / path, content); }
    std::string LocalText(const std::string& path) const { return ReadFile(Install() / path); }
    bool LocalExists(const std::string& path) const { return std::filesystem::exists(Install() / path); }

    std::vector<std::string> RunMain() {
        SignServed();
        EXPECT_TRUE(updater_->StartMainUpdate());
        updater_->WaitForUpdates();
        return observer_.Events();
    }

    // Leftovers of downloads or extraction in the installation (names starting with ".").
    std::vector<std::string> HiddenLeftovers() const {
        std::vector<std::string> found;
        for (const auto& name : Tree(Install())) {
            if (std::filesystem::path(name).filename().string().front() == '.') {
                found.push_back(name);
            }
        }
        return found;
    }

    TempFolder temp_;
    std::unique_ptr<sim::UpdateServer> server_;
    update::KeyPair key_;
    bool autoSign_ = true;
    RecordingObserver observer_;
    RecordingHost host_;
    update::StallRule stall_;
    std::unique_ptr<update::CUpdater> updater_;
};

// system.ini of an installation that is usable and at settings version `version`.
inline std::string UsableSettings(std::string_view version, std::string_view hall = {}) {
    // The text ends inside [hall], so callers can append entries or open a new section. Entries
    // passed in `hall` need a closing line break if a section follows.
    return "[update]\ndir=up\n[version]\nini=" + std::string(version) +
           "\n[defaultlang]\nlang=2\n[language]\n2=English\n[hall]\n" + std::string(hall);
}

} // namespace updatetest
