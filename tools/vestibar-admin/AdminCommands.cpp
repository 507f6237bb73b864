#include "tools/vestibar-admin/AdminCommands.h"

#include "app/AgentKeys.h"
#include "app/SetXml.h"
#include "app/Settings.h"
#include "app/TraceLog.h"
#include "dialog/ErrorCatalogue.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/Terminal.h"
#include "platform/Text.h"
#include "startup/AppController.h"
#include "tools/vestibar-admin/CodeTexts.h"
#include "tools/vestibar-admin/EventPrinter.h"
#include "tools/vestibar-admin/InstallFiles.h"
#include "tools/vestibar-admin/TreeCommands.h"
#include "update/Signature.h"
#include "update/Updater.h"
#include "xml/XmlDoc.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

namespace admin {

namespace {

// What is wrong with system.ini, in the words an operator needs to fix it.
std::string SettingsProblem(std::int32_t code) {
    using namespace startup::settings_check;
    // A check code that has no sentence here still reaches the operator, as its number, through
    // the default branch.
    switch (code) {
    case kNoSystemIni:
        return "system.ini is missing";
    case kNoDefaultLanguage:
        return "[defaultlang] lang is missing or negative";
    case kNoLanguages:
        return "[language] lists no language";
    case kNoAgentHost:
        return "[agent server] has neither host nor host2";
    case kBadAgentPort:
        return "[agent server] port is missing or not between 1 and 65535";
    default:
        return "system.ini check gave the unknown code " + std::to_string(code);
    }
}

bool CheckDescriptionFile(std::u16string_view relative, std::ostream& out) {
    xml::CXMLDoc doc;
    // LoadDescriptionFile answers a problem text on failure and nothing on success, so a filled
    // optional is the failure case.
    if (const std::optional<std::string> problem = LoadDescriptionFile(doc, relative)) {
        out << "problem: " << *problem << "\n";
        return false;
    }
    out << "ok: " << platform::WideToUtf8(relative) << " loads\n";
    return true;
}

} // namespace

namespace {

// Plain XML starts with "<" after an optional byte-order mark and blanks.
bool LooksLikePlainXml(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    // An empty file, or one holding nothing but blanks, has no first character and counts as not
    // plain.
    const std::size_t first = bytes.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && bytes[first] == '<';
}

// Both directions are the same operation, so the direction asked for is checked against the file: a
// file that reads as plain XML only after the operation is the wrong way round.
bool TransformFile(std::string_view in, std::string_view out, bool scramble, std::ostream& err) {
    std::optional<std::string> bytes;
    if (in == "-") {
        bytes.emplace();
        std::array<char, 65536> chunk{};
        while (std::cin.read(chunk.data(), chunk.size()) || std::cin.gcount() > 0) {
            bytes->append(chunk.data(), static_cast<std::size_t>(std::cin.gcount()));
        }
        if (std::cin.bad()) {
            bytes.reset();
        }
    } else {
        bytes = platform::ReadWholeFile(in);
    }
    if (!bytes) {
        err << "cannot read " << (in == "-" ? "standard input" : platform::NativePath(in)) << "\n";
        return false;
    }
    const bool plainBefore = LooksLikePlainXml(*bytes);
    xml::ScrambleInPlace(*bytes);
    const bool plainAfter = LooksLikePlainXml(*bytes);
    if (!scramble && plainBefore && !plainAfter) {
        err << platform::NativePath(in)
            << " is plain XML already, not a scrambled description file; nothing was written\n";
        return false;
    }
    if (scramble && plainAfter && !plainBefore) {
        err << platform::NativePath(in) << " is scrambled already; nothing was written\n";
        return false;
    }
    if (out == "-") {
        if (!std::cout.write(bytes->data(), static_cast<std::streamsize>(bytes->size())).flush()) {
            err << "cannot write standard output\n";
            return false;
        }
        return true;
    }
    std::error_code error;
    if (!platform::WriteWholeFile(out, *bytes, &error)) {
        err << "cannot write " << platform::NativePath(out) << ": " << error.message() << "\n";
        return false;
    }
    return true;
}

} // namespace

bool ScrambleFile(std::string_view in, std::string_view out, std::ostream& err) {
    return TransformFile(in, out, true, err);
}

bool UnscrambleFile(std::string_view in, std::string_view out, std::ostream& err) {
    return TransformFile(in, out, false, err);
}

bool CheckInstall(std::string_view folder, std::ostream& out) {
    // This is the one early return. Later problems only clear `good`, so that a single run names
    // everything that is wrong with the installation.
    if (!IsFolder(folder)) {
        out << "problem: " << folder << " is not a folder\n";
        out << "this installation would not start\n";
        return false;
    }
    // Has to stay a named variable: the settings, set.xml and agent key readers below look in this
    // folder for as long as it lives.
    const app::ScopedModuleFolder scope{std::string(folder)};
    bool good = true;
    // As start does before its first read; a page this system cannot convert does not stop start.
    if (!app::UseInstallationCodePage()) {
        out << "note: [locale] codepage names " << platform::WideToUtf8(app::SystemIni::LegacyCodePage())
            << ", which this system cannot convert from; text that is not UTF-8 reads as windows-1252\n";
    } else if (!app::SystemIni::LegacyCodePage().empty()) {
        out << "ok: text that is not UTF-8 reads in code page " << platform::LegacyCodePage() << "\n";
    }

    // The check fills this in, and it is read only in the branch where the check answered kOk.
    std::int32_t language = -1;
    const std::int32_t code = startup::CheckSystemIni(&language);
    if (code == startup::settings_check::kOk) {
        out << "ok: system.ini is usable (agent server "
            << platform::WideToUtf8(app::SystemIni::AgentHost().empty() ? app::SystemIni::AgentHost2()
                                                                        : app::SystemIni::AgentHost())
            << " port " << app::SystemIni::AgentPort() << ", default language " << language << " "
            << platform::WideToUtf8(app::SystemIni::LanguageCode(language)) << ")\n";
    } else {
        // A folder, FIFO or oversized file of that name passes the existence test and then reads as
        // empty: name what it is, not the first key that read as missing.
        const std::optional<std::string> fileProblem = code == startup::settings_check::kNoSystemIni
                                                           ? std::nullopt
                                                           : app::SettingsFileProblem(app::SystemIni::Path());
        // A problem with the file itself takes the place of the missing-key sentence, while the
        // quoted start message still follows the check's code. With kNoSystemIni the file is not
        // probed, because the sentence for that code already says that it is missing.
        out << "problem: " << (fileProblem ? "system.ini " + *fileProblem : SettingsProblem(code))
            << "; start would show \"" << platform::WideToUtf8(startup::SettingsCheckText(code)) << "\"\n";
        good = false;
    }

    app::CSetXml setXml;
    if (setXml.Load()) {
        out << "ok: res/xml/set.xml loads (LC lobby " << (setXml.LcLobby() ? "on" : "off") << ", P2P lobby "
            << (setXml.P2PLobby() ? "on" : "off") << ")\n";
    } else {
        out << "problem: res/xml/set.xml cannot be loaded; start would show \"Invalid Settting! "
               "set.xml\"\n";
        good = false;
    }
    // The call stands to the left of && so that it runs even when `good` is already false. The
    // other way round, a broken system.ini would hide the state of both description files.
    good = CheckDescriptionFile(u"res\\xml\\login_text.xml", out) && good;
    good = CheckDescriptionFile(u"res\\xml\\login_attribution.xml", out) && good;

    const app::AgentKeysResult keys = app::ReadInstalledAgentKeys();
    if (keys.Ok()) {
        out << "ok: agent.ini holds all keys and challenge numbers\n";
    } else {
        out << "problem: " << keys.message << "\n";
        good = false;
    }

    // Support switches the log on for a player: say where, for this installation and this user.
    out << "trace log: " << (app::CTraceLogger().LogType() == 1 ? "on" : "off") << ", switched on by "
        << "[app settings] Logtype=1 in " << platform::NativePath(app::CTraceLogger::SwitchFilePath())
        << ", written to " << platform::NativePath(app::CTraceLogger::DailyFolder()) << "\n";
    // The verdict rests on system.ini, set.xml, the two description files and the agent keys. The
    // code page note and the trace log line never change it.
    out << (good ? "this installation would start\n" : "this installation would not start\n");
    return good;
}

namespace {

// One event at a time from the updater's threads, each code with its name and the player's message; a
// line of text or a JSON object each, errors on the error stream.
class UpdatePrinter {
public:
    UpdatePrinter(std::ostream& out, std::ostream& err, bool json)
        : printer_(out, err, json), bar_(!json && platform::StandardOutputIsTerminal()) {}
    // An event without fields of its own: in JSON its text.
    void Line(const std::string& line) { Event("note", {{"text", line}}, line); }
    void Event(const std::string& name, Fields fields, const std::string& text, bool error = false) {
        printer_.Line("event", name, fields, text, error);
    }
    void Error(const std::string& name, Fields fields, const std::string& text) {
        Event(name, std::move(fields), text, true);
    }
    // The code's own fields, and the words the text lines give it (none for 0, no error).
    Fields Coded(Fields fields, const std::string& key, std::int32_t code) {
        const std::lock_guard lock(mutex_);
        fields.emplace_back(key, code);
        if (code == 0) {
            return fields;
        }
        fields.emplace_back("name", CCodeTexts::Name(code));
        if (const std::string text = texts_.Text(code); !text.empty()) {
            fields.emplace_back("text", text);
        }
        return fields;
    }
    std::string Describe(std::int32_t code) {
        const std::lock_guard lock(mutex_);
        return texts_.Describe(code);
    }
    // A bar redrawn in place on a terminal; elsewhere a line at each tenth of the file.
    void Progress(const std::string& file, std::uint32_t total, std::uint32_t received) {
        if (total == 0) {
            return;
        }
        const std::uint64_t tenths = std::uint64_t{received} * 10 / total;
        if (bar_) {
            // Redrawn when the figure changes, not for every piece that arrives.
            const std::uint64_t percent = std::uint64_t{received} * 100 / total;
            if (percent == percentShown_) {
                return;
            }
            percentShown_ = percent;
            const std::uint64_t filled = std::uint64_t{received} * kBarWidth / total;
            printer_.Partial("\r[" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "] " +
                             std::to_string(percent) + "% " + file);
            return;
        }
        if (tenths <= tenthsShown_ || tenths == 10) {
            return; // the whole file is the "received" line's
        }
        tenthsShown_ = tenths;
        Event("progress", {{"file", file}, {"received", received}, {"total", total}},
              "progress: " + file + " " + std::to_string(tenths * 10) + "% (" + std::to_string(received) +
                  " of " + std::to_string(total) + " bytes)");
    }
    void NewFile() {
        tenthsShown_ = 0;
        percentShown_ = kNone;
    }

private:
    static constexpr std::uint64_t kBarWidth = 30;
    CEventPrinter printer_;
    const bool bar_;
    std::mutex mutex_;
    CCodeTexts texts_;
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    // Notifications come from one thread at a time.
    std::uint64_t tenthsShown_ = 0;
    std::uint64_t percentShown_ = kNone;
};

// Prints each notification on its own line as it arrives.
class PrintingObserver final : public update::CUpdateObserver {
public:
    explicit PrintingObserver(UpdatePrinter& out) : out_(out) {}
    void Started() override { out_.Event("started", {}, "started"); }
    void CheckDone() override { out_.Event("check-done", {}, "version check done"); }
    void FileStarted(std::u16string_view file) override {
        file_ = platform::NativePath(platform::WideToUtf8(file));
        out_.NewFile();
        out_.Event("file", {{"file", file_}}, "file: " + file_);
    }
    void Progress(std::uint32_t total, std::uint32_t received) override {
        out_.Progress(file_, total, received);
        if (received == total) {
            out_.Event("received", {{"file", file_}, {"bytes", received}},
                       "received " + std::to_string(received) + " bytes");
        }
    }
    void Error(std::u16string_view file, std::int32_t code) override {
        const std::string name = platform::NativePath(platform::WideToUtf8(file));
        out_.Error("error", out_.Coded({{"file", name}}, "code", code),
                   "error: " + name + " (" + out_.Describe(code) + ")");
    }
    void FileFinished() override { out_.Event("file-done", {{"file", file_}}, "file done"); }
    void Finished(bool restart, std::int32_t code) override {
        out_.Event("finished", out_.Coded({{"restart", restart ? 1 : 0}}, "lastError", code),
                   std::string("finished: restart ") + (restart ? "needed" : "not needed") + ", last error " +
                       out_.Describe(code));
    }

private:
    UpdatePrinter& out_;
    std::string file_; // the file being downloaded, for the progress lines
};

class PrintingHost final : public update::CUpdateHost {
public:
    explicit PrintingHost(UpdatePrinter& out) : out_(out) {}
    void ShowErrorMessage(std::int32_t code) override {
        out_.Error("message", out_.Coded({}, "code", code), "message: error " + out_.Describe(code));
    }

private:
    UpdatePrinter& out_;
};

// The updater's own account of what went wrong, in words: which server gave which answer, and which
// file lacked its signature or had one nobody trusted.
class PrintingLog final : public app::CLogger {
public:
    PrintingLog(UpdatePrinter& out, std::string root) : out_(out), root_(std::move(root)) {}
    void Log(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
        char buffer[2048];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        const std::string_view line(buffer);
        // Files are named as below the installation, in the system's own separators.
        auto after = [&](std::string_view prefix) -> std::optional<std::string> {
            if (!line.starts_with(prefix)) {
                return std::nullopt;
            }
            std::string rest = platform::NativePath(line.substr(prefix.size()));
            return rest.starts_with(root_) ? rest.substr(root_.size()) : rest;
        };
        constexpr std::string_view kFailed = "download file failed: "; // "ADDRESS (CODE)"
        if (const std::size_t open = line.rfind(" (");
            line.starts_with(kFailed) && open != std::string_view::npos) {
            const std::int32_t code = std::atoi(buffer + open + 2);
            const std::string address(line.substr(kFailed.size(), open - kFailed.size()));
            out_.Error("server-failed", out_.Coded({{"address", address}}, "code", code),
                       "server: " + address + " gave " + out_.Describe(code));
        } else if (line.starts_with("CUpdater no trusted update key")) {
            const std::string text(line.substr(std::string_view("CUpdater ").size()));
            out_.Event("no-trusted-key", {{"text", text}}, "note: " + text);
        } else if (auto outside = after("CUpdater refused ")) {
            out_.Error("refused", {{"file", *outside}}, "refused: " + *outside);
        } else if (auto unpack = after("CUpdater cannot extract ")) {
            out_.Error("cannot-unpack", {{"file", *unpack}}, "cannot unpack: " + *unpack);
        } else if (auto place = after("CUpdater cannot put ")) {
            const std::string file = place->substr(0, place->rfind(" in place"));
            out_.Error("cannot-put-in-place", {{"file", file}}, "cannot put in place: " + file);
        }
    }

private:
    UpdatePrinter& out_;
    const std::string root_;
};

} // namespace

bool RunUpdate(std::string_view folder, std::optional<int> subLobby, const std::vector<std::string>& servers,
               const std::vector<std::string>& extraKeys, const UpdateOutput& output) {
    std::string root(folder);
    if (root.empty() || root.back() != '/') {
        root.push_back('/');
    }
    // The extraction library and the Flash step look next to the program: here, the installation.
    const app::ScopedModuleFolder moduleFolder(root);
    UpdatePrinter printer(output.out, output.err, output.json);
    PrintingObserver observer(printer);
    PrintingHost host(printer);
    PrintingLog log(printer, platform::NativePath(root));
    update::UpdaterOptions options;
    options.settingsPath = platform::Utf8ToWide(root + "system.ini");
    options.programName = "start";
    options.host = &host;
    options.logger = &log;
    if (update::DefaultTrustedKeys().environmentMalformed) {
        printer.Error("bad-key", {{"key", update::kTrustVariable}},
                      std::string(update::kTrustVariable) + " is not a list of public keys");
        return false;
    }
    for (const std::string& text : extraKeys) {
        const auto keys = update::ParsePublicKeys(text);
        if (!keys) {
            printer.Error("bad-key", {{"key", text}}, "not a public key: " + text);
            return false;
        }
        options.trustedKeys.insert(options.trustedKeys.end(), keys->begin(), keys->end());
    }
    update::CUpdater updater(std::move(options));
    for (const std::string& server : servers) {
        updater.AddServer(server);
    }
    updater.SetObserver(&observer);
    bool started = true;
    if (subLobby) {
        started = updater.StartSubLobbyUpdate(*subLobby, nullptr) == 0;
    } else {
        started = updater.StartMainUpdate();
    }
    if (!started) {
        printer.Error("not-started", printer.Coded({}, "lastError", updater.LastError()),
                      "not started, last error " + printer.Describe(updater.LastError()));
        return false;
    }
    updater.WaitForUpdates();
    printer.Event("result", printer.Coded({}, "lastError", updater.LastError()),
                  "last error " + printer.Describe(updater.LastError()));
    return updater.LastError() == 0;
}

bool WriteKeyPair(std::string_view name, bool replace, std::ostream& out, std::ostream& err) {
    const std::string privatePath = std::string(name) + ".key";
    const std::string publicPath = std::string(name) + ".pub";
    std::error_code existsError;
    // symlink_status looks at the name itself, so a link whose target is missing also counts as
    // existing and is not written through without --force.
    if (!replace && std::filesystem::exists(std::filesystem::symlink_status(privatePath, existsError))) {
        err << privatePath << " exists already; keygen --force replaces it\n";
        return false;
    }
    const auto pair = update::GenerateKeyPair();
    if (!pair) {
        err << "cannot make a key pair\n";
        return false;
    }
    // The private key is never readable by anyone else, not even for a moment: its file is made
    // owner-only while still empty and written in place afterwards. (The whole-file writer would put
    // the key into a temporary file with the default mode first.)
    std::error_code ec;
    // The temporary stream is closed at the end of this statement, so the file exists and is empty
    // when its mode is set. With --force, this also empties the old key file.
    const bool created = std::ofstream(privatePath, std::ios::binary | std::ios::trunc).good();
    std::filesystem::permissions(
        privatePath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    // No key byte has been written yet, so a file whose mode could not be set is left empty.
    if (!created || ec) {
        err << "cannot write " << privatePath << "\n";
        return false;
    }
    // Opening the file again truncates it but keeps the mode set above.
    std::ofstream privateOut(privatePath, std::ios::binary | std::ios::trunc);
    // The public half follows the seed, so that sign can tell a private key file from a public one.
    privateOut << update::ToHex(pair->privateKey) << update::ToHex(pair->publicKey) << "\n";
    // Closing flushes the buffer, so that a late failure such as a full disk shows in the stream
    // state tested below.
    privateOut.close();
    const std::string publicHex = update::ToHex(pair->publicKey);
    // The private file is tested first, so a failed private key never leads to a new public file.
    if (!privateOut || !platform::WriteWholeFile(publicPath, publicHex + "\n")) {
        err << "cannot write the key files " << privatePath << " and " << publicPath << "\n";
        return false;
    }
    out << publicHex << "\n";
    return true;
}

bool SignFiles(std::string_view keyFile, const std::vector<std::string>& files, std::ostream& err) {
    const std::optional<update::PrivateKey> privateKey = ReadPrivateKeyFile(keyFile);
    if (!privateKey) {
        err << "not a private key file written by keygen: " << keyFile << "\n";
        return false;
    }
    const update::PrivateKey& key = *privateKey;
    bool ok = true;
    for (const std::string& file : files) {
        const std::optional<std::string> content = platform::ReadWholeFile(file);
        if (!content) {
            err << "cannot read " << file << "\n";
            ok = false;
            continue;
        }
        const auto signature = update::Sign(
            std::span(reinterpret_cast<const unsigned char*>(content->data()), content->size()), key);
        if (!signature ||
            !platform::WriteWholeFile(
                file + std::string(update::kSignatureSuffix),
                std::string_view(reinterpret_cast<const char*>(signature->data()), signature->size()))) {
            err << "cannot sign " << file << "\n";
            ok = false;
        }
    }
    return ok;
}

} // namespace admin
