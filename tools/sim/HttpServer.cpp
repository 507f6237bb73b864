#include "tools/sim/HttpServer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

namespace {

constexpr int kIoWaitMs = 10000;
// How often a connection kept open between requests looks whether another one waits.
constexpr int kIdleStepMs = 5;
constexpr qint64 kSendChunk = 1 << 20;
constexpr qsizetype kMostHeadBytes = 65536;

// "+" has to become a space before the percent decoding, or an escaped plus would be lost:
// "a+b%2Bc" gives "a b+c". Paths pass false, because there "+" is an ordinary character.
std::string Decode(std::string_view text, bool plusIsSpace) {
    QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    if (plusIsSpace) {
        bytes.replace('+', ' ');
    }
    return QByteArray::fromPercentEncoding(bytes).toStdString();
}

// Takes the descriptors of accepted connections so that each can get its socket on the thread that
// serves it.
class Listener : public QTcpServer {
public:
    std::vector<qintptr> TakePending() { return std::exchange(pending_, {}); }
    bool HasPending() const { return !pending_.empty(); }

protected:
    // Replaces the base class's step that would create a QTcpSocket on the listener's thread; a
    // socket must be used on the thread it belongs to.
    void incomingConnection(qintptr descriptor) override { pending_.push_back(descriptor); }

private:
    std::vector<qintptr> pending_;
};

} // namespace

std::map<std::string, std::string> QueryParameters(std::string_view query) {
    std::map<std::string, std::string> parameters;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // Without a further "&" the rest becomes empty, which ends the loop. "a=1&&b" yields a="1"
        // and b="", the empty piece between the ampersands being skipped.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        // Only the first "=" separates, so "a=b=c" gives a the value "b=c".
        const std::size_t equals = pair.find('=');
        std::string name = Decode(pair.substr(0, equals), true);
        std::string value =
            equals == std::string_view::npos ? std::string() : Decode(pair.substr(equals + 1), true);
        parameters[std::move(name)] = std::move(value);
    }
    return parameters;
}

bool HttpConnection::Write(std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const qint64 written = socket_.write(data, static_cast<qint64>(size));
        if (written < 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        // write() only queues bytes in the socket, and with no event loop running they leave
        // during the waits. Draining down to one chunk here bounds what stays queued between
        // calls; a smaller remainder stays until Flush or a later Write.
        while (socket_.bytesToWrite() > kSendChunk) {
            if (!socket_.waitForBytesWritten(kIoWaitMs)) {
                return false;
            }
        }
    }
    return true;
}

bool HttpConnection::Flush() {
    while (socket_.bytesToWrite() > 0) {
        if (!socket_.waitForBytesWritten(kIoWaitMs)) {
            return false;
        }
    }
    return true;
}

void HttpConnection::Answer(int status, std::string_view contentType, std::string_view body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + HttpServer::ReasonFor(status) + "\r\n";
    head += "Content-Type: " + std::string(contentType) + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    // When the head cannot be written the body is skipped, but the connection is still closed
    // below.
    if (Write(head)) {
        Write(body);
    }
    Finish();
}

void HttpConnection::Finish() {
    Flush();
    socket_.disconnectFromHost();
    // disconnectFromHost may already have finished the closing, and Qt does not allow waiting for
    // a disconnect on an unconnected socket.
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        socket_.waitForDisconnected(kIoWaitMs);
    }
}

void HttpConnection::Cut() {
    // abort() discards whatever is still queued, so the bytes written so far have to go out first.
    Flush();
    socket_.abort();
}

void HttpConnection::Done() {
    keptOpen_ = Flush();
}

struct HttpServer::Impl {
    Handler handler;
    Serving serving;
    std::atomic<bool> stop{false};
    std::atomic<std::uint16_t> port{0};
    std::atomic<std::size_t> connections{0};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    // Concurrent connections: their threads and whether each is done, joined as they end.
    std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> workers;

    void Run(std::uint16_t wanted, std::promise<std::uint16_t>& ready) {
        Listener server;
        if (!server.listen(QHostAddress::LocalHost, wanted)) {
            ready.set_value(0);
            return;
        }
        ready.set_value(server.serverPort());
        while (!stop.load()) {
            // Polling keeps Stop simple: no event loop to wake.
            server.waitForNewConnection(20);
            for (const qintptr descriptor : server.TakePending()) {
                ++connections;
                if (serving == Serving::OneAtATime) {
                    Serve(descriptor, [&server] {
                        server.waitForNewConnection(0);
                        return server.HasPending();
                    });
                } else {
                    auto done = std::make_shared<std::atomic<bool>>(false);
                    workers.emplace_back(std::thread([this, descriptor, done] {
                                             Serve(descriptor, {});
                                             done->store(true);
                                         }),
                                         done);
                }
            }
            JoinWorkers(false);
        }
        JoinWorkers(true);
    }

    // Called only from the listener thread, which is also the only one that adds workers, so the
    // list needs no lock.
    void JoinWorkers(bool all) {
        for (auto it = workers.begin(); it != workers.end();) {
            if (all || it->second->load()) {
                it->first.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Serves the requests of one connection, one after the other while the handler keeps it open. A
    // connection that waits idle for its next request gives way as soon as `othersWaiting` says another
    // one wants serving (a client must expect an idle connection to be closed at any time).
    void Serve(qintptr descriptor, const std::function<bool()>& othersWaiting) {
        QTcpSocket socket;
        if (!socket.setSocketDescriptor(descriptor)) {
            return;
        }
        QByteArray buffer;
        for (bool idle = false;; idle = true) {
            qsizetype end = -1;
            int waitedMs = 0;
            while ((end = buffer.indexOf("\r\n\r\n")) < 0) {
                if (stop.load() || waitedMs >= kIoWaitMs) {
                    return;
                }
                const int step = idle && buffer.isEmpty() ? kIdleStepMs : kIoWaitMs;
                if (socket.waitForReadyRead(step)) {
                    buffer += socket.readAll();
                } else if (socket.state() != QAbstractSocket::ConnectedState ||
                           (idle && buffer.isEmpty() && othersWaiting && othersWaiting())) {
                    return;
                } else {
                    waitedMs += step;
                }
                if (buffer.size() > kMostHeadBytes) {
                    return;
                }
            }
            const QByteArray head = buffer.left(end);
            buffer.remove(0, end + 4);
            const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
            if (requestLine.size() < 2) {
                return;
            }
            HttpRequest request;
            request.method = requestLine[0].toStdString();
            request.target = requestLine[1].toStdString();
            const std::size_t query = request.target.find('?');
            if (query != std::string::npos) {
                request.query = request.target.substr(query + 1);
            }
            request.path = Decode(std::string_view(request.target).substr(0, query), false);
            while (!request.path.empty() && request.path.front() == '/') {
                request.path.erase(0, 1);
            }
            for (const QByteArray& line : head.split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0) {
                    request.headers[line.left(colon).trimmed().toLower().toStdString()] =
                        line.mid(colon + 1).trimmed().toStdString();
                }
            }
            HttpConnection connection(socket);
            handler(request, connection);
            const auto asked = request.headers.find("connection");
            const bool clientCloses = asked != request.headers.end() &&
                                      QByteArray::fromStdString(asked->second).toLower().contains("close");
            if (!connection.KeptOpen() || clientCloses) {
                if (connection.KeptOpen()) {
                    connection.Finish();
                }
                return;
            }
        }
    }
};

HttpServer::HttpServer(Handler handler, Serving serving) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->serving = serving;
}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(std::uint16_t port) {
    if (impl_->thread.joinable()) {
        return false;
    }
    // Cleared here so that a server that was stopped can be started again.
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

void HttpServer::Stop() {
    {
        // Changing the flag under the mutex keeps Pause from missing the wake-up between testing
        // the flag and going to sleep.
        const std::lock_guard lock(impl_->mutex);
        impl_->stop = true;
    }
    impl_->wake.notify_all();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

std::uint16_t HttpServer::Port() const {
    return impl_->port;
}

std::string HttpServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::size_t HttpServer::ConnectionCount() const {
    return impl_->connections.load();
}

bool HttpServer::Pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(impl_->mutex);
    return !impl_->wake.wait_for(lock, wait, [this] { return impl_->stop.load(); });
}

std::string HttpServer::ReasonFor(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace sim
