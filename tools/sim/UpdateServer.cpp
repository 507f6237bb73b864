#include "tools/sim/UpdateServer.h"

#include "tools/sim/HttpServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

namespace sim {

namespace {

constexpr std::size_t kSendChunk = 1 << 20;

struct Rules {
    std::optional<int> status;
    UpdateServer::Length length = UpdateServer::Length::Normal;
    std::optional<std::size_t> cutAfter;
    int delayMs = 0;
    UpdateServer::RangeAnswer range = UpdateServer::RangeAnswer::Honour;
};

} // namespace

struct UpdateServer::Impl {
    std::filesystem::path root;
    mutable std::mutex mutex;
    std::map<std::string, Rules, std::less<>> rules;
    std::vector<std::string> requests;
    std::atomic<std::size_t> rate{0};
    std::atomic<int> replyDelayMs{0};
    std::atomic<std::uint64_t> bytesServed{0};
    std::map<std::string, std::uint64_t, std::less<>> bytesByPath;
    // The handler captures `this`, so Impl must stay at one address. Being declared last, the
    // server is destroyed first, while the members its handler uses still exist.
    HttpServer http{
        [this](const HttpRequest& request, HttpConnection& connection) { Serve(request, connection); },
        HttpServer::Serving::OneAtATime};

    // Logs the path before anything can fail, so refused and missing files count too. The returned
    // copy lets Serve run without the lock; a rule changed meanwhile applies from the next
    // request.
    Rules RulesFor(const std::string& path) {
        const std::lock_guard lock(mutex);
        requests.push_back(path);
        const auto it = rules.find(path);
        return it == rules.end() ? Rules{} : it->second;
    }

    // The caller must hold the mutex. A path seen for the first time gets a default rule.
    Rules& Edit(std::string_view path) { return rules[std::string(path)]; }

    void Serve(const HttpRequest& request, HttpConnection& connection) {
        const std::string& path = request.path;
        const Rules rule = RulesFor(path);
        const int delayMs = rule.delayMs + replyDelayMs.load();
        if (delayMs > 0 && !http.Pause(std::chrono::milliseconds(delayMs))) {
            return;
        }
        if (rule.status && *rule.status != 200) {
            connection.Answer(*rule.status, "text/plain", std::to_string(*rule.status) + "\n");
            return;
        }
        std::ifstream file;
        std::error_code ec;
        const std::filesystem::path local = root / path;
        const bool safe = path.find("..") == std::string::npos && std::filesystem::is_regular_file(local, ec);
        if (safe) {
            file.open(local, std::ios::binary);
        }
        if (!file.is_open()) {
            connection.Answer(404, "text/plain", "not found\n");
            return;
        }
        const std::uintmax_t size = std::filesystem::file_size(local, ec);
        // "Range: bytes=FROM-" (or FROM-TO): the rest from FROM, answered as the rule says.
        std::uintmax_t from = 0;
        const auto range = request.headers.find("range");
        unsigned long long asked = 0;
        const bool ranged = range != request.headers.end() && rule.range != RangeAnswer::Ignore &&
                            std::sscanf(range->second.c_str(), "bytes=%llu-", &asked) == 1;
        if (ranged && (asked >= size || rule.range == RangeAnswer::Refuse)) {
            const std::string head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                     std::to_string(size) + "\r\nContent-Length: 0\r\n\r\n";
            if (connection.Write(head)) {
                connection.Done();
            }
            return;
        }
        std::string reply = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        reply += "Content-Type: application/octet-stream\r\n";
        if (ranged) {
            from = asked;
            // A wrong answer names another start than asked, or announces a body of another length.
            const std::uintmax_t named = rule.range == RangeAnswer::WrongStart ? from + 1 : from;
            reply += "Content-Range: bytes " + std::to_string(named) + "-" + std::to_string(size - 1) + "/" +
                     std::to_string(size) + "\r\n";
            file.seekg(static_cast<std::streamoff>(from));
        }
        const std::uintmax_t bodyBytes = size - from;
        // Without a length only the end of the connection ends the body.
        if (rule.length == Length::Missing) {
            reply += "Connection: close\r\n";
        }
        if (rule.length == Length::Normal) {
            const std::uintmax_t announced =
                rule.range == RangeAnswer::WrongLength && ranged ? bodyBytes - 1 : bodyBytes;
            reply += "Content-Length: " + std::to_string(announced) + "\r\n";
        } else if (rule.length == Length::Zero) {
            reply += "Content-Length: 0\r\n";
        }
        reply += "\r\n";
        if (!connection.Write(reply)) {
            return;
        }
        if (rule.length != Length::Zero) {
            std::uintmax_t left =
                rule.cutAfter ? std::min<std::uintmax_t>(*rule.cutAfter, bodyBytes) : bodyBytes;
            if (rule.range == RangeAnswer::WrongLength && ranged) {
                left = std::min<std::uintmax_t>(left, bodyBytes - 1);
            }
            const std::size_t paced = rate.load() / 10;
            std::vector<char> buffer(static_cast<std::size_t>(
                std::min<std::uintmax_t>(left, paced > 0 ? std::min(paced, kSendChunk) : kSendChunk)));
            for (bool first = true; left > 0; first = false) {
                if (paced > 0 && !first && !http.Pause(std::chrono::milliseconds(100))) {
                    return;
                }
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::uintmax_t>(left, buffer.size()));
                file.read(buffer.data(), static_cast<std::streamsize>(want));
                const auto got = static_cast<std::size_t>(file.gcount());
                if (got == 0 || !connection.Write(std::string_view(buffer.data(), got)) ||
                    (paced > 0 && !connection.Flush())) {
                    break;
                }
                bytesServed += got;
                {
                    const std::lock_guard lock(mutex);
                    bytesByPath[path] += got;
                }
                left -= got;
            }
        }
        if (rule.cutAfter) {
            connection.Cut();
            return;
        }
        if (rule.length == Length::Missing) {
            connection.Finish();
        } else {
            connection.Done();
        }
    }
};

UpdateServer::UpdateServer(std::string rootFolder) : impl_(std::make_unique<Impl>()) {
    impl_->root = std::move(rootFolder);
}

UpdateServer::~UpdateServer() {
    Stop();
}

bool UpdateServer::Start(std::uint16_t port) {
    return impl_->http.Start(port);
}

void UpdateServer::Stop() {
    impl_->http.Stop();
}

std::uint16_t UpdateServer::Port() const {
    return impl_->http.Port();
}

std::string UpdateServer::BaseUrl() const {
    return impl_->http.BaseUrl();
}

void UpdateServer::SetStatus(std::string_view path, int status) {
    const std::lock_guard lock(impl_->mutex);
    impl_->Edit(path).status = status;
}

void UpdateServer::SetLength(std::string_view path, Length length) {
    const std::lock_guard lock(impl_->mutex);
    impl_->Edit(path).length = length;
}

void UpdateServer::CutAfter(std::string_view path, std::size_t bytes) {
    const std::lock_guard lock(impl_->mutex);
    impl_->Edit(path).cutAfter = bytes;
}

void UpdateServer::SetRangeAnswer(std::string_view path, RangeAnswer answer) {
    const std::lock_guard lock(impl_->mutex);
    impl_->Edit(path).range = answer;
}

void UpdateServer::SetDelay(std::string_view path, int milliseconds) {
    const std::lock_guard lock(impl_->mutex);
    impl_->Edit(path).delayMs = milliseconds;
}

// Applies to transfers that start afterwards, as Serve reads the rate once per file.
void UpdateServer::SetRate(std::size_t bytesPerSecond) {
    impl_->rate = bytesPerSecond;
}

void UpdateServer::SetReplyDelay(int milliseconds) {
    impl_->replyDelayMs = milliseconds;
}

std::uint64_t UpdateServer::BytesServed(std::string_view path) const {
    const std::lock_guard lock(impl_->mutex);
    const auto it = impl_->bytesByPath.find(path);
    return it == impl_->bytesByPath.end() ? 0 : it->second;
}

std::size_t UpdateServer::ConnectionCount() const {
    return impl_->http.ConnectionCount();
}

std::uint64_t UpdateServer::BytesServed() const {
    return impl_->bytesServed.load();
}

std::vector<std::string> UpdateServer::Requests() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

// Counts exact matches, repeats included, so the path must be spelled as the HTTP server delivers
// it.
std::size_t UpdateServer::RequestCount(std::string_view path) const {
    const std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count(impl_->requests.begin(), impl_->requests.end(), path));
}

} // namespace sim
