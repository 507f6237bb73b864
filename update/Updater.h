#pragma once
// The live updater: keeps the client's files, and those of a sub-lobby folder, in step with what the
// update servers publish. One object lives for the whole run; each update runs on a worker thread of its
// own, one at a time, and reports through the registered observer.

#include "app/Logger.h"
#include "app/RunningCopies.h"
#include "update/Download.h"
#include "update/KeptSerials.h"
#include "update/Signature.h"
#include "update/SignedVersionFile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace app {
class CIniFile;
class CSharedMemMap;
} // namespace app

namespace update {

// The receiver of the updater's seven notifications, in this order. They are called on the updater's
// worker thread, while the worker waits; a window that shows them hands each call to its own thread
// (blocking, so the data may live on the worker's stack) and must stay registered until that is done.
class CUpdateObserver {
public:
    virtual ~CUpdateObserver() = default;
    virtual void Started() = 0;
    virtual void CheckDone() = 0;
    virtual void FileStarted(std::u16string_view file) = 0;
    virtual void Progress(std::uint32_t total, std::uint32_t received) = 0;
    virtual void Error(std::u16string_view file, std::int32_t code) = 0;
    virtual void FileFinished() = 0;
    virtual void Finished(bool restartNeeded, std::int32_t lastError) = 0;
};

// Stands in while no window has registered: every notification is dropped.
class CNullUpdateObserver final : public CUpdateObserver {
public:
    void Started() override {}
    void CheckDone() override {}
    void FileStarted(std::u16string_view) override {}
    void Progress(std::uint32_t, std::uint32_t) override {}
    void Error(std::u16string_view, std::int32_t) override {}
    void FileFinished() override {}
    void Finished(bool, std::int32_t) override {}
};

// What the updater needs from the rest of the program, called on the worker thread. The defaults are
// the program's own: no message box of its own (the failure is logged and reported as the update's
// error), the installed Flash player's version and the install through `pluvane`.
class CUpdateHost {
public:
    virtual ~CUpdateHost() = default;
    // Shows the text of `code` in a plain message box and returns when it is closed.
    virtual void ShowErrorMessage(std::int32_t code);
    // The installed Flash player's version number (major version times 10000), 0 when there is none.
    virtual std::int32_t InstalledFlashVersion();
    // Installs and registers the downloaded, digest-checked control file and returns when done.
    virtual void InstallFlashControl(std::string_view controlPath);
    // The client's own program file has been downloaded to `downloadedPath` (its replacement under the
    // restart name); the default does nothing more.
    virtual void ProgramFileReplaced(std::string_view downloadedPath);
};

struct UpdaterOptions {
    // Full path of system.ini in the program folder; the program folder is its folder.
    std::u16string settingsPath;
    // The running program's file name; empty for the real one (tools and tests name the client's).
    std::string programName;
    // The keys whose signatures are accepted on version files. With none, data files are taken as
    // served and no code file or archive is installed.
    std::vector<PublicKey> trustedKeys = DefaultTrustedKeys().keys;
    // Where the highest accepted serials are kept (empty: the player's state folder).
    std::string stateFolder;
    // The program file whose running copies share a count (empty: the running program).
    std::string runningCopiesIdentity;
    // When a download counts as stalled (tests shorten it).
    StallRule stall;
    CUpdateHost* host = nullptr;    // the default host when null
    app::CLogger* logger = nullptr; // no log when null
};

class CUpdater {
public:
    explicit CUpdater(UpdaterOptions options);
    // Waits for a running update to end.
    ~CUpdater();
    CUpdater(const CUpdater&) = delete;
    CUpdater& operator=(const CUpdater&) = delete;

    // The trace log sink from now on; null: no log. Updates already running may still write to the
    // previous one, which must outlive them.
    void SetLogger(app::CLogger* logger) { logger_.store(logger != nullptr ? logger : &nullLogger_); }

    void ClearServers() { servers_.Clear(); }
    void AddServer(std::string_view server) { servers_.Add(server); }
    std::size_t ServerCount() const { return servers_.Count(); }
    std::vector<std::string> Servers() const { return servers_.Snapshot(); }

    // Registers the receiver of notifications; nullptr puts the built-in one back. Returns only once no
    // notification into the previous receiver runs on another thread; may be called from a notification.
    void SetObserver(CUpdateObserver* observer);

    // False with the last error U123 without servers, U101 when system.ini cannot be read; otherwise
    // starts the main update and returns true.
    bool StartMainUpdate();
    // 0 when the update of sub-lobby `kind` was started; else U123, U101 or 271 (no usable folder).
    // Writes "updatedir" into `lcBlock` when one is given.
    std::int32_t StartSubLobbyUpdate(int kind, app::CSharedMemMap* lcBlock);
    // Blocks until every started update has ended; whether the last one ended without error.
    bool WaitForUpdates();

    // From now on every update also checks each installed file that is up to date by its recorded
    // version against its signed digest, and fetches it again when it differs (a repair).
    void VerifyInstalledFiles(bool on) { verifyFiles_.store(on); }

    std::int32_t LastError() const { return lastError_.load(); }
    // The language code for web addresses from the version file; empty when the number is unknown.
    std::string LanguageParameter(std::int32_t number) const;
    std::vector<std::pair<std::u16string, std::u16string>> LanguageList() const;

    // Downloads `remotePath` from the servers to `localPath` (a program path below the program folder),
    // putting the file in place only when it arrived whole and, with a trusted key, has the digest the
    // last accepted version file lists for `remotePath`; a ".rar" file is unpacked next to it.
    bool DownloadFile(std::string_view remotePath, std::string_view localPath, bool quiet);

    // The digest of the client's own program file the last main update put under its replacement name;
    // empty when it replaced none.
    std::string ReplacedProgramDigest() const;

private:
    // What a fetched file must be: its key in the version file's [sha256], and whether it is code
    // (run, loaded or registered; an archive counts as code by its name).
    struct FileRule {
        std::string key;
        bool code = false;
    };
    // How a file is fetched to `localPath` under `rule`, or why it is refused before any request.
    struct FetchPlan {
        std::string folder;  // where its body is written
        std::string digest;  // the signed one; empty without a trusted key (or for the version file)
        std::string partial; // its partial file, when it may be continued
        bool unpacked = false;
        bool signedCode = false;
        bool unnamed = false; // written without a name first
        std::int32_t refused = 0;
        const char* why = "";
    };
    FetchPlan PlanFetch(const std::string& localPath, const FileRule* rule) const;
    ProgressFn ProgressFor(bool quiet);
    // Without a rule, the version file itself: taken as it arrives (up to kMaxVersionFileBytes), checked
    // by AcceptVersionFile.
    // `accepted` is called once the body is whole and checked and it is a plain file, before it is named.
    bool Download(std::string_view remotePath, const std::string& localPath, bool quiet, const FileRule* rule,
                  const std::function<void()>& accepted = {});
    // Sends the request of the download of `remotePath` to `localPath` ahead, while the file before it is
    // put in place; the Download of the same takes its answer.
    void SendAhead(std::string_view remotePath, const std::string& localPath, const FileRule& rule);
    // Whether the version file just downloaded to `path` from `remotePath` may be used: signature,
    // serial against the kept one, expiry. On refusal the error is set and reported on `shown`.
    bool AcceptVersionFile(const std::string& remotePath, const std::string& path, std::u16string_view shown);
    bool UnpackInPlace(const std::string& archive, const std::string& folder);
    // The partial file of the download whose signed digest is `digest`.
    std::string PartialFolder(const std::string& digest) const;
    // Whether an installed file that the version file lists as up to date may stay: always, unless
    // installed files are verified, in which case its digest must be the signed one.
    bool InstalledAsSigned(const std::string& key, const std::string& localPath) const;
    bool MainRun();
    bool SubLobbyRun(const std::string& subFolder);
    void FlashStep(const std::u16string& versionFile);
    bool RefreshSettings(const std::u16string& settings, const std::u16string& versionFile,
                         const std::string& remoteName, bool mainSettings);
    void Launch(std::function<bool()> run);
    // kNoError with `settings` opened on system.ini and its update folder read; else the error, also set
    // as the last one: no servers, or system.ini unreadable.
    std::int32_t CheckCanStart(app::CIniFile& settings, std::u16string& updateFolder);
    void SetError(std::int32_t code) { lastError_.store(code); }
    std::string UpdateFolder() const;

    // Notifications, each delivered under the observer lock.
    template <typename Call> void Notify(Call&& call);
    // The observer hears of the last error, on `file`.
    void ReportLastError(std::u16string_view file);
    // `code` becomes the last error, and the observer hears of it on `file`.
    void Fail(std::u16string_view file, std::int32_t code);

    UpdaterOptions options_;
    std::string programFolder_; // file-system path with a trailing "/"
    std::string programKey_;    // the program's file name in lower case, to match names from servers
    CUpdateHost defaultHost_;
    CUpdateHost* host_;
    app::CNullLogger nullLogger_;
    std::atomic<app::CLogger*> logger_;
    app::CRunningCopies runningCopies_;
    KeptSerials serials_;
    bool trustVariableMalformed_ = false;
    // The version file of the running update once accepted (only with a trusted key); runs never overlap.
    std::optional<SignedVersionFile> version_;

    CServerList servers_;
    std::atomic<std::int32_t> lastError_{0};
    std::atomic<bool> verifyFiles_{false};

    mutable std::mutex dataMutex_;
    std::string updateFolder_;
    std::vector<std::pair<std::u16string, std::u16string>> languageList_;
    std::map<std::int32_t, std::string> languageParams_;
    std::string replacedProgramDigest_;

    // Recursive: an observer may register another one (or none) from inside a notification.
    std::recursive_mutex observerMutex_;
    CNullUpdateObserver nullObserver_;
    CUpdateObserver* observer_ = &nullObserver_;

    std::mutex runLock_; // held by a worker for its whole run
    std::mutex workersMutex_;
    std::vector<std::thread> workers_;
    std::atomic<bool> lastRunOk_{true};
};

} // namespace update
