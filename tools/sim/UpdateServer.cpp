#include "tools/sim/UpdateServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace sim {

namespace {

constexpr int kIoWaitMs = 10000;
constexpr std::size_t kSendChunk = 1 << 20;

struct Rules {
    std::optional<int> status;
    UpdateServer::Length length = UpdateServer::Length::Normal;
    std::optional<std::size_t> cutAfter;
    int delayMs = 0;
};

std::string ReasonFor(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

bool WriteAll(QTcpSocket& socket, const char* data, std::size_t size) {
    while (size > 0) {
        const qint64 written = socket.write(data, static_cast<qint64>(size));
        if (written < 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        while (socket.bytesToWrite() > static_cast<qint64>(kSendChunk)) {
            if (!socket.waitForBytesWritten(kIoWaitMs)) {
                return false;
            }
        }
    }
    return true;
}

void Flush(QTcpSocket& socket) {
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(kIoWaitMs)) {
    }
}

} // namespace

struct UpdateServer::Impl {
    std::filesystem::path root;
    std::atomic<bool> stop{false};
    std::atomic<std::uint16_t> port{0};
    std::thread thread;
    mutable std::mutex mutex;
    std::map<std::string, Rules, std::less<>> rules;
    std::vector<std::string> requests;

    Rules RulesFor(const std::string& path) {
        const std::lock_guard lock(mutex);
        requests.push_back(path);
        const auto it = rules.find(path);
        return it == rules.end() ? Rules{} : it->second;
    }

    Rules& Edit(std::string_view path) { return rules[std::string(path)]; }

    void Run(std::uint16_t wanted, std::promise<std::uint16_t>& ready) {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, wanted)) {
            ready.set_value(0);
            return;
        }
        ready.set_value(server.serverPort());
        while (!stop.load()) {
            // Polling keeps Stop simple: no event loop to wake.
            if (!server.waitForNewConnection(20)) {
                continue;
            }
            while (QTcpSocket* raw = server.nextPendingConnection()) {
                const std::unique_ptr<QTcpSocket> socket(raw);
                Serve(*socket);
            }
        }
    }

    void Serve(QTcpSocket& socket) {
        QByteArray head;
        while (!head.contains("\r\n\r\n")) {
            if (!socket.waitForReadyRead(kIoWaitMs)) {
                return;
            }
            head += socket.readAll();
            if (head.size() > 65536) {
                return;
            }
        }
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        if (requestLine.size() < 2) {
            return;
        }
        QByteArray target = requestLine[1];
        const qsizetype query = target.indexOf('?');
        if (query >= 0) {
            target.truncate(query);
        }
        std::string path = QUrl::fromPercentEncoding(target).toStdString();
        while (!path.empty() && path.front() == '/') {
            path.erase(0, 1);
        }
        const Rules rule = RulesFor(path);
        if (rule.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(rule.delayMs));
        }
        if (rule.status && *rule.status != 200) {
            Answer(socket, *rule.status, std::to_string(*rule.status) + "\n");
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
            Answer(socket, 404, "not found\n");
            return;
        }
        const std::uintmax_t size = std::filesystem::file_size(local, ec);
        std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        if (rule.length == Length::Normal) {
            reply += "Content-Length: " + std::to_string(size) + "\r\n";
        } else if (rule.length == Length::Zero) {
            reply += "Content-Length: 0\r\n";
        }
        reply += "\r\n";
        if (!WriteAll(socket, reply.data(), reply.size())) {
            return;
        }
        if (rule.length != Length::Zero) {
            std::uintmax_t left = rule.cutAfter ? std::min<std::uintmax_t>(*rule.cutAfter, size) : size;
            std::vector<char> buffer(kSendChunk);
            while (left > 0) {
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::uintmax_t>(left, buffer.size()));
                file.read(buffer.data(), static_cast<std::streamsize>(want));
                const auto got = static_cast<std::size_t>(file.gcount());
                if (got == 0 || !WriteAll(socket, buffer.data(), got)) {
                    break;
                }
                left -= got;
            }
        }
        if (rule.cutAfter) {
            Flush(socket);
            socket.abort();
            return;
        }
        Finish(socket);
    }

    // A whole reply other than a file: the status with a short text body.
    static void Answer(QTcpSocket& socket, int status, const std::string& body) {
        const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + ReasonFor(status) +
                                  "\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body;
        WriteAll(socket, reply.data(), reply.size());
        Finish(socket);
    }

    static void Finish(QTcpSocket& socket) {
        Flush(socket);
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState) {
            socket.waitForDisconnected(kIoWaitMs);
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
    if (impl_->thread.joinable()) {
        return false;
    }
    impl_->stop = false;
    std::promise<std::uint16_t> ready;
    std::future<std::uint16_t> listening = ready.get_future();
    impl_->thread = std::thread([this, port, &ready] { impl_->Run(port, ready); });
    impl_->port = listening.get();
    if (impl_->port == 0) {
        impl_->thread.join();
        return false;
    }
    return true;
}

void UpdateServer::Stop() {
    impl_->stop = true;
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

std::uint16_t UpdateServer::Port() const {
    return impl_->port;
}

std::string UpdateServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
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

std::vector<std::string> UpdateServer::Requests() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t UpdateServer::RequestCount(std::string_view path) const {
    const std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count(impl_->requests.begin(), impl_->requests.end(), path));
}

} // namespace sim
