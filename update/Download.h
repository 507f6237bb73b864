#pragma once
// HTTP downloads from the update servers on libcurl: one GET per attempt, the servers tried in list
// order, and the answer's failures turned into the update's error codes. The downloads of one update
// run share one session, so each server's connection carries every file of the run, and a file's
// request can go out while the file before it is still being put in place.

#include "app/Logger.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// The base addresses of the update servers; safe to change from one thread while a worker downloads.
class CServerList {
public:
    void Clear();
    // An empty text is ignored.
    void Add(std::string_view server);
    std::size_t Count() const;
    std::vector<std::string> Snapshot() const;
    // The server that served a download goes first, the others keep their order.
    void MoveToFront(const std::string& server);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> servers_;
};

// server + "/" + update folder + "/" + remote path, with every "\\" of the folder and path turned into
// "/", no doubled "/" where the folder is empty or a part already ends with one, and the path's bytes
// outside the unreserved set and "/" percent-encoded (so a file name never turns into a query).
std::string BuildAddress(std::string_view server, std::string_view updateFolder, std::string_view remotePath);

// The installation's own certificate authorities for https update servers, trusted besides the system's:
// this file in the program folder (the folder of system.ini), when it is there.
inline constexpr const char* kAuthoritiesFile = "update-ca.pem";

// A transfer that moves fewer than `bytesPerSecond` bytes a second for `seconds` seconds in a row has
// stalled: it ends as a transfer error, and the next server is tried.
struct StallRule {
    long bytesPerSecond = 1024;
    long seconds = 60;
};

// Total and received bytes after each chunk of the body.
using ProgressFn = std::function<void(std::uint64_t total, std::uint64_t received)>;

// The connections of one update run: a server's connection stays open from one download to the next
// (keep-alive, and for https the TLS session) instead of a new one per file. Not for two threads at once.
class CDownloadSession {
public:
    // `extraAuthorities`: a PEM file of certificate authorities trusted for https besides the system's
    // (none when empty or missing).
    explicit CDownloadSession(StallRule stall = {}, std::string extraAuthorities = {});
    ~CDownloadSession();
    CDownloadSession(const CDownloadSession&) = delete;
    CDownloadSession& operator=(const CDownloadSession&) = delete;

    // Sends the request of a download now, while the file before it is still being put in place; the
    // FetchToFile asked for the same takes its answer. Any other FetchToFile, and the end of the
    // session, drop it (its connection is then closed).
    void StartAhead(const std::string& url, const std::string& folder, ProgressFn progress,
                    const std::string& partialPath, bool unnamedFile);

    struct Impl;
    Impl& Handle() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

enum class FetchOutcome {
    Done,
    BadAddress,     // not an http or https address, or one that cannot be split: next server
    RequestFailed,  // the request could not be set up: stop
    SendFailed,     // no answer at all (no connection, nothing received): stop
    HttpStatus,     // the status is not 2xx: next server
    NoLength,       // Content-Length missing or 0: next server
    LocalFile,      // the local file cannot be created or written: stop
    TransferFailed, // the body broke off or arrived damaged: next server
    RangeRefused,   // the answer to a continued download did not fit the part already here (416, another
                    // range or length): the part is dropped and the file asked for whole
};

struct FetchResult {
    FetchOutcome outcome = FetchOutcome::RequestFailed;
    long status = 0;
    // The file the body went to (a new file in the target's folder, or the partial file), empty when
    // none was created.
    std::string tempPath;
    bool resumed = false; // the body continued a partial file
    // When the body went to a file without a name (tempPath then reads it): that file, open until it is
    // named or dropped; it cannot be left behind by a process that ends before.
    std::shared_ptr<std::FILE> unnamed;
};

// The most a version file and its signature may be: files that are read whole, so that a server or a
// man in the middle cannot make the client fill its disk and its memory with them. A version file of
// this size lists some 200,000 files; a signature is 64 bytes, and one a little longer is still taken in
// to be refused as not a signature.
inline constexpr std::uint64_t kMaxVersionFileBytes = std::uint64_t{32} << 20;
inline constexpr std::uint64_t kMaxSignatureBytes = 1024;

// Chunks handed to the file and to progress are at most this long.
inline constexpr std::size_t kChunkBytes = 102400;

// One GET of `url`. The body goes to a new temporary file in `folder` (a file-system path), created
// only once the status and length have been accepted; the caller moves or removes it.
// A file at least this long is downloaded into its partial file (see FetchToFile), so that a download
// cut off by a lost connection, a killed process or a full disk continues where it stopped.
inline constexpr std::uint64_t kResumeBytes = 1U << 20;

// With `partialPath`: when that file is there, only the rest is asked for (a range request) and appended
// to it; a server that ignores the range sends the whole file, which replaces it; a file of kResumeBytes
// or more goes into it instead of a temporary file, and it stays when the body breaks off. It is
// dropped when the answer does not fit it and when the local file cannot be written.
// With `unnamedFile`, the body goes to a file without a name in `folder` where the file system has them.
// With `maxBytes`, an answer announcing a longer body is refused before a byte of it is kept (a transfer
// error); 0 takes any length.
FetchResult FetchToFile(CDownloadSession& session, const std::string& url, const std::string& folder,
                        const ProgressFn& progress, const std::string& partialPath = {},
                        bool unnamedFile = false, std::uint64_t maxBytes = 0);

// The error code an outcome leaves as the last error (0 for Done).
std::int32_t ErrorCodeFor(const FetchResult& result);
// Whether the rotation goes on with the next server after this outcome.
bool TriesNextServer(FetchOutcome outcome);

struct RotationResult {
    bool ok = false;
    std::int32_t lastError = 0;
    std::string tempPath;               // on success: the downloaded body
    std::shared_ptr<std::FILE> unnamed; // on success, when the body is in a file without a name
};

// Judges a body that arrived whole (its temporary file, and the address it came from); false refuses it:
// the file is deleted and the next server is tried, with the last error U110.
using BodyCheck = std::function<bool(const std::string& tempPath, const std::string& address)>;

// Tries the servers in order until one delivers `remotePath` into a temporary file in `folder` that
// `check` (when given) accepts; on success that server is moved to the front. Logs every attempt.
RotationResult DownloadWithRotation(CDownloadSession& session, CServerList& servers,
                                    std::string_view updateFolder, std::string_view remotePath,
                                    const std::string& folder, const ProgressFn& progress,
                                    app::CLogger& logger, const BodyCheck& check = {},
                                    const std::string& partialPath = {}, bool unnamedFile = false,
                                    std::uint64_t maxBytes = 0);

} // namespace update
