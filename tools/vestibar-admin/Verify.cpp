#include "tools/vestibar-admin/Verify.h"

#include "app/Logger.h"
#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "tools/vestibar-admin/EventPrinter.h"
#include "update/Download.h"
#include "update/SignedVersionFile.h"
#include "update/UpdateErrors.h"
#include "update/Updater.h"

#include <filesystem>
#include <utility>

namespace admin {

namespace {

namespace fs = std::filesystem;

struct Difference {
    std::string kind; // missing, changed, unlisted, version, settings-version, outside
    std::string file;
    std::string words;
};

std::string Read(app::CIniFile& ini, std::u16string_view section, std::u16string_view key) {
    return platform::WideToUtf8(ini.GetString(section, key, u"", true));
}

std::vector<std::pair<std::string, std::string>> Entries(app::CIniFile& ini, std::u16string_view section) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::u16string key;
    std::u16string value;
    for (bool more = ini.NextKeyValue(section, key, value); more; more = ini.NextKeyValue({}, key, value)) {
        entries.emplace_back(platform::TrimBlanks(platform::WideToUtf8(key)),
                             platform::TrimBlanks(platform::WideToUtf8(value)));
    }
    return entries;
}

// Removes a fetched file when it goes out of scope.
struct Fetched {
    std::string path;
    ~Fetched() {
        if (!path.empty()) {
            std::error_code ec;
            fs::remove(path, ec);
        }
    }
};

// The differences, or nullopt (with the reason printed) when the installation cannot be checked.
std::optional<std::vector<Difference>>
Compare(const VerifyOptions& options, const std::vector<update::PublicKey>& keys, CEventPrinter& printer) {
    const std::string root = platform::NativePath(options.folder) + "/";
    app::CIniFile installed;
    installed.SetFile(platform::Utf8ToWide(root + "system.ini"));
    const std::string updateFolder = Read(installed, u"update", u"dir");
    std::string subFolder;
    if (options.subLobby) {
        subFolder =
            Read(installed, app::ini::kSubLobbyDir, platform::Utf8ToWide(std::to_string(*options.subLobby)));
        if (subFolder.empty()) {
            printer.Line("event", "cannot-check", {{"reason", std::string("no-sublobby-folder")}},
                         "system.ini names no folder for sub-lobby " + std::to_string(*options.subLobby),
                         true);
            return std::nullopt;
        }
    }
    const std::optional<std::string> base =
        subFolder.empty() ? std::optional<std::string>(root) : platform::PathBelow(root, subFolder);
    if (!base) {
        printer.Line("event", "cannot-check", {{"reason", std::string("sublobby-folder-outside")}},
                     "the sub-lobby folder " + subFolder + " is outside the installation", true);
        return std::nullopt;
    }
    const std::string baseFolder = subFolder.empty() ? root : *base + "/";

    update::CServerList servers;
    for (const std::string& server : options.servers) {
        servers.Add(server);
    }
    update::CDownloadSession session({}, root + update::kAuthoritiesFile);
    app::CNullLogger quiet;
    const std::string remote = subFolder.empty() ? "version.ini" : subFolder + "\\version.ini";
    const std::string temp = platform::TempFolder();
    const update::RotationResult version = update::DownloadWithRotation(
        session, servers, updateFolder, remote, temp, {}, quiet, {}, {}, false, update::kMaxVersionFileBytes);
    const Fetched versionFile{version.tempPath};
    if (!version.ok) {
        printer.Line("event", "cannot-check",
                     {{"reason", std::string("no-version-file")}, {"lastError", version.lastError}},
                     "no server sent " + remote + " (last error " + std::to_string(version.lastError) + ")",
                     true);
        return std::nullopt;
    }
    const update::RotationResult signature =
        update::DownloadWithRotation(session, servers, updateFolder, remote + ".sig", temp, {}, quiet, {}, {},
                                     false, update::kMaxSignatureBytes);
    const Fetched signatureFile{signature.tempPath};
    // A signature that was served but not whole, or far longer than one, is there and not a valid one.
    const std::optional<std::string> signatureBytes =
        signature.ok                               ? platform::ReadWholeFile(signature.tempPath)
        : signature.lastError == update::kTransfer ? std::optional<std::string>(std::string())
                                                   : std::nullopt;
    const update::SignedVersionFile checked =
        update::SignedVersionFile::Check(version.tempPath, signatureBytes, keys, update::NowSeconds());
    if (!checked.Ok()) {
        printer.Line("event", "cannot-check", {{"reason", std::string(update::Describe(checked.Problem()))}},
                     remote + " is refused: " + std::string(update::Describe(checked.Problem())), true);
        return std::nullopt;
    }

    app::CIniFile published;
    published.SetFile(platform::Utf8ToWide(version.tempPath));
    app::CIniFile settings;
    settings.SetFile(platform::Utf8ToWide(baseFolder + "system.ini"));
    std::vector<Difference> differences;
    const std::string settingsShown = subFolder.empty() ? "system.ini" : subFolder + "/system.ini";
    const std::string installedVersion = Read(settings, u"version", u"ini");
    const std::string publishedVersion = Read(published, u"version", u"ini");
    if (installedVersion != publishedVersion) {
        differences.push_back({"settings-version", settingsShown,
                               settingsShown + " is at settings version \"" + installedVersion + "\", \"" +
                                   publishedVersion + "\" is published"});
    }
    for (const auto& [file, want] : Entries(published, u"hall")) {
        const std::optional<std::string> local = platform::PathBelow(baseFolder, file);
        if (!local) {
            differences.push_back({"outside", file, file + " would lie outside the installation"});
            continue;
        }
        std::error_code ec;
        if (!fs::is_regular_file(*local, ec)) {
            differences.push_back({"missing", file, file + " is missing"});
        } else if (const std::optional<std::string> digest = checked.DigestOf(file); !digest) {
            differences.push_back({"unlisted", file, file + " has no signed digest"});
        } else if (!update::FileMatchesDigest(*local, *digest)) {
            differences.push_back(
                {"changed", file, file + " differs from the published file (not its signed digest)"});
        }
        const std::string recorded = Read(settings, u"hall", platform::Utf8ToWide(file));
        if (recorded != want) {
            differences.push_back(
                {"version", file,
                 file + " is recorded at version \"" + recorded + "\", \"" + want + "\" is published"});
        }
    }
    return differences;
}

} // namespace

int RunVerify(const VerifyOptions& options, std::ostream& out, std::ostream& err) {
    CEventPrinter printer(out, err, options.json);
    const update::TrustedKeys trusted = update::DefaultTrustedKeys();
    if (trusted.environmentMalformed) {
        printer.Line("event", "bad-key", {{"key", std::string(update::kTrustVariable)}},
                     std::string(update::kTrustVariable) + " is not a list of public keys", true);
        return 2;
    }
    std::vector<update::PublicKey> keys = trusted.keys;
    for (const std::string& text : options.trust) {
        const auto parsed = update::ParsePublicKeys(text);
        if (!parsed) {
            printer.Line("event", "bad-key", {{"key", text}}, "not a public key: " + text, true);
            return 2;
        }
        keys.insert(keys.end(), parsed->begin(), parsed->end());
    }
    if (keys.empty()) {
        printer.Line("event", "cannot-check", {{"reason", std::string("no-trusted-key")}},
                     "no update key is trusted: the signed digests are what the files are checked against",
                     true);
        return 1;
    }
    std::optional<std::vector<Difference>> differences = Compare(options, keys, printer);
    if (!differences) {
        return 1;
    }
    for (const Difference& difference : *differences) {
        printer.Line("event", "difference", {{"kind", difference.kind}, {"file", difference.file}},
                     "difference: " + difference.words);
    }
    if (!differences->empty() && options.repair) {
        std::string root = platform::NativePath(options.folder) + "/";
        // The extraction library and the Flash step look next to the program: here, the installation.
        const app::ScopedModuleFolder moduleFolder(root);
        update::UpdaterOptions updaterOptions;
        updaterOptions.settingsPath = platform::Utf8ToWide(root + "system.ini");
        updaterOptions.programName = "start";
        updaterOptions.trustedKeys = keys;
        update::CUpdater updater(std::move(updaterOptions));
        updater.VerifyInstalledFiles(true);
        for (const std::string& server : options.servers) {
            updater.AddServer(server);
        }
        const bool started = options.subLobby ? updater.StartSubLobbyUpdate(*options.subLobby, nullptr) == 0
                                              : updater.StartMainUpdate();
        if (started) {
            updater.WaitForUpdates();
        }
        printer.Line("event", "repair", {{"lastError", static_cast<long long>(updater.LastError())}},
                     "repair: the update ended with last error " + std::to_string(updater.LastError()));
        differences = Compare(options, keys, printer);
        if (!differences) {
            return 1;
        }
        for (const Difference& difference : *differences) {
            printer.Line("event", "difference", {{"kind", difference.kind}, {"file", difference.file}},
                         "still different: " + difference.words);
        }
    }
    const long long count = static_cast<long long>(differences->size());
    printer.Line("event", "result", {{"differences", count}},
                 count == 0 ? "the installation matches its signed version file"
                            : std::to_string(count) + " difference" + (count == 1 ? "" : "s"));
    return count == 0 ? 0 : 1;
}

} // namespace admin
