#pragma once
// The HTTP/1.1 plumbing of the simulator's web peers (update server, operator web service): a listener
// on 127.0.0.1 on its own thread that reads each request's head and hands it to a handler, which writes
// the answer through the connection. An answer closes its connection unless the handler ends it with
// Done, which keeps the connection for the client's next request (HTTP/1.1 keep-alive).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class QTcpSocket;

namespace sim {

struct HttpRequest {
    std::string method;
    std::string target;                         // as sent: path and query
    std::string path;                           // without the leading "/" and with "%xx" decoded
    std::string query;                          // the text after the first "?", as sent
    std::map<std::string, std::string> headers; // names in lower case, values without surrounding blanks
};

// The query's name=value pairs, "%xx" and "+" decoded; a later pair of the same name wins.
std::map<std::string, std::string> QueryParameters(std::string_view query);

// The client's end of one request, as the handler answers it.
class HttpConnection {
public:
    explicit HttpConnection(QTcpSocket& socket) : socket_(socket) {}
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Writes all bytes, waiting while more than a chunk is queued; false when the client went away.
    bool Write(std::string_view bytes);
    // Hands everything queued to the network now; false when the client went away.
    bool Flush();
    // A whole answer: status line, Content-Type, Content-Length, "Connection: close" and the body; then
    // the connection is closed.
    void Answer(int status, std::string_view contentType, std::string_view body);
    // Sends what is queued and closes the connection in order.
    void Finish();
    // Sends what is queued and drops the connection at once.
    void Cut();
    // Sends what is queued and keeps the connection open for the client's next request.
    void Done();
    bool KeptOpen() const { return keptOpen_; }

private:
    QTcpSocket& socket_;
    bool keptOpen_ = false;
};

class HttpServer {
public:
    using Handler = std::function<void(const HttpRequest&, HttpConnection&)>;
    // One connection after the other, or each on a thread of its own (a client that opens a connection and
    // sends nothing then holds up nobody).
    enum class Serving { OneAtATime, Concurrent };

    HttpServer(Handler handler, Serving serving);
    ~HttpServer(); // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on 127.0.0.1 (`port` 0: a free one); false when it cannot or already runs.
    bool Start(std::uint16_t port);
    // Ends the listener, wakes every Pause and waits for the connections being served.
    void Stop();
    std::uint16_t Port() const;
    // "http://127.0.0.1:<port>"
    std::string BaseUrl() const;

    // The connections accepted so far.
    std::size_t ConnectionCount() const;

    // Waits inside a handler, ended early by Stop; false when stopped.
    bool Pause(std::chrono::milliseconds wait);

    static std::string ReasonFor(int status);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
