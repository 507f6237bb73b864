// Serves arbitrary bytes as the update server's version file to a real updater over loopback, so that
// the version check, the settings refresh, the [hall] walk and the Flash step run on them. The input is
// the version file; an optional first line "sub" makes it a sub-lobby update, and lines "#@" split off
// the published system.ini (default: the version file itself, so that the versions agree) and the
// installed one. The server holds a few plain files, signed program files and a signed archive.
// Checks that nothing is written outside the installation.

#include "app/Settings.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/update/rar/RarWriter.h"
#include "tools/sim/UpdateServer.h"
#include "update/RarExtractor.h"
#include "update/Signature.h"
#include "update/Updater.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fuzzing::Expect;

// "dir = up" matches the folder Publish fills, and sub-lobby 1 maps to lclobby, the number and
// folder the sub-lobby run uses. Changing any of them here means changing them there too.
constexpr std::string_view kInstalledSettings = "[defaultlang]\nlang = 1\n[language]\n1 = en-us\n"
                                                "[update]\ndir = up\n[sublobbydir]\n1 = lclobby\n"
                                                "[version]\nini = 1\n";

// Answers the updater without any user interface: errors are swallowed, the installed Flash
// version is reported as 0, and installing the control does nothing.
class QuietHost final : public update::CUpdateHost {
public:
    void ShowErrorMessage(std::int32_t) override {}
    std::int32_t InstalledFlashVersion() override { return 0; }
    void InstallFlashControl(std::string_view) override {}
};

struct Environment {
    fs::path served = fuzzing::Scratch() / "served";
    fs::path install = fuzzing::Scratch() / "install";
    update::KeyPair key;
    std::unique_ptr<sim::UpdateServer> server;
    QuietHost host;
    // The extraction library stays loaded: the fuzzer's coverage counters of an instrumented library
    // must not be unmapped while it counts.
    platform::DynamicLibrary extraction;

    Environment() {
        Expect(extraction.Load(app::ModulePathNarrow(update::RarExtractor::kLibraryName)),
               "the extraction library loads");
        const auto pair = update::GenerateKeyPair();
        Expect(pair.has_value(), "a signing key");
        // The private half signs the files published below and the public half goes into the
        // updater's trustedKeys, so the key must be set before the first signed Publish.
        key = *pair;
        Publish("readme.txt", "hello\n", false);
        Publish("res/notice.txt", "notice\n", false);
        Publish("start", "#!/bin/sh\nexit 0\n", true);
        Publish("lclobby/lclobby", "#!/bin/sh\nexit 0\n", true);
        Publish("lclobby/notice.txt", "lc\n", false);
        Publish("flash.ocx", "control", true);
        const fs::path archive = fuzzing::Scratch() / "lobby.rar";
        {
            // The inner block ends the writer's life before the archive is read back from disk.
            rartest::RarWriter w(archive.string(), rartest::RarFormat::Rar5);
            w.AddFile("res/lobby.ini", "[lobby]\nname = demo\n");
            w.AddFile("readme.txt", "from the archive\n");
            w.Finish();
        }
        std::ifstream in(archive, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        Publish("res/lobby.rar", bytes.str(), true);
        // The archive was only a step towards the published copy. Left in the scratch folder, it
        // would be a third entry and fail the count at the end of every run.
        fs::remove(archive);
        server = std::make_unique<sim::UpdateServer>(served.string());
        Expect(server->Start(), "the update server starts");
    }

    // Writes below served/up, creating parent folders as needed. With sign set, the signature over
    // exactly these content bytes goes beside the file under the same name plus ".sig", so content
    // and signature have to be published together.
    void Publish(const std::string& path, std::string_view content, bool sign) {
        const fs::path file = served / "up" / path;
        fs::create_directories(file.parent_path());
        fuzzing::WriteFile(file, content);
        if (sign) {
            const auto signature = update::Sign(
                std::span(reinterpret_cast<const unsigned char*>(content.data()), content.size()),
                key.privateKey);
            Expect(signature.has_value(), "a signature");
            fuzzing::WriteFile(
                file.string() + ".sig",
                std::string_view(reinterpret_cast<const char*>(signature->data()), signature->size()));
        }
    }
};

// Returns one to three views into the caller's text, so parts[0] always exists. After two splits
// the rest becomes the third part whole, even if it holds more separators.
std::vector<std::string_view> SplitParts(std::string_view text) {
    std::vector<std::string_view> parts;
    constexpr std::string_view kSeparator = "\n#@\n";
    for (;;) {
        const std::size_t at = text.find(kSeparator);
        if (at == std::string_view::npos || parts.size() == 2) {
            parts.push_back(text);
            return parts;
        }
        // The newline before the marker stays with the part it ends: "a\n#@\nb" splits into "a\n"
        // and "b". A marker on the very first line has no newline before it and doesn't split.
        parts.push_back(text.substr(0, at + 1));
        text.remove_prefix(at + kSeparator.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Environment env;
    static unsigned long long runs = 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool subLobby = text.substr(0, 4) == "sub\n";
    if (subLobby) {
        text.remove_prefix(4);
    }
    const std::vector<std::string_view> parts = SplitParts(text);
    const std::string_view version = parts[0];
    const std::string_view published = parts.size() > 1 ? parts[1] : version;
    const std::string_view installed = parts.size() > 2 ? parts[2] : kInstalledSettings;

    const fs::path servedFolder = env.served / "up" / (subLobby ? "lclobby" : "");
    fuzzing::WriteFile(servedFolder / "version.ini", version);
    // Signed as served, so that what follows the signature check ([signed], [sha256], the walk) is reached.
    const auto signature = update::Sign(
        std::span(reinterpret_cast<const unsigned char*>(version.data()), version.size()), env.key.privateKey);
    fuzzing::WriteFile(servedFolder / "version.ini.sig",
                       std::string_view(reinterpret_cast<const char*>(signature->data()), signature->size()));
    fuzzing::WriteFile(servedFolder / "system.ini", published);
    std::error_code ec;
    fs::remove_all(env.install, ec);
    fs::create_directories(env.install / "lclobby");
    fuzzing::WriteFile(env.install / "system.ini", subLobby ? kInstalledSettings : installed);
    if (subLobby) {
        fuzzing::WriteFile(env.install / "lclobby" / "system.ini", installed);
    }

    {
        update::UpdaterOptions options;
        options.settingsPath = platform::Utf8ToWide((env.install / "system.ini").string());
        options.programName = "start";
        options.trustedKeys = {env.key.publicKey};
        // A fresh installation every time: no serial kept from an earlier input.
        options.stateFolder = (env.served / "state" / std::to_string(++runs)).string();
        options.host = &env.host;
        update::CUpdater updater(std::move(options));
        updater.AddServer(env.server->BaseUrl());
        if (subLobby) {
            (void)updater.StartSubLobbyUpdate(1, nullptr);
        } else {
            (void)updater.StartMainUpdate();
        }
        updater.WaitForUpdates();
        (void)updater.LanguageList();
        (void)updater.LanguageParameter(1);
    }

    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(fuzzing::Scratch())) {
        (void)entry;
        ++entries;
    }
    fs::remove_all(env.served / "state", ec);
    Expect(entries == 2, "the updater writes only inside the installation");
    return 0;
}
