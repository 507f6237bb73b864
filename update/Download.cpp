#include "update/Download.h"

#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "update/Leftovers.h"
#include "update/UpdateErrors.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <curl/curl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

namespace update {

namespace {

// Has to run before the other libcurl calls, because curl_easy_init would otherwise do the global
// set-up itself, on whichever thread came first. Threads that arrive during the first call wait in
// call_once until it has finished.
void InitCurlOnce() {
    // curl_global_init is not thread-safe itself; the first download does it for the process.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
// The result of fclose is lost here, so this deleter only serves paths where the file is given up
// anyway. FetchToFile closes the file by hand to see a failed final flush.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Explicit ranges keep the answer independent of the locale, so bytes from 0x80 up are always
// encoded. The slash is let through because it separates folders.
bool IsUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

// Expects a raw path: a "%" in it becomes "%25", so text that is already encoded would be encoded
// twice. For example "a\\b c" gives "a/b%20c", the blank 0x20 being split into the digits 2 and 0.
std::string EncodePath(std::string_view path) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char raw : path) {
        // The cast to unsigned matters for the shift below: a negative char would give an index
        // outside kDigits.
        const auto c = static_cast<unsigned char>(raw == '\\' ? '/' : raw);
        if (IsUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 0x0F]);
        }
    }
    return out;
}

void AppendPart(std::string& address, std::string_view part) {
    if (part.empty()) {
        return;
    }
    const bool endsWithSlash = !address.empty() && address.back() == '/';
    const bool startsWithSlash = part.front() == '/';
    if (endsWithSlash && startsWithSlash) {
        part.remove_prefix(1);
    } else if (!endsWithSlash && !startsWithSlash) {
        address.push_back('/');
    }
    address.append(part);
}

// True when the address parses and names http or https with a host.
bool IsHttpAddress(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    // With flags 0 libcurl does not guess a scheme, so "host/file" without one fails here.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        return false;
    }
    // The text is copied first because the string from curl_url_get belongs to the caller and is
    // freed on the next line.
    const std::string text(scheme);
    curl_free(scheme);
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        return false;
    }
    const bool hasHost = host[0] != '\0';
    curl_free(host);
    return hasHost && (text == "http" || text == "https");
}

// Whether the folder of the partial file `partialPath` is the user's own (0700, not a link), so that
// nobody else can have put a file where a download continues; made when missing and `create` is set.
bool PartialFolderFit(const std::string& partialPath, bool create) {
    const std::string folder = std::filesystem::path(partialPath).parent_path().string();
    if (create) {
        platform::CreatePrivateFolder(folder);
    }
    std::error_code ec;
    return std::filesystem::symlink_status(folder, ec).type() == std::filesystem::file_type::directory &&
           platform::IsOwnedByCurrentUser(folder) && platform::PermissionBits(folder).value_or(0777) == 0700;
}

struct Transfer {
    CURL* curl = nullptr;
    std::string folder;
    ProgressFn progress;
    std::unique_ptr<std::FILE, FileCloser> file;
    std::string tempPath;
    std::uint64_t total = 0;
    std::uint64_t received = 0;
    bool checked = false;
    std::optional<FetchOutcome> refused; // why the body was refused
    long status = 0;
    std::string partialPath;
    std::uint64_t resumeFrom = 0; // the bytes of the partial file asked to be continued
    std::string contentRange;     // of the answer, as sent
    bool intoPartial = false;
    bool unnamedWanted = false;
    bool unnamed = false; // `file` has no name; tempPath reads it
    std::uint64_t maxBytes = 0;
    // A request sent ahead is answered while the file before it is still being put in place: until its
    // answer is taken, what arrives is only kept, so that its file and progress come after that file's.
    bool taken = true;
    std::string early;
    // A file without a name made for the body before the answer is in, so that making it does not hold
    // up the next request; it vanishes unused when the body goes elsewhere or is refused.
    std::unique_ptr<std::FILE, FileCloser> spare;

    // Status and length are judged before a byte of the body is kept.
    std::optional<FetchOutcome> CheckHead() {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 416 && resumeFrom > 0) {
            return FetchOutcome::RangeRefused;
        }
        if (status / 100 != 2) {
            return FetchOutcome::HttpStatus;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length <= 0) {
            return FetchOutcome::NoLength;
        }
        total = static_cast<std::uint64_t>(length);
        if (maxBytes > 0 && total > maxBytes) {
            return FetchOutcome::TransferFailed;
        }
        if (status == 206) {
            // Only the rest of the part already here is taken: "bytes FROM-(TOTAL-1)/TOTAL".
            unsigned long long first = 0;
            unsigned long long last = 0;
            unsigned long long whole = 0;
            char tail = 0;
            const bool fits = resumeFrom > 0 &&
                              std::sscanf(contentRange.c_str(), "bytes %llu-%llu/%llu%c", &first, &last,
                                          &whole, &tail) == 3 &&
                              first == resumeFrom && last + 1 == whole && whole - first == total;
            if (!fits) {
                return FetchOutcome::RangeRefused;
            }
            received = resumeFrom;
            total = whole;
            intoPartial = true;
        } else {
            // The whole file: into the partial file when one is kept for it or it is long enough.
            resumeFrom = 0;
            intoPartial =
                !partialPath.empty() && (std::filesystem::exists(partialPath) || total >= kResumeBytes);
        }
        return std::nullopt;
    }

    bool OpenPartial() {
        if (!PartialFolderFit(partialPath, true)) {
            intoPartial = false;
            return OpenFile();
        }
        if (std::FILE* f = std::fopen(partialPath.c_str(), received > 0 ? "ab" : "wb")) {
            file.reset(f);
            tempPath = partialPath;
            return true;
        }
        return false;
    }

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
        const std::string_view line(data, size * count);
        constexpr std::string_view kName = "content-range:";
        if (line.size() > kName.size()) {
            std::string name(line.substr(0, kName.size()));
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (name == kName) {
                std::string_view value = line.substr(kName.size());
                while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) {
                    value.remove_suffix(1);
                }
                static_cast<Transfer*>(self)->contentRange = platform::TrimBlanks(value);
            }
        }
        return size * count;
    }

    bool OpenFile() {
        if (unnamedWanted) {
            if (std::FILE* f = spare ? spare.release() : platform::CreateUnnamedFile(folder, 0644)) {
                file.reset(f);
                tempPath = platform::OpenFilePath(f);
                unnamed = true;
                return true;
            }
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = PrivateTempName(folder, "download");
            // Never write into a file that someone else put there under the same name; readable by all
            // and writable by its owner, as an installed data file is.
            if (std::FILE* f = platform::CreateNewFile(name, 0644)) {
                file.reset(f);
                tempPath = name;
                return true;
            }
            std::error_code ec;
            if (!std::filesystem::exists(std::filesystem::symlink_status(name, ec))) {
                return false;
            }
        }
        return false;
    }

    std::size_t Write(const char* data, std::size_t size) {
        if (!checked) {
            checked = true;
            refused = CheckHead();
            if (!refused && !(intoPartial ? OpenPartial() : OpenFile())) {
                refused = FetchOutcome::LocalFile;
            }
        }
        if (refused) {
            return 0; // ends the transfer
        }
        if (std::fwrite(data, 1, size, file.get()) != size) {
            refused = FetchOutcome::LocalFile;
            return 0;
        }
        received += size;
        if (progress) {
            progress(total, received);
        }
        return size;
    }

    static std::size_t OnData(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        if (!transfer->taken) {
            transfer->early.append(data, size * count);
            return size * count;
        }
        return transfer->Write(data, size * count);
    }

    void MakeSpareFile() {
        if (unnamedWanted && !checked && !spare) {
            spare.reset(platform::CreateUnnamedFile(folder, 0644));
        }
    }

    // From now on the body goes to its file and to `progressFn`, starting with what arrived before.
    void Take(ProgressFn progressFn) {
        progress = std::move(progressFn);
        taken = true;
        const std::string kept = std::exchange(early, std::string());
        if (!kept.empty()) {
            Write(kept.data(), kept.size());
        }
    }
};

// What a download is asked for with; an answer sent ahead is taken only by a download asked for the same.
struct FetchKey {
    std::string url;
    std::string folder;
    std::string partialPath;
    bool unnamedFile = false;
    std::uint64_t maxBytes = 0;
    bool operator==(const FetchKey&) const = default;
};

} // namespace

struct CDownloadSession::Impl {
    StallRule stall;
    std::string authorities;
    // Holds the open connections and TLS sessions from one transfer to the next.
    std::unique_ptr<CURLM, MultiDeleter> multi;
    // Reset before every transfer.
    std::unique_ptr<CURL, CurlDeleter> curl;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // The transfer on `curl`, from its request until its answer is in.
    std::unique_ptr<Transfer> running;
    std::optional<FetchKey> ahead; // while `running` was sent ahead and its answer is not taken yet

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { Drop(); }

    // Takes the transfer off the handle; one still under way ends there, and its connection is closed.
    void Drop() {
        if (running) {
            curl_multi_remove_handle(multi.get(), curl.get());
            running.reset();
        }
        ahead.reset();
    }
};

namespace {

// Sets up the transfer of `key` and sends its request as far as the connection goes without waiting;
// nullopt once it is under way, else why it could not start.
std::optional<FetchOutcome> Begin(CDownloadSession::Impl& handle, const FetchKey& key, ProgressFn progress,
                                  bool taken) {
    handle.Drop();
    if (!IsHttpAddress(key.url)) {
        return FetchOutcome::BadAddress;
    }
    if (!handle.multi || !handle.curl || !handle.headers) {
        return FetchOutcome::RequestFailed;
    }
    CURL* h = handle.curl.get();
    curl_easy_reset(h);
    auto transfer = std::make_unique<Transfer>();
    transfer->curl = h;
    transfer->folder = key.folder;
    transfer->progress = std::move(progress);
    transfer->partialPath = key.partialPath;
    transfer->unnamedWanted = key.unnamedFile;
    transfer->maxBytes = key.maxBytes;
    transfer->taken = taken;
    std::string range;
    if (!key.partialPath.empty() && PartialFolderFit(key.partialPath, false)) {
        std::error_code ec;
        const std::uintmax_t have = std::filesystem::file_size(key.partialPath, ec);
        if (!ec && have > 0) {
            transfer->resumeFrom = have;
            range = std::to_string(have) + "-";
        }
    }

    bool set = curl_easy_setopt(h, CURLOPT_URL, key.url.c_str()) == CURLE_OK;
    set = set && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    set = set && curl_easy_setopt(h, CURLOPT_USERAGENT, "Lobby") == CURLE_OK;
    // A direct connection, whatever the environment's proxy variables say.
    set = set && curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK;
    set = set && curl_easy_setopt(h, CURLOPT_HTTPHEADER, handle.headers.get()) == CURLE_OK;
    // A redirect could lead anywhere; the servers are named by the operator, so their answer counts.
    set = set && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    set = set && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    set = set && curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkBytes)) == CURLE_OK;
    // A server that stops sending, or trickles, would otherwise hold the update (and its lock) for ever.
    set = set && curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, handle.stall.bytesPerSecond) == CURLE_OK;
    set = set && curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, handle.stall.seconds) == CURLE_OK;
    set = set && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::OnData) == CURLE_OK;
    set = set && curl_easy_setopt(h, CURLOPT_WRITEDATA, transfer.get()) == CURLE_OK;
    set = set && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader) == CURLE_OK;
    if (!handle.authorities.empty()) {
        // In place of the system's bundle file; the system's certificate folder (CAPATH) stays trusted.
        set = set && curl_easy_setopt(h, CURLOPT_CAINFO, handle.authorities.c_str()) == CURLE_OK;
    }
    set = set && curl_easy_setopt(h, CURLOPT_HEADERDATA, transfer.get()) == CURLE_OK;
    if (!range.empty()) {
        set = set && curl_easy_setopt(h, CURLOPT_RANGE, range.c_str()) == CURLE_OK;
    }
    if (!set || curl_multi_add_handle(handle.multi.get(), h) != CURLM_OK) {
        return FetchOutcome::RequestFailed;
    }
    handle.running = std::move(transfer);
    int active = 0;
    curl_multi_perform(handle.multi.get(), &active);
    return std::nullopt;
}

// Runs the transfer under way until its answer is in, and judges it.
FetchResult Complete(CDownloadSession::Impl& handle) {
    Transfer& transfer = *handle.running;
    CURL* h = handle.curl.get();
    CURLcode code = CURLE_OK;
    for (bool done = false; !done;) {
        int active = 0;
        if (curl_multi_perform(handle.multi.get(), &active) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(handle.multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
                code = message->data.result;
                done = true;
            }
        }
        if (!done) {
            curl_multi_poll(handle.multi.get(), nullptr, 0, 1000, nullptr);
        }
    }

    FetchResult result;
    if (transfer.unnamed) {
        // Kept open: closing the file would delete it.
        if (std::fflush(transfer.file.get()) != 0 && !transfer.refused) {
            transfer.refused = FetchOutcome::LocalFile;
        }
        result.unnamed.reset(transfer.file.release(), FileCloser());
    } else if (transfer.file && std::fclose(transfer.file.release()) != 0 && !transfer.refused) {
        transfer.refused = FetchOutcome::LocalFile;
    }
    result.tempPath = transfer.tempPath;
    if (transfer.refused) {
        result.outcome = *transfer.refused;
    } else if (code == CURLE_OK) {
        // Reached without a byte of body: judge the head now (an empty 2xx answer has no length).
        if (!transfer.checked) {
            const std::optional<FetchOutcome> head = transfer.CheckHead();
            result.outcome = head.value_or(FetchOutcome::NoLength);
        } else {
            result.outcome = FetchOutcome::Done;
        }
    } else {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        transfer.status = status;
        // Without any answer the request never got through; with one, the body broke off.
        result.outcome = status == 0 ? FetchOutcome::SendFailed : FetchOutcome::TransferFailed;
    }
    result.status = transfer.status;
    result.resumed = transfer.intoPartial && transfer.resumeFrom > 0;
    // A partial file that broke off stays for the next attempt; one that does not fit the answer, or
    // that could not be written, goes.
    const bool keepPartial = transfer.intoPartial && result.outcome == FetchOutcome::TransferFailed;
    if (result.outcome == FetchOutcome::RangeRefused) {
        std::error_code ec;
        std::filesystem::remove(transfer.partialPath, ec);
    }
    if (result.outcome != FetchOutcome::Done && !result.tempPath.empty()) {
        result.unnamed.reset(); // goes with its last descriptor
        if (!keepPartial && !transfer.unnamed) {
            std::error_code ec;
            std::filesystem::remove(result.tempPath, ec);
        }
        result.tempPath.clear();
    }
    handle.Drop();
    return result;
}

} // namespace

CDownloadSession::CDownloadSession(StallRule stall, std::string extraAuthorities)
    : impl_(std::make_unique<Impl>()) {
    InitCurlOnce();
    impl_->stall = stall;
    std::error_code ec;
    if (!extraAuthorities.empty() && std::filesystem::is_regular_file(extraAuthorities, ec)) {
        impl_->authorities = std::move(extraAuthorities);
    }
    impl_->multi.reset(curl_multi_init());
    impl_->curl.reset(curl_easy_init());
    for (const char* header : {"Cache-Control: no-cache", "Pragma: no-cache"}) {
        curl_slist* appended = curl_slist_append(impl_->headers.get(), header);
        if (appended == nullptr) {
            impl_->headers.reset();
            return;
        }
        (void)impl_->headers.release();
        impl_->headers.reset(appended);
    }
}

CDownloadSession::~CDownloadSession() = default;

void CServerList::Clear() {
    const std::lock_guard lock(mutex_);
    servers_.clear();
}

void CServerList::Add(std::string_view server) {
    if (server.empty()) {
        return;
    }
    const std::lock_guard lock(mutex_);
    servers_.emplace_back(server);
}

std::size_t CServerList::Count() const {
    const std::lock_guard lock(mutex_);
    return servers_.size();
}

std::vector<std::string> CServerList::Snapshot() const {
    const std::lock_guard lock(mutex_);
    // The copy is made while the lock is still held, so the caller can walk it while other threads
    // change the list.
    return servers_;
}

// Looks the server up by its text, because the list may have changed since the caller's snapshot.
// A server removed meanwhile is not put back.
void CServerList::MoveToFront(const std::string& server) {
    const std::lock_guard lock(mutex_);
    const auto it = std::find(servers_.begin(), servers_.end(), server);
    if (it != servers_.end()) {
        // Rotates just the range up to the match: with [a, b, c] and c the result is [c, a, b].
        std::rotate(servers_.begin(), it, it + 1);
    }
}

std::string BuildAddress(std::string_view server, std::string_view updateFolder,
                         std::string_view remotePath) {
    std::string address(server);
    AppendPart(address, EncodePath(updateFolder));
    AppendPart(address, EncodePath(remotePath));
    return address;
}

void CDownloadSession::StartAhead(const std::string& url, const std::string& folder, ProgressFn progress,
                                  const std::string& partialPath, bool unnamedFile) {
    FetchKey key{url, folder, partialPath, unnamedFile};
    if (!Begin(*impl_, key, std::move(progress), false)) {
        impl_->ahead = std::move(key);
    }
}

FetchResult FetchToFile(CDownloadSession& session, const std::string& url, const std::string& folder,
                        const ProgressFn& progress, const std::string& partialPath, bool unnamedFile,
                        std::uint64_t maxBytes) {
    CDownloadSession::Impl& handle = session.Handle();
    const FetchKey key{url, folder, partialPath, unnamedFile, maxBytes};
    if (handle.running && handle.ahead == key) {
        handle.ahead.reset();
        handle.running->Take(progress);
    } else if (const std::optional<FetchOutcome> refused = Begin(handle, key, progress, true)) {
        FetchResult result;
        result.outcome = *refused;
        return result;
    }
    handle.running->MakeSpareFile();
    return Complete(handle);
}

std::int32_t ErrorCodeFor(const FetchResult& result) {
    switch (result.outcome) {
    case FetchOutcome::Done:
        return kNoError;
    case FetchOutcome::BadAddress:
        return kBadAddress;
    case FetchOutcome::RequestFailed:
    case FetchOutcome::SendFailed:
        return kRequestNotOpened;
    case FetchOutcome::HttpStatus:
        if (result.status / 100 == 4) {
            return kClientErrorStatus;
        }
        return result.status / 100 == 5 ? kServerErrorStatus : kOtherStatus;
    case FetchOutcome::NoLength:
        return kNoContentLength;
    case FetchOutcome::LocalFile:
        return kLocalFile;
    case FetchOutcome::TransferFailed:
    case FetchOutcome::RangeRefused:
        return kTransfer;
    }
    return kTransfer;
}

bool TriesNextServer(FetchOutcome outcome) {
    switch (outcome) {
    case FetchOutcome::BadAddress:
    case FetchOutcome::HttpStatus:
    case FetchOutcome::NoLength:
    case FetchOutcome::TransferFailed:
    case FetchOutcome::RangeRefused:
        return true;
    case FetchOutcome::Done:
    case FetchOutcome::RequestFailed:
    case FetchOutcome::SendFailed:
    case FetchOutcome::LocalFile:
        return false;
    }
    return false;
}

RotationResult DownloadWithRotation(CDownloadSession& session, CServerList& servers,
                                    std::string_view updateFolder, std::string_view remotePath,
                                    const std::string& folder, const ProgressFn& progress,
                                    app::CLogger& logger, const BodyCheck& check,
                                    const std::string& partialPath, bool unnamedFile,
                                    std::uint64_t maxBytes) {
    RotationResult rotation;
    const std::vector<std::string> list = servers.Snapshot();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string address = BuildAddress(list[i], updateFolder, remotePath);
        logger.Log("start download file: %s", address.c_str());
        FetchResult fetched =
            FetchToFile(session, address, folder, progress, partialPath, unnamedFile, maxBytes);
        if (fetched.outcome == FetchOutcome::RangeRefused) {
            // The part here did not fit what this server sends: the whole file from the same server.
            logger.Log("download file restarted whole: %s", address.c_str());
            fetched = FetchToFile(session, address, folder, progress, partialPath, unnamedFile, maxBytes);
        }
        rotation.lastError = ErrorCodeFor(fetched);
        if (fetched.outcome == FetchOutcome::Done && fetched.resumed && check &&
            !check(fetched.tempPath, address)) {
            // The part kept from before was damaged or belonged to another version: the whole file.
            std::error_code ec;
            std::filesystem::remove(fetched.tempPath, ec);
            logger.Log("download file restarted whole: %s", address.c_str());
            fetched = FetchToFile(session, address, folder, progress, partialPath, unnamedFile, maxBytes);
            rotation.lastError = ErrorCodeFor(fetched);
        }
        if (fetched.outcome == FetchOutcome::Done && check && !check(fetched.tempPath, address)) {
            if (!fetched.unnamed) {
                std::error_code ec;
                std::filesystem::remove(fetched.tempPath, ec);
            }
            fetched.unnamed.reset();
            rotation.lastError = kBadDigest;
            logger.Log("download file failed: %s (%d)", address.c_str(),
                       static_cast<int>(rotation.lastError));
            continue;
        }
        if (fetched.outcome == FetchOutcome::Done) {
            rotation.ok = true;
            rotation.tempPath = std::move(fetched.tempPath);
            rotation.unnamed = std::move(fetched.unnamed);
            if (i != 0) {
                servers.MoveToFront(list[i]);
            }
            return rotation;
        }
        logger.Log("download file failed: %s (%d)", address.c_str(), static_cast<int>(rotation.lastError));
        if (!TriesNextServer(fetched.outcome)) {
            return rotation;
        }
    }
    return rotation;
}

} // namespace update
