#pragma once
// A stand-in update server for tests, benchmarks and manual runs: plain static files from a folder over
// HTTP/1.1 on 127.0.0.1, one connection at a time (kept open between requests while no other
// connection waits), with switches that make chosen paths misbehave the
// way real servers and networks do.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class UpdateServer {
public:
    enum class Length { Normal, Missing, Zero };
    // How a range request ("Range: bytes=FROM-") is answered: the rest (206), the whole file as if no
    // range was asked (200), 416, or a 206 that names another start or announces another length.
    enum class RangeAnswer { Honour, Ignore, Refuse, WrongStart, WrongLength };

    // Serves the files below `rootFolder`; a request for "/a/b.txt" reads rootFolder/a/b.txt.
    explicit UpdateServer(std::string rootFolder);
    ~UpdateServer(); // stops
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // Listens on 127.0.0.1 (`port` 0: a free one); false when it cannot.
    bool Start(std::uint16_t port = 0);
    void Stop();
    std::uint16_t Port() const;
    // "http://127.0.0.1:<port>"
    std::string BaseUrl() const;

    // The switches name a path as requested, without the leading "/" and with "%xx" decoded
    // ("up/version.ini"). They may be changed while the server runs.
    // Answers with `status` (and a short text body) instead of the file.
    void SetStatus(std::string_view path, int status);
    // Leaves out the Content-Length header (the body ends when the connection closes), or sends 0 and
    // no body.
    void SetLength(std::string_view path, Length length);
    // Announces the whole file (or the rest asked for) but closes the connection after `bytes` bytes of it.
    void CutAfter(std::string_view path, std::size_t bytes);
    // Waits before answering.
    void SetDelay(std::string_view path, int milliseconds);
    void SetRangeAnswer(std::string_view path, RangeAnswer answer);
    // Sends every file body at about this many bytes a second, in tenths of it (0: as fast as it goes), so
    // that a person can watch a download's progress.
    void SetRate(std::size_t bytesPerSecond);
    // Holds every reply this long before answering, as a distant server's round trip would.
    void SetReplyDelay(int milliseconds);

    // Every path requested so far, in order (as the switches name them).
    std::vector<std::string> Requests() const;
    std::size_t RequestCount(std::string_view path) const;
    // The connections clients opened so far.
    std::size_t ConnectionCount() const;
    // The bytes of file bodies sent so far, over every request.
    std::uint64_t BytesServed() const;
    // The same for one path.
    std::uint64_t BytesServed(std::string_view path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
