#include "update/Updater.h"

#include "app/KeptSettings.h"
#include "app/Settings.h"
#include "app/SharedMem.h"
#include "app/SystemChecks.h"
#include "platform/FileRights.h"
#include "platform/FileSystem.h"
#include "platform/Parse.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ProfileIni.h"
#include "platform/Text.h"
#include "update/FlashStep.h"
#include "update/Leftovers.h"
#include "update/RarExtractor.h"
#include "update/RestartHandoff.h"
#include "update/UpdateErrors.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <tuple>

namespace update {

namespace fs = std::filesystem;

namespace {

using Entries = std::vector<std::pair<std::u16string, std::u16string>>;

// INI names and values are UTF-16 here, while paths, server names and log lines are UTF-8; Narrow
// and Wide are the crossing points.
std::string Narrow(std::u16string_view text) {
    return platform::WideToUtf8(text);
}
std::u16string Wide(std::string_view text) {
    return platform::Utf8ToWide(text);
}

// Changes only A to Z, whatever the locale, so the bytes of other UTF-8 characters stay as they
// are. It works on its own copy and serves narrow and wide strings alike.
template <typename Text> Text LowerAscii(Text text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<typename Text::value_type>(c - 'A' + 'a');
        }
    }
    return text;
}

// The entries of a section in file order, keys and values without surrounding blanks.
Entries ReadEntries(app::CIniFile& ini, std::u16string_view section) {
    Entries entries;
    std::u16string key;
    std::u16string value;
    bool more = ini.NextKeyValue(section, key, value);
    while (more) {
        entries.emplace_back(platform::TrimBlanks(key), platform::TrimBlanks(value));
        more = ini.NextKeyValue({}, key, value);
    }
    return entries;
}

std::u16string Read(app::CIniFile& ini, std::u16string_view section, std::u16string_view key) {
    return ini.GetString(section, key, u"", true);
}

// Whether something is at `path`; a path the file system cannot even look at (a name too long for
// it, say) counts as nothing there, so that the file fails like any other that cannot be installed.
bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

// FlashStep asks this before deleting, so a folder that happens to have the name is left alone.
bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
}

// Both separators count because names in the INI files may use backslashes: "bin\x.dll" gives
// "x.dll". A name without a separator comes back whole.
std::string BaseName(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whether a download to `localPath` is unpacked as an archive: any name that holds ".rar", where
// the servers may put it, not only names that end in it.
bool IsUnpacked(std::string_view localPath) {
    return localPath.find(".rar") != std::string_view::npos;
}

// Files that are run or loaded as code; with everything that is unpacked (IsUnpacked), since an archive
// can carry such files, they are installed only under a signed version file.
bool IsCode(std::string_view relative, std::string_view programName) {
    const std::string name = LowerAscii(BaseName(relative));
    static constexpr std::string_view kCompanions[] = {"pluvane", "renovex", "taroque"};
    if (name == programName ||
        std::find(std::begin(kCompanions), std::end(kCompanions), name) != std::end(kCompanions)) {
        return true;
    }
    for (const std::string_view suffix : {".so", ".exe", ".dll", ".ocx"}) {
        if (EndsWith(name, suffix)) {
            return true;
        }
    }
    return name.find(".so.") != std::string::npos;
}

// Gives paths one spelling, so that "bin\lobby" and "bin/lobby" compare equal.
std::string SameSeparators(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Observers get 32-bit sizes. A total of 5,000,000,000 is reported as 4,294,967,295 instead of
// wrapping round to a small number.
std::uint32_t Clamp32(std::uint64_t value) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// The download session of the update run on this thread: one per run, so that the run's files share
// their server's connection. A download outside a run opens a session of its own.
thread_local CDownloadSession* runSession = nullptr;

class RunSession {
public:
    RunSession(StallRule stall, std::string authorities)
        : session_(stall, std::move(authorities)), previous_(std::exchange(runSession, &session_)) {}
    ~RunSession() { runSession = previous_; }
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

private:
    CDownloadSession session_;
    CDownloadSession* previous_;
};

// Records the versions of installed files in [hall]: a file's version only once the file is in place,
// gathered and written a few times a second rather than once per file (each write replaces system.ini
// whole). A run that ends early loses at most the last records, and the next update fetches those
// files again.
class HallRecorder {
public:
    // Reads the installed versions once: the run is the only writer of [hall] while it lasts, and a
    // settings file just written would otherwise be read again whole for every file.
    explicit HallRecorder(app::CIniFile& settings) : settings_(settings) {
        for (auto& [key, value] : ReadEntries(settings, u"hall")) {
            recorded_.emplace(LowerAscii(key), std::move(value)); // the first of two equal keys counts
        }
    }
    // Whether `file` is recorded at `version`, written yet or not.
    bool Recorded(const std::u16string& file, const std::u16string& version) const {
        const auto it = recorded_.find(LowerAscii(file));
        return it != recorded_.end() && it->second == version;
    }
    void Add(const std::u16string& file, const std::u16string& version) {
        pending_.push_back(platform::ProfileWrite{u"hall", file, version});
        recorded_[LowerAscii(file)] = version;
        lastFile_ = file;
    }
    const std::u16string& LastFile() const { return lastFile_; }
    // Writes what was gathered when the last write is long enough ago; false when the write failed.
    bool FlushIfDue() { return std::chrono::steady_clock::now() - lastWrite_ < kInterval || Flush(); }
    bool Flush() {
        lastWrite_ = std::chrono::steady_clock::now();
        if (pending_.empty()) {
            return true;
        }
        const bool written = settings_.WriteStrings(pending_);
        pending_.clear();
        return written;
    }

private:
    static constexpr std::chrono::milliseconds kInterval{250};
    app::CIniFile& settings_;
    std::vector<platform::ProfileWrite> pending_;
    // Every version recorded, in the file or about to be, by key in lower case.
    std::map<std::u16string, std::u16string> recorded_;
    std::u16string lastFile_;
    std::chrono::steady_clock::time_point lastWrite_ = std::chrono::steady_clock::now();
};

// An entry of a version file's [hall] and where it goes below its folder (none when it may not go there).
struct HallEntry {
    std::u16string file;
    std::u16string version;
    std::string name; // `file` in UTF-8
    std::optional<std::string> keyPath;
    bool looked = false; // keyPath is known
};

// Walks [hall] in order and hands out each entry that is not up to date, judging every entry once.
// While the entry handed out last is put in place, the next one can be looked for ahead, so that its
// request goes out meanwhile; the look stops before an entry whose state the file being put in place
// could change (the same key, or the same path), which is judged once that file is in place.
class HallWalk {
public:
    // The entries go below `folder`; `asSigned` says whether an installed file that is up to date by its
    // recorded version may stay.
    HallWalk(const Entries& entries, std::string folder, const HallRecorder& hall,
             std::function<bool(const HallEntry&)> asSigned)
        : folder_(std::move(folder)), hall_(hall), asSigned_(std::move(asSigned)) {
        for (const auto& [file, version] : entries) {
            entries_.push_back(HallEntry{file, version, Narrow(file), std::nullopt});
        }
    }

    std::size_t Size() const { return entries_.size(); }
    // An entry handed out by Next() or LookAhead().
    const HallEntry& operator[](std::size_t i) const { return entries_[i]; }

    // The entry to fetch next; Size() when none is left.
    std::size_t Next() {
        if (ahead_) {
            current_ = *std::exchange(ahead_, std::nullopt);
            return current_;
        }
        while (next_ < entries_.size() && UpToDate(Look(next_))) {
            ++next_;
        }
        current_ = next_;
        next_ = std::min(next_ + 1, entries_.size());
        return current_;
    }

    // While the entry handed out last is put in place at `placing`: the entry Next() hands out after it,
    // when that can be told already.
    std::optional<std::size_t> LookAhead(const std::string& placing) {
        const std::u16string key = LowerAscii(entries_[current_].file);
        for (; next_ < entries_.size(); ++next_) {
            const HallEntry& entry = Look(next_);
            if (LowerAscii(entry.file) == key || entry.keyPath == placing) {
                return std::nullopt;
            }
            if (!UpToDate(entry)) {
                ahead_ = next_++;
                return ahead_;
            }
        }
        return std::nullopt;
    }

private:
    const HallEntry& Look(std::size_t i) {
        HallEntry& entry = entries_[i];
        if (!entry.looked) {
            entry.keyPath = platform::PathBelow(folder_, entry.name);
            entry.looked = true;
        }
        return entry;
    }
    bool UpToDate(const HallEntry& entry) const {
        return hall_.Recorded(entry.file, entry.version) && entry.keyPath && Exists(*entry.keyPath) &&
               asSigned_(entry);
    }

    std::vector<HallEntry> entries_;
    std::string folder_;
    const HallRecorder& hall_;
    std::function<bool(const HallEntry&)> asSigned_;
    std::size_t next_ = 0; // the first entry not judged yet
    std::size_t current_ = 0;
    std::optional<std::size_t> ahead_;
};

// Makes the folder a file goes to, unless the file before went to the same one (a tree of many files
// in few folders would otherwise look at the same folder once per file).
void MakeFolderOnce(const fs::path& folder, fs::path& made) {
    if (folder != made) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        made = ec ? fs::path() : folder;
    }
}

// The file a write of `path` replaces: the target of a symbolic link rather than the link itself, as
// the settings engine writes it.
std::string WriteTargetOf(const std::string& path) {
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
        const fs::path target = fs::canonical(path, ec);
        if (!ec) {
            return target.string();
        }
    }
    return path;
}

// Removes a temporary file on every path that does not hand it on.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile() {
        // An empty path means there is nothing to remove: either no file was created or Release
        // was called.
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove(path_, ec);
        }
    }
    // Two copies would both delete the same file, so the class cannot be copied.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& Path() const { return path_; }
    // Call this after the file has been renamed, since the old name no longer belongs to this
    // object.
    void Release() { path_.clear(); }

private:
    std::string path_;
};

// Moves every entry below `from` to the same place below `to`; folders are merged, files replaced.
// Refuses to put anything where a symbolic link or an entry of the other kind is in the way.
bool MoveTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // The list is complete before anything moves, because renaming entries during the walk would
    // change the folders being walked. A folder is listed before its contents, so its target
    // exists by the time its files arrive.
    std::vector<fs::path> entries;
    for (auto it = fs::recursive_directory_iterator(from, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        entries.push_back(it->path());
    }
    if (ec) {
        return false;
    }
    for (const fs::path& entry : entries) {
        // The path relative to the source is kept: "from/a/b.dat" goes to "to/a/b.dat".
        const fs::path target = to / fs::relative(entry, from, ec);
        if (ec) {
            return false;
        }
        // symlink_status looks at the entry itself, not at what a link points to; otherwise a link
        // to a folder would pass for a folder and files would be moved through it.
        const fs::file_type kind = fs::symlink_status(entry, ec).type();
        const fs::file_type existing = fs::symlink_status(target, ec).type();
        if (kind == fs::file_type::directory) {
            if (existing == fs::file_type::not_found) {
                if (!fs::create_directory(target, ec)) {
                    return false;
                }
            } else if (existing != fs::file_type::directory) {
                return false;
            }
        } else if (kind == fs::file_type::regular) {
            if (existing == fs::file_type::directory || existing == fs::file_type::symlink) {
                return false;
            }
            fs::rename(entry, target, ec);
            if (ec) {
                return false;
            }
        } else {
            // Links, devices and other special entries are not installed; one of them fails the
            // whole move.
            return false;
        }
    }
    return true;
}

} // namespace

void CUpdateHost::ShowErrorMessage(std::int32_t) {}

// The namespace in the call matters: without it the method would call itself without end.
std::int32_t CUpdateHost::InstalledFlashVersion() {
    return update::InstalledFlashVersion();
}

void CUpdateHost::InstallFlashControl(std::string_view controlPath) {
    update::InstallFlashControl(controlPath);
}

void CUpdateHost::ProgramFileReplaced(std::string_view) {}

CUpdater::CUpdater(UpdaterOptions options)
    : options_(std::move(options)), host_(options_.host != nullptr ? options_.host : &defaultHost_),
      logger_(options_.logger != nullptr ? options_.logger : &nullLogger_),
      runningCopies_(options_.runningCopiesIdentity), serials_(options_.stateFolder),
      trustVariableMalformed_(DefaultTrustedKeys().environmentMalformed) {
    const fs::path settings(platform::NativePath(Narrow(options_.settingsPath)));
    programFolder_ = settings.parent_path().string();
    if (programFolder_.empty() || programFolder_.back() != '/') {
        programFolder_.push_back('/');
    }
    if (options_.programName.empty()) {
        options_.programName = BaseName(platform::ExecutablePath());
    }
    programKey_ = LowerAscii(options_.programName);
}

// The workers use this object through their captured pointer, so they must end before its members
// go.
CUpdater::~CUpdater() {
    WaitForUpdates();
}

// Takes the same lock as Notify, so once this returns no callback to the former observer is still
// running. Null selects the silent observer.
void CUpdater::SetObserver(CUpdateObserver* observer) {
    const std::lock_guard lock(observerMutex_);
    observer_ = observer != nullptr ? observer : &nullObserver_;
}

// The callback runs while the lock is held, so a slow observer holds up the worker, other reports
// and SetObserver.
template <typename Call> void CUpdater::Notify(Call&& call) {
    const std::lock_guard lock(observerMutex_);
    call(*observer_);
}

// For errors that Download has already recorded; Fail is for those found by the caller, and both
// records and reports them.
void CUpdater::ReportLastError(std::u16string_view file) {
    const std::int32_t code = LastError();
    Notify([&](CUpdateObserver& o) { o.Error(file, code); });
}

void CUpdater::Fail(std::u16string_view file, std::int32_t code) {
    SetError(code);
    Notify([&](CUpdateObserver& o) { o.Error(file, code); });
}

// An unknown number gives an empty string. The text is copied under the lock because a run may
// replace the whole map at any time; LanguageList and UpdateFolder copy for the same reason.
std::string CUpdater::LanguageParameter(std::int32_t number) const {
    const std::lock_guard lock(dataMutex_);
    const auto it = languageParams_.find(number);
    return it == languageParams_.end() ? std::string() : it->second;
}

std::vector<std::pair<std::u16string, std::u16string>> CUpdater::LanguageList() const {
    const std::lock_guard lock(dataMutex_);
    return languageList_;
}

std::string CUpdater::UpdateFolder() const {
    const std::lock_guard lock(dataMutex_);
    return updateFolder_;
}

// Checks shared by both kinds of update, made on the caller's thread so that a refusal is known at
// once. On success settings is open and updateFolder holds the folder to use on the servers; on
// refusal updateFolder is left alone.
std::int32_t CUpdater::CheckCanStart(app::CIniFile& settings, std::u16string& updateFolder) {
    if (servers_.Count() == 0) {
        SetError(kNoServers);
        return kNoServers;
    }
    // Asked of the INI functions, which read only a regular file: a FIFO of that name would block here.
    if (platform::CheckProfileFile(options_.settingsPath)) {
        SetError(kSettingsUnreadable);
        return kSettingsUnreadable;
    }
    settings.SetFile(options_.settingsPath);
    updateFolder = Read(settings, app::ini::kUpdate, app::ini::kDir);
    return kNoError;
}

// True means that the run was started, not that it succeeded. The outcome comes through the
// observer or from WaitForUpdates.
bool CUpdater::StartMainUpdate() {
    app::CIniFile ini;
    std::u16string folder;
    if (CheckCanStart(ini, folder) != kNoError) {
        return false;
    }
    {
        // Set before the launch, because each download of the run reads it through UpdateFolder.
        const std::lock_guard lock(dataMutex_);
        updateFolder_ = Narrow(folder);
    }
    SetError(kNoError);
    Launch([this] { return MainRun(); });
    return true;
}

std::int32_t CUpdater::StartSubLobbyUpdate(int kind, app::CSharedMemMap* lcBlock) {
    app::CIniFile ini;
    std::u16string folder;
    if (const std::int32_t refused = CheckCanStart(ini, folder); refused != kNoError) {
        return refused;
    }
    // The kind number is itself the key: kind 3 reads the entry "3" of the section.
    const std::string subFolder = Narrow(Read(ini, app::ini::kSubLobbyDir, Wide(std::to_string(kind))));
    // A folder that would lie outside the program folder is as unusable as a missing one.
    if (subFolder.empty() || !platform::PathBelow(programFolder_, subFolder)) {
        SetError(kNoSubLobbyFolder);
        return kNoSubLobbyFolder;
    }
    const std::string updateFolder = Narrow(folder);
    // Joined with a backslash: "upd" and "hall2" are passed on as "upd\hall2".
    if (lcBlock != nullptr) {
        lcBlock->SetString("updatedir", updateFolder + "\\" + subFolder);
    }
    {
        const std::lock_guard lock(dataMutex_);
        updateFolder_ = updateFolder;
    }
    SetError(kNoError);
    // subFolder is captured by value, since the thread goes on after this function has returned.
    Launch([this, subFolder] { return SubLobbyRun(subFolder); });
    return kNoError;
}

// lastRunOk_ keeps only the result of the run that finished last.
void CUpdater::Launch(std::function<bool()> run) {
    const std::lock_guard lock(workersMutex_);
    workers_.emplace_back([this, run = std::move(run)] { lastRunOk_.store(run()); });
}

// Repeats until no worker is left, so runs started while it was joining are waited for too. It
// must not be called from a worker, which would then try to join itself.
bool CUpdater::WaitForUpdates() {
    for (;;) {
        std::vector<std::thread> running;
        {
            // The threads are moved out and joined without the lock, so Launch is not blocked for
            // the length of a download.
            const std::lock_guard lock(workersMutex_);
            running.swap(workers_);
        }
        if (running.empty()) {
            return lastRunOk_.load();
        }
        for (std::thread& worker : running) {
            worker.join();
        }
    }
}

bool CUpdater::DownloadFile(std::string_view remotePath, std::string_view localPath, bool quiet) {
    const std::lock_guard run(runLock_);
    const std::string local = platform::NativePath(localPath);
    const FileRule rule{std::string(remotePath), IsCode(local, programKey_)};
    return Download(remotePath, local, quiet, &rule);
}

std::string CUpdater::ReplacedProgramDigest() const {
    const std::lock_guard lock(dataMutex_);
    return replacedProgramDigest_;
}

bool CUpdater::AcceptVersionFile(const std::string& remotePath, const std::string& path,
                                 std::u16string_view shown) {
    version_.reset();
    app::CLogger& log = *logger_.load();
    if (trustVariableMalformed_) {
        log.Log("CUpdater %s is not a list of public keys: none of its keys is trusted", kTrustVariable);
    }
    if (options_.trustedKeys.empty()) {
        log.Log("CUpdater no trusted update key: %s is taken unsigned, data files as served, and no code "
                "file or archive is installed",
                remotePath.c_str());
        return true;
    }
    std::string folder = fs::path(path).parent_path().string();
    if (folder.empty()) {
        folder = ".";
    }
    const std::string signatureName = remotePath + std::string(kSignatureSuffix);
    std::optional<CDownloadSession> ownSession;
    CDownloadSession& session = runSession != nullptr
                                    ? *runSession
                                    : ownSession.emplace(options_.stall, programFolder_ + kAuthoritiesFile);
    const RotationResult fetched = DownloadWithRotation(session, servers_, UpdateFolder(), signatureName,
                                                        folder, {}, log, {}, {}, false, kMaxSignatureBytes);
    std::optional<std::string> signature;
    if (fetched.ok) {
        const TempFile signatureFile(fetched.tempPath);
        signature = platform::ReadWholeFile(signatureFile.Path());
    } else if (fetched.lastError == kTransfer) {
        // Served, but not whole or far longer than a signature: there, and not a valid one.
        signature.emplace();
    }
    SignedVersionFile checked = SignedVersionFile::Check(path, signature, options_.trustedKeys, NowSeconds());
    VersionFileProblem problem = checked.Problem();
    std::string detail;
    if (checked.Ok()) {
        const KeptSerials::Kept kept = serials_.Load(programFolder_, remotePath);
        if (!kept.readable) {
            problem = VersionFileProblem::KeptSerialUnreadable;
            detail = kept.problem;
        } else if (checked.Serial() < kept.serial) {
            problem = VersionFileProblem::SerialBelowKept;
            detail = "serial " + std::to_string(checked.Serial()) + ", " + std::to_string(kept.serial) +
                     " accepted before";
        } else if (!serials_.Raise(programFolder_, remotePath, checked.Serial())) {
            problem = VersionFileProblem::KeptSerialNotWritten;
            detail = serials_.PathOf(programFolder_, remotePath);
        }
    }
    if (problem != VersionFileProblem::None) {
        const std::string reason(Describe(problem));
        log.Log("CUpdater refused %s: %s%s%s", remotePath.c_str(), reason.c_str(), detail.empty() ? "" : ": ",
                detail.c_str());
        Fail(shown, ErrorCodeOf(problem));
        return false;
    }
    log.Log("CUpdater accepted %s: serial %llu, expires %s", remotePath.c_str(),
            static_cast<unsigned long long>(checked.Serial()), FormatExpiry(checked.Expires()).c_str());
    version_ = std::move(checked);
    return true;
}

CUpdater::FetchPlan CUpdater::PlanFetch(const std::string& localPath, const FileRule* rule) const {
    FetchPlan plan;
    plan.folder = fs::path(localPath).parent_path().string();
    if (plan.folder.empty()) {
        plan.folder = ".";
    }
    plan.unpacked = IsUnpacked(localPath);
    plan.signedCode = rule != nullptr && (rule->code || plan.unpacked);
    if (rule != nullptr && options_.trustedKeys.empty()) {
        if (plan.signedCode) {
            plan.refused = kBadSignature;
            plan.why =
                "code or an archive, which is only installed under a signed version file, and no update "
                "key is trusted";
        }
    } else if (rule != nullptr) {
        const DigestState state = version_ ? version_->StateOf(rule->key) : DigestState::Missing;
        if (state != DigestState::Listed) {
            plan.refused = kBadDigest;
            plan.why = state == DigestState::Malformed
                           ? "its [sha256] entry is malformed (not 64 lower-case hex digits)"
                           : "no [sha256] entry in the signed version file";
            return plan;
        }
        plan.digest = version_->DigestOf(rule->key).value_or(std::string());
    }
    // Only a file with a signed digest is continued: the digest names its partial file and decides
    // whether the continued file is the published one.
    plan.partial = plan.digest.empty() ? std::string() : PartialFolder(plan.digest);
    // A plain file is written without a name and named only once whole: a new file then needs no rename,
    // and a killed update leaves nothing behind. Code and archives are still changed by name.
    plan.unnamed = !plan.unpacked && !plan.signedCode;
    return plan;
}

ProgressFn CUpdater::ProgressFor(bool quiet) {
    if (quiet) {
        return {};
    }
    return [this](std::uint64_t total, std::uint64_t received) {
        Notify([&](CUpdateObserver& o) { o.Progress(Clamp32(total), Clamp32(received)); });
    };
}

void CUpdater::SendAhead(std::string_view remotePath, const std::string& localPath, const FileRule& rule) {
    const FetchPlan plan = PlanFetch(localPath, &rule);
    const std::vector<std::string> list = servers_.Snapshot();
    // A continued download asks for a range, which the file before could still change; it goes in turn.
    std::error_code ec;
    if (runSession == nullptr || plan.refused != kNoError || list.empty() ||
        (!plan.partial.empty() && fs::exists(fs::symlink_status(plan.partial, ec)))) {
        return;
    }
    runSession->StartAhead(BuildAddress(list.front(), UpdateFolder(), remotePath), plan.folder,
                           ProgressFor(false), plan.partial, plan.unnamed);
}

bool CUpdater::Download(std::string_view remotePath, const std::string& localPath, bool quiet,
                        const FileRule* rule, const std::function<void()>& accepted) {
    const FetchPlan plan = PlanFetch(localPath, rule);
    const std::string& folder = plan.folder;
    const bool unpacked = plan.unpacked;
    const bool signedCode = plan.signedCode;
    app::CLogger& log = *logger_.load();
    // Named in the log as asked of the servers.
    const std::string remote(remotePath);
    if (plan.refused != kNoError) {
        log.Log("CUpdater refused %s: %s", remote.c_str(), plan.why);
        SetError(plan.refused);
        return false;
    }
    BodyCheck check;
    if (!plan.digest.empty()) {
        check = [&](const std::string& tempPath, const std::string& address) {
            if (FileMatchesDigest(tempPath, plan.digest)) {
                return true;
            }
            log.Log("CUpdater refused %s: its digest differs from the signed one (served by %s)",
                    remote.c_str(), address.c_str());
            return false;
        };
    }
    std::optional<CDownloadSession> ownSession;
    CDownloadSession& session = runSession != nullptr
                                    ? *runSession
                                    : ownSession.emplace(options_.stall, programFolder_ + kAuthoritiesFile);
    const std::uint64_t maxBytes = rule == nullptr ? kMaxVersionFileBytes : 0;
    RotationResult body =
        DownloadWithRotation(session, servers_, UpdateFolder(), remotePath, folder, ProgressFor(quiet), log,
                             check, plan.partial, plan.unnamed, maxBytes);
    if (!body.ok) {
        SetError(body.lastError);
        return false;
    }
    if (body.unnamed) {
        // The one file this download writes is known now: the next request may go out while it is named.
        if (accepted) {
            accepted();
        }
        if (!platform::LinkUnnamedFile(body.unnamed.get(), localPath)) {
            // The name is taken (an earlier version): named beside it first, then put in its place.
            body.tempPath = PrivateTempName(folder, "download");
            if (!platform::LinkUnnamedFile(body.unnamed.get(), body.tempPath)) {
                logger_.load()->Log("CUpdater cannot put %s in place", localPath.c_str());
                SetError(kLocalFile);
                return false;
            }
        } else {
            body.tempPath.clear();
        }
        body.unnamed.reset();
        if (body.tempPath.empty()) {
            log.Log("download file finish: %s", localPath.c_str());
            SetError(kNoError);
            return true;
        }
    }
    TempFile downloaded(body.tempPath);
    log.Log("download file finish: %s", localPath.c_str());

    if (unpacked) {
        if (!UnpackInPlace(downloaded.Path(), folder)) {
            logger_.load()->Log("CUpdater cannot extract %s", localPath.c_str());
            SetError(kExtraction);
            host_->ShowErrorMessage(kExtraction);
            return false;
        }
        logger_.load()->Log("decompression download file finish: %s", localPath.c_str());
    }

    std::error_code ec;
    // Only a file whose digest was checked may be run, and nobody but its owner may write it: not the
    // umask, not an access list the folder hands down to new files. A download is made readable by all
    // and writable by its owner (0644) already.
    if (signedCode && !platform::RestrictToOwnerWrite(downloaded.Path(), true)) {
        logger_.load()->Log("CUpdater cannot make %s writable by its owner only", localPath.c_str());
        SetError(kLocalFile);
        return false;
    }
    fs::rename(downloaded.Path(), localPath, ec);
    if (ec) {
        logger_.load()->Log("CUpdater cannot put %s in place", localPath.c_str());
        SetError(kLocalFile);
        return false;
    }
    downloaded.Release();
    SetError(kNoError);
    return true;
}

bool CUpdater::InstalledAsSigned(const std::string& key, const std::string& localPath) const {
    if (!verifyFiles_.load() || !version_) {
        return true;
    }
    const std::optional<std::string> digest = version_->DigestOf(key);
    const bool same = digest && FileMatchesDigest(localPath, *digest);
    if (!same) {
        logger_.load()->Log("CUpdater %s differs from its signed digest: fetched again", key.c_str());
    }
    return same;
}

std::string CUpdater::PartialFolder(const std::string& digest) const {
    return programFolder_ + kPartialFolder + "/" + digest + ".part";
}

bool CUpdater::UnpackInPlace(const std::string& archive, const std::string& folder) {
    // Entries go to a fresh folder first, so a broken archive changes nothing that was installed.
    static std::atomic<unsigned> counter{0};
    fs::path staging;
    std::error_code ec;
    for (int attempt = 0;; ++attempt) {
        staging = fs::path(folder) / (".unpack-" + std::to_string(platform::CurrentProcessId()) + "-" +
                                      std::to_string(counter++));
        if (fs::create_directory(staging, ec)) {
            break;
        }
        // Tries another name only if something already has this one. If nothing is there, creation
        // failed for a reason such as missing rights, which a new name would not cure. After 101
        // attempts it gives up.
        if (attempt == 100 || fs::exists(fs::symlink_status(staging, ec)) == false) {
            return false;
        }
    }
    bool ok = RarExtractor::Extract(archive, staging.string() + "/");
    if (ok) {
        ok = MoveTree(staging, folder);
    }
    // Runs on success and on failure alike: after a good move only empty folders are left,
    // otherwise the unpacked files.
    fs::remove_all(staging, ec);
    return ok;
}

bool CUpdater::RefreshSettings(const std::u16string& settings, const std::u16string& versionFile,
                               const std::string& remoteName, bool mainSettings) {
    using namespace app::ini;
    app::CIniFile a;
    a.SetFile(settings);
    app::CIniFile b;
    b.SetFile(versionFile);
    const std::u16string published = Read(b, u"version", u"ini");
    const std::u16string installed = Read(a, u"version", u"ini");

    bool usable = false;
    if (mainSettings) {
        const std::u16string lang = Read(a, kDefaultLang, kLang);
        usable = !lang.empty() && !Read(a, kLanguage, lang).empty();
    } else {
        usable = !installed.empty() && !ReadEntries(a, u"hall").empty() && !Read(a, kLobbyExe, kExe).empty();
    }
    if (usable && installed == published) {
        return true;
    }

    std::vector<std::tuple<std::u16string, std::u16string, std::u16string>> kept;
    if (usable) {
        std::vector<std::u16string> languageSections;
        if (!mainSettings) {
            for (const auto& [languageKey, languageName] : LanguageList()) {
                languageSections.push_back(languageKey);
            }
        }
        const std::u16string codes = mainSettings ? Read(a, u"game", u"code") : std::u16string();
        for (const app::KeptPart& part : app::KeptSettingsParts(mainSettings, codes, languageSections)) {
            if (!part.key.empty()) {
                // The player's language choice and the accepted agreement survive the new file.
                const std::u16string value = Read(a, part.section, part.key);
                if (!value.empty()) {
                    kept.emplace_back(part.section, part.key, value);
                }
                continue;
            }
            // The other values only where the version file lists them too.
            for (const auto& [key, value] : ReadEntries(a, part.section)) {
                if ((!part.versionKeysOnly || app::IsVersionKey(key)) &&
                    !Read(b, part.section, key).empty()) {
                    kept.emplace_back(part.section, key, value);
                }
            }
        }
    }

    // The published file and the kept values are merged beside system.ini and put in place with one
    // rename: whenever the process ends, system.ini is the old file or the new one with the player's
    // values, and [hall] never claims a version of a file that is not there.
    const std::u16string shown = Wide(remoteName);
    const std::string target = WriteTargetOf(platform::NativePath(Narrow(settings)));
    TempFile merged(PrivateTempName(fs::path(target).parent_path().string(), "settings"));
    const FileRule rule{"system.ini", false};
    if (!Download(remoteName, merged.Path(), true, &rule)) {
        ReportLastError(shown);
        return false;
    }
    app::CIniFile refreshed;
    refreshed.SetFile(Wide(merged.Path()));
    const bool stale = Read(refreshed, u"version", u"ini") != published;
    std::vector<platform::ProfileWrite> writes;
    for (auto& [section, key, value] : kept) {
        writes.push_back(platform::ProfileWrite{std::move(section), std::move(key), std::move(value)});
    }
    if (!refreshed.WriteStrings(writes)) {
        logger_.load()->Log("CUpdater cannot put %s in place", target.c_str());
        Fail(shown, kLocalFile);
        return false;
    }
    HoldPoint("settings");
    std::error_code ec;
    fs::rename(merged.Path(), target, ec);
    if (ec) {
        logger_.load()->Log("CUpdater cannot put %s in place", target.c_str());
        Fail(shown, kLocalFile);
        return false;
    }
    merged.Release();
    if (stale) {
        Fail(shown, kSettingsStale);
        return false;
    }
    return true;
}

bool CUpdater::MainRun() {
    const std::lock_guard run(runLock_);
    const RunSession session(options_.stall, programFolder_ + kAuthoritiesFile);
    Notify([](CUpdateObserver& o) { o.Started(); });
    RemoveLeftovers(programFolder_);
    bool restart = false;
    const std::optional<std::string> tempName = platform::CreateTempFile(VersionTempPrefix());
    const TempFile temp(tempName.value_or(std::string()));

    const auto steps = [&] {
        if (!tempName) {
            Fail(u"version.ini", kLocalFile);
            return;
        }
        if (!Download("version.ini", temp.Path(), true, nullptr)) {
            ReportLastError(u"version.ini");
            return;
        }
        if (!AcceptVersionFile("version.ini", temp.Path(), u"version.ini")) {
            return;
        }
        const std::u16string versionFile = Wide(temp.Path());
        const std::u16string settings = Wide(platform::NativePath(Narrow(options_.settingsPath)));
        if (version_) {
            platform::WriteWholeFile(programFolder_ + "version.ini", version_->Bytes());
        } else if (const std::optional<std::string> bytes = platform::ReadWholeFile(temp.Path())) {
            platform::WriteWholeFile(programFolder_ + "version.ini", *bytes);
        }
        app::CIniFile b;
        b.SetFile(versionFile);
        {
            std::map<std::int32_t, std::string> params;
            for (const auto& [key, value] : ReadEntries(b, app::ini::kLanguageParam)) {
                params.emplace(platform::ParseDecimal(Narrow(key)), Narrow(value));
            }
            const std::lock_guard lock(dataMutex_);
            languageParams_ = std::move(params);
        }
        if (!RefreshSettings(settings, versionFile, "system.ini", true)) {
            return;
        }

        Notify([](CUpdateObserver& o) { o.CheckDone(); });
        app::CIniFile a;
        a.SetFile(settings);
        {
            Entries languages = ReadEntries(a, app::ini::kLanguage);
            const std::lock_guard lock(dataMutex_);
            languageList_ = std::move(languages);
        }
        // The replacement goes under the one name the restart program puts in place of the program
        // file, spelt as the file is (a lower-cased name would never be found on this file system);
        // the pair in system.ini says so for anyone who reads it.
        const std::string& program = programKey_;
        HallRecorder hall(a);
        fs::path madeFolder;
        const std::string replacement = ReplacementName(options_.programName);
        const std::u16string programWide = Wide(options_.programName);
        const std::u16string replacementWide = Wide(replacement);
        std::vector<platform::ProfileWrite> pair;
        if (Read(a, u"liveUpdate", u"source") != programWide) {
            pair.push_back(platform::ProfileWrite{u"liveUpdate", u"source", programWide});
        }
        if (Read(a, u"liveUpdate", u"destination") != replacementWide) {
            pair.push_back(platform::ProfileWrite{u"liveUpdate", u"destination", replacementWide});
        }
        a.WriteStrings(pair);

        HallWalk walk(ReadEntries(b, u"hall"), programFolder_, hall, [&](const HallEntry& entry) {
            // A replacement still waiting under its name means the restart that puts it in place never
            // came: the record is the new version's, the program in place is not.
            if (LowerAscii(entry.name) == program) {
                const std::optional<std::string> waiting = platform::PathBelow(programFolder_, replacement);
                if (waiting && Exists(*waiting)) {
                    return false;
                }
            }
            return InstalledAsSigned(entry.name, *entry.keyPath);
        });
        // The program cannot overwrite itself: its replacement goes under the name the restart program
        // puts in place.
        const auto placeOf = [&](const HallEntry& entry) -> std::optional<std::string> {
            if (LowerAscii(entry.name) != program) {
                return entry.keyPath;
            }
            return entry.keyPath ? platform::PathBelow(programFolder_, replacement) : std::nullopt;
        };
        const auto ruleOf = [&](const HallEntry& entry) {
            return FileRule{entry.name, LowerAscii(entry.name) == program || IsCode(entry.name, program)};
        };
        for (std::size_t i = walk.Next(); i < walk.Size(); i = walk.Next()) {
            const HallEntry& entry = walk[i];
            const std::u16string& file = entry.file;
            const std::string& name = entry.name;
            const bool isProgram = LowerAscii(name) == program;
            Notify([&](CUpdateObserver& o) { o.FileStarted(file); });
            const std::optional<std::string> local = placeOf(entry);
            if (!local) {
                logger_.load()->Log("CUpdater refused %s: outside the program folder", name.c_str());
                Fail(file, kPathOutsideFolder);
                break;
            }
            MakeFolderOnce(fs::path(*local).parent_path(), madeFolder);
            const FileRule rule = ruleOf(entry);
            const auto sendNext = [&] {
                const std::optional<std::size_t> next = walk.LookAhead(*local);
                if (const std::optional<std::string> nextLocal = next ? placeOf(walk[*next]) : std::nullopt) {
                    SendAhead(walk[*next].name, *nextLocal, ruleOf(walk[*next]));
                }
            };
            if (!Download(name, *local, false, &rule, sendNext)) {
                ReportLastError(file);
                break;
            }
            if (isProgram) {
                restart = true;
                {
                    const std::lock_guard lock(dataMutex_);
                    replacedProgramDigest_ = version_ ? version_->DigestOf(name).value_or(std::string()) : "";
                }
                host_->ProgramFileReplaced(*local);
            }
            hall.Add(file, entry.version);
            if (!(isProgram ? hall.Flush() : hall.FlushIfDue())) {
                Fail(file, kVersionNotRecorded);
                break;
            }
            Notify([](CUpdateObserver& o) { o.FileFinished(); });
            HoldPoint("file-finished");
        }
        if (!hall.Flush() && LastError() == kNoError) {
            Fail(hall.LastFile(), kVersionNotRecorded);
        }
        if (!restart) {
            FlashStep(versionFile);
        }
    };
    steps();

    const std::int32_t code = LastError();
    if (code == kNoError) {
        RemovePartials(programFolder_);
    }
    Notify([&](CUpdateObserver& o) { o.Finished(restart, code); });
    return code == kNoError;
}

void CUpdater::FlashStep(const std::u16string& versionFile) {
    app::CIniFile b;
    b.SetFile(versionFile);
    // "file:number"; without ":" there is no file, and the whole value is the number.
    const std::u16string ocx = Read(b, u"Flash", u"ocx");
    const std::size_t colon = ocx.find(u':');
    const std::u16string file =
        colon == std::u16string::npos ? std::u16string() : platform::TrimBlanks(ocx.substr(0, colon));
    const std::int32_t required = DecimalValue(colon == std::u16string::npos ? ocx : ocx.substr(colon + 1));
    const std::string name = Narrow(file);
    const std::optional<std::string> local =
        name.empty() ? std::nullopt : platform::PathBelow(programFolder_, name);
    // A copy left by an earlier update goes, whether or not an install follows.
    if (local && IsRegularFile(*local)) {
        platform::RemoveFile(*local);
    }
    if (file.empty() || host_->InstalledFlashVersion() >= required) {
        return;
    }
    Notify([&](CUpdateObserver& o) { o.FileStarted(file); });
    if (!local) {
        logger_.load()->Log("CUpdater refused the Flash control %s: outside the program folder",
                            name.c_str());
        Fail(file, kPathOutsideFolder);
        return;
    }
    const FileRule rule{name, true};
    if (!Download(name, *local, false, &rule)) {
        ReportLastError(file);
        return;
    }
    host_->InstallFlashControl(*local);
    Notify([](CUpdateObserver& o) { o.FileFinished(); });
}

bool CUpdater::SubLobbyRun(const std::string& subFolder) {
    const std::lock_guard run(runLock_);
    const RunSession session(options_.stall, programFolder_ + kAuthoritiesFile);
    app::CreateDirectoryPath(Wide(programFolder_ + subFolder));
    Notify([](CUpdateObserver& o) { o.Started(); });
    RemoveLeftovers(programFolder_);
    const std::optional<std::string> tempName = platform::CreateTempFile(VersionTempPrefix());
    const TempFile temp(tempName.value_or(std::string()));

    const auto steps = [&] {
        Notify([](CUpdateObserver& o) { o.Started(); });
        const std::string remoteVersion = subFolder + "\\version.ini";
        const std::u16string remoteVersionWide = Wide(remoteVersion);
        if (!tempName) {
            Fail(remoteVersionWide, kLocalFile);
            return;
        }
        if (!Download(remoteVersion, temp.Path(), true, nullptr)) {
            ReportLastError(remoteVersionWide);
            return;
        }
        if (!AcceptVersionFile(remoteVersion, temp.Path(), remoteVersionWide)) {
            return;
        }
        const std::optional<std::string> subPath = platform::PathBelow(programFolder_, subFolder);
        if (!subPath) {
            Fail(Wide(subFolder), kNoSubLobbyFolder);
            return;
        }
        const std::string& subBase = *subPath;
        const std::u16string settings = Wide(subBase + "/system.ini");
        const std::u16string versionFile = Wide(temp.Path());
        if (!RefreshSettings(settings, versionFile, subFolder + "\\system.ini", false)) {
            return;
        }
        app::CIniFile a;
        a.SetFile(settings);
        app::CIniFile b;
        b.SetFile(versionFile);
        Entries entries = ReadEntries(b, u"hall");
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        const std::string lobbyProgram =
            LowerAscii(SameSeparators(Narrow(Read(a, app::ini::kLobbyExe, app::ini::kExe))));
        HallRecorder hall(a);
        fs::path madeFolder;
        HallWalk walk(entries, subBase, hall, [this](const HallEntry& entry) {
            return InstalledAsSigned(entry.name, *entry.keyPath);
        });
        const auto remoteOf = [&](const HallEntry& entry) {
            return std::string(subFolder).append("\\").append(entry.name);
        };
        const auto ruleOf = [&](const HallEntry& entry) {
            return FileRule{entry.name, LowerAscii(SameSeparators(entry.name)) == lobbyProgram ||
                                            IsCode(entry.name, programKey_)};
        };
        for (std::size_t i = walk.Next(); i < walk.Size(); i = walk.Next()) {
            const HallEntry& entry = walk[i];
            const std::string remote = remoteOf(entry);
            const std::u16string shown = Wide(remote);
            const std::optional<std::string>& local = entry.keyPath;
            Notify([&](CUpdateObserver& o) { o.FileStarted(shown); });
            if (!local) {
                logger_.load()->Log("CUpdater refused %s: outside the sub-lobby folder", remote.c_str());
                Fail(shown, kPathOutsideFolder);
                break;
            }
            MakeFolderOnce(fs::path(*local).parent_path(), madeFolder);
            const FileRule rule = ruleOf(entry);
            const auto sendNext = [&] {
                const std::optional<std::size_t> next = walk.LookAhead(*local);
                if (next && walk[*next].keyPath) {
                    SendAhead(remoteOf(walk[*next]), *walk[*next].keyPath, ruleOf(walk[*next]));
                }
            };
            if (!Download(remote, *local, false, &rule, sendNext)) {
                ReportLastError(shown);
                break;
            }
            hall.Add(entry.file, entry.version);
            if (!hall.FlushIfDue()) {
                Fail(shown, kVersionNotRecorded);
                break;
            }
            Notify([](CUpdateObserver& o) { o.FileFinished(); });
            HoldPoint("file-finished");
        }
        if (!hall.Flush() && LastError() == kNoError) {
            Fail(Wide(subFolder + "\\" + Narrow(hall.LastFile())), kVersionNotRecorded);
        }
    };
    steps();

    const std::int32_t code = LastError();
    if (code == kNoError) {
        RemovePartials(programFolder_);
    }
    Notify([&](CUpdateObserver& o) { o.Finished(false, code); });
    return code == kNoError;
}

} // namespace update
