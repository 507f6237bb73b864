#include "tools/sim/UpdateServer.h"

#include "tools/sim/HttpServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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
    HttpServer http{
        [this](const HttpRequest& request, HttpConnection& connection) { Serve(request, connection); },
        HttpServer::Serving::OneAtATime};

    Rules RulesFor(const std::string& path) {
        const std::lock_guard lock(mutex);
        requests.push_back(path);
        const auto it = rules.find(path);
        return it == rules.end() ? Rules{} : it->second;
    }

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
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
        // Without a length only the end of the connection ends the body.
        if (rule.length == Length::Missing) {
            reply += "Connection: close\r\n";
        }
        if (rule.length == Length::Normal) {
            reply += "Content-Length: " + std::to_string(size) + "\r\n";
        } else if (rule.length == Length::Zero) {
            reply += "Content-Length: 0\r\n";
        }
        reply += "\r\n";
        if (!connection.Write(reply)) {
            return;
        }
        if (rule.length != Length::Zero) {
            std::uintmax_t left = rule.cutAfter ? std::min<std::uintmax_t>(*rule.cutAfter, size) : size;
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

void UpdateServer::SetDelay(std::string_view path, int milliseconds) {
    const std::lock_guard lock(impl_->mutex);
    impl_->Edit(path).delayMs = milliseconds;
}

void UpdateServer::SetRate(std::size_t bytesPerSecond) {
    impl_->rate = bytesPerSecond;
}

void UpdateServer::SetReplyDelay(int milliseconds) {
    impl_->replyDelayMs = milliseconds;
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

std::size_t UpdateServer::RequestCount(std::string_view path) const {
    const std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count(impl_->requests.begin(), impl_->requests.end(), path));
}

} // namespace sim
