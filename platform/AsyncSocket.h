#pragma once
// A non-blocking IPv4 stream socket whose connect, receive, writable and close notifications arrive on the
// event loop of the thread that created it, and whose writes may come from any thread. Also the plain
// blocking listening and stream sockets that test peers and the simulator serve with.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>

class QObject;
class QSocketNotifier;

namespace platform {

// Error codes are the system's (errno values); 0 means success.
class CAsyncSocketHandler {
public:
    virtual ~CAsyncSocketHandler() = default;
    // The connect started by Connect finished; the error says how.
    virtual void OnConnect(int error) = 0;
    // Bytes are waiting; the handler reads them with Receive. Raised again while bytes remain.
    virtual void OnReceive(int error) = 0;
    // The socket can take bytes again after RequestWriteNotification.
    virtual void OnSend(int error) = 0;
    // The peer closed the connection (0) or it broke (the error); raised once, after the last OnReceive.
    virtual void OnClose(int error) = 0;
};

class CAsyncSocket {
public:
    explicit CAsyncSocket(CAsyncSocketHandler& handler);
    // On the owner thread, like Close.
    ~CAsyncSocket();
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    // Makes a new socket (closing any earlier one); its notifications go to the calling thread's event
    // loop, which must be a Qt event loop. False with LastError() on failure.
    bool Create();
    // Starts connecting to an address in host byte order. 0 when the connect started or completed (the
    // outcome arrives as OnConnect); otherwise the error, and no notification follows.
    int Connect(std::uint32_t address, std::uint16_t port);
    // Reads what is waiting, at most out.size() bytes: the count, 0 when nothing is waiting, -1 on error
    // (error set). Owner thread.
    std::ptrdiff_t Receive(std::span<std::uint8_t> out, int& error);
    // One non-blocking write from any thread: bytes taken, 0 when the socket would block, -1 when it
    // failed or is closed (error set).
    std::ptrdiff_t WriteSome(std::span<const std::uint8_t> bytes, int& error);
    // Asks for one OnSend when the socket can take bytes; any thread.
    void RequestWriteNotification();
    // Drops the connection at once; no notification follows. Owner thread.
    void Close();
    // Ends a connected socket as if it had broken with `error`: both directions are shut at once (writes
    // on any thread fail from here on) and OnClose (error) follows from the owner thread's event loop.
    // Any thread; does nothing on a socket that is not open.
    void Abort(int error);
    // Kernel send buffer size; for tests that need a full buffer soon.
    bool SetSendBufferSize(int bytes);

    bool IsOpen() const;
    int LastError() const { return m_lastError; }

private:
    enum class Stage { Closed, Created, Connecting, Connected, PeerClosed };
    void OnReadable();
    void OnWritable();
    void OnAborted(const QObject* context);
    void EnableWriteNotifier();
    void StopNotifiers();

    CAsyncSocketHandler& m_handler;
    // Writers on other threads hold it shared while they use the descriptor; Close holds it exclusive.
    mutable std::shared_mutex m_fdLock;
    int m_fd = -1;
    Stage m_stage = Stage::Closed;
    int m_lastError = 0;
    std::atomic<int> m_abortError{0};   // the error Abort gave, reported by whichever close comes first
    bool m_readInNotification = false;  // the handler's OnReceive filled its buffer
    std::unique_ptr<QObject> m_context; // lives on the owner thread; receives posted write requests
    QSocketNotifier* m_readNotifier = nullptr; // children of m_context
    QSocketNotifier* m_writeNotifier = nullptr;
};

// Gives the calling thread a role name ("agent worker", "time-out tick") for thread listings and
// debuggers; at most 15 characters are kept.
void NameCurrentThread(const char* role);

// A connected blocking stream socket; every wait has a limit.
class CStreamSocket {
public:
    enum class ReadStatus { Data, Closed, TimedOut, Failed };
    struct ReadResult {
        ReadStatus status = ReadStatus::Failed;
        std::size_t bytes = 0;
    };

    CStreamSocket() = default;
    explicit CStreamSocket(int fd) : m_fd(fd) {}
    ~CStreamSocket();
    CStreamSocket(CStreamSocket&& other) noexcept;
    CStreamSocket& operator=(CStreamSocket&& other) noexcept;
    CStreamSocket(const CStreamSocket&) = delete;
    CStreamSocket& operator=(const CStreamSocket&) = delete;

    // A blocking connect; an invalid socket on failure.
    static CStreamSocket Connect(std::uint32_t address, std::uint16_t port);

    bool IsOpen() const { return m_fd >= 0; }
    // Waits at most `milliseconds` for bytes.
    ReadResult Read(std::span<std::uint8_t> out, int milliseconds);
    bool WriteAll(std::span<const std::uint8_t> bytes);
    bool SetReceiveBufferSize(int bytes);
    void Close();

private:
    int m_fd = -1;
};

// A listening socket on one address; accepts blocking, with a limit.
class CListenSocket {
public:
    CListenSocket() = default;
    ~CListenSocket();
    CListenSocket(const CListenSocket&) = delete;
    CListenSocket& operator=(const CListenSocket&) = delete;

    // Port 0 picks a free port; a backlog of 0 lets a single connection wait for Accept, so further
    // connects stay unanswered until one is accepted.
    bool Listen(std::uint32_t address, std::uint16_t port, int backlog);
    std::uint16_t Port() const { return m_port; }
    // An invalid socket when none arrived within `milliseconds`.
    CStreamSocket Accept(int milliseconds);
    void Close();

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

} // namespace platform
