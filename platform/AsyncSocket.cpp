#include "platform/AsyncSocket.h"

#include "platform/QueuedCall.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(address);
    return in;
}

const sockaddr* AsSockaddr(const sockaddr_in& in) {
    return reinterpret_cast<const sockaddr*>(&in);
}

void CloseDescriptor(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Waits for the descriptor to become ready; false on time-out or failure.
bool WaitReady(int fd, short events, int milliseconds) {
    pollfd entry{fd, events, 0};
    int rc = 0;
    do {
        rc = ::poll(&entry, 1, milliseconds);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

// One non-blocking transfer, repeated while a signal interrupts it: the bytes moved, 0 when the socket
// would block, or -1 with `error` set.
template <class Transfer> std::ptrdiff_t TransferSome(Transfer transfer, int& error) {
    for (;;) {
        ssize_t n = transfer();
        if (n >= 0) {
            return n;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        error = errno;
        return -1;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

CAsyncSocket::CAsyncSocket(CAsyncSocketHandler& handler) : m_handler(handler) {}

CAsyncSocket::~CAsyncSocket() {
    Close();
}

bool CAsyncSocket::IsOpen() const {
    std::shared_lock guard(m_fdLock);
    return m_fd >= 0;
}

bool CAsyncSocket::Create() {
    Close();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_lastError = errno;
        return false;
    }
    // Each write is one whole packet the peer is waiting for; holding a small one back until the previous
    // one is acknowledged would stall a request behind the peer's delayed acknowledgement.
    int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    auto context = std::make_unique<QObject>();
    // Children of the context: they go with it, also when it has to be deleted later.
    auto* readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, context.get());
    auto* writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, context.get());
    readNotifier->setEnabled(false);
    writeNotifier->setEnabled(false);
    QObject::connect(readNotifier, &QSocketNotifier::activated, context.get(), [this] { OnReadable(); });
    QObject::connect(writeNotifier, &QSocketNotifier::activated, context.get(), [this] { OnWritable(); });
    {
        std::unique_lock guard(m_fdLock);
        m_fd = fd;
        m_abortError.store(0);
        m_context = std::move(context);
        m_readNotifier = readNotifier;
        m_writeNotifier = writeNotifier;
    }
    m_stage = Stage::Created;
    m_lastError = 0;
    return true;
}

int CAsyncSocket::Connect(std::uint32_t address, std::uint16_t port) {
    if (m_stage != Stage::Created) {
        m_lastError = m_stage == Stage::Closed ? EBADF : EISCONN;
        return m_lastError;
    }
    sockaddr_in in = MakeAddress(address, port);
    int rc = 0;
    do {
        rc = ::connect(m_fd, AsSockaddr(in), sizeof in);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 && errno != EINPROGRESS) {
        m_lastError = errno;
        return m_lastError;
    }
    // A connect that completed at once is reported like a later one, from the event loop.
    m_stage = Stage::Connecting;
    m_writeNotifier->setEnabled(true);
    return 0;
}

std::ptrdiff_t CAsyncSocket::Receive(std::span<std::uint8_t> out, int& error) {
    error = 0;
    if (m_fd < 0) {
        error = EBADF;
        return -1;
    }
    const std::ptrdiff_t n =
        TransferSome([&] { return ::recv(m_fd, out.data(), out.size(), MSG_DONTWAIT); }, error);
    // Only a read that filled the buffer can have left bytes behind; after a shorter one the socket had
    // nothing more, and the event loop reports whatever arrives next.
    m_readInNotification = m_readInNotification || (n > 0 && static_cast<std::size_t>(n) == out.size());
    return n;
}

std::ptrdiff_t CAsyncSocket::WriteSome(std::span<const std::uint8_t> bytes, int& error) {
    error = 0;
    std::shared_lock guard(m_fdLock);
    if (m_fd < 0) {
        error = ENOTCONN;
        return -1;
    }
    if (bytes.empty()) {
        return 0;
    }
    return TransferSome([&] { return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT); },
                        error);
}

void CAsyncSocket::RequestWriteNotification() {
    std::shared_lock guard(m_fdLock);
    if (m_context == nullptr) {
        return;
    }
    if (m_context->thread() == QThread::currentThread()) {
        EnableWriteNotifier();
        return;
    }
    // Notifiers belong to the owner thread; the request travels there through its event loop. A socket
    // closed before the request runs takes the posted request with its context.
    PostQueued(m_context.get(), [this] { EnableWriteNotifier(); });
}

void CAsyncSocket::Abort(int error) {
    std::shared_lock guard(m_fdLock);
    if (m_context == nullptr || m_fd < 0) {
        return;
    }
    int none = 0;
    m_abortError.compare_exchange_strong(none, error);
    // The close that follows resets the connection instead of ending it in order, so a peer blocked in a
    // write into it fails at once, whatever it still had in flight.
    linger abortive{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::shutdown(m_fd, SHUT_RDWR);
    // The notification always comes from the event loop, never from inside the caller (which may be the
    // handler itself). A socket closed or made anew before it runs is told nothing.
    const QObject* context = m_context.get();
    PostQueued(m_context.get(), [this, context] { OnAborted(context); });
}

void CAsyncSocket::OnAborted(const QObject* context) {
    if (m_context.get() != context || m_stage != Stage::Connected) {
        return;
    }
    m_stage = Stage::PeerClosed;
    StopNotifiers();
    m_handler.OnClose(m_abortError.load());
}

void CAsyncSocket::EnableWriteNotifier() {
    if (m_stage == Stage::Connected && m_writeNotifier != nullptr) {
        m_writeNotifier->setEnabled(true);
    }
}

void CAsyncSocket::OnReadable() {
    // A reply larger than the handler reads at a time is handed over in one pass instead of one pass of
    // the event loop per read. The pass ends when the handler stops reading or reads less than its buffer
    // holds (nothing more was waiting), so a handler that leaves bytes waiting hears of them again from the
    // event loop, as before.
    constexpr int kReadsPerPass = 32;
    for (int pass = 0; pass < kReadsPerPass && m_fd >= 0 && m_stage == Stage::Connected; ++pass) {
        std::uint8_t probe = 0;
        ssize_t n = 0;
        do {
            n = ::recv(m_fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            m_readInNotification = false;
            m_handler.OnReceive(0);
            if (!m_readInNotification) {
                return;
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        int error = n == 0 ? 0 : errno;
        if (const int aborted = m_abortError.load(); aborted != 0) {
            error = aborted; // the end that Abort made
        }
        m_stage = Stage::PeerClosed;
        StopNotifiers();
        m_handler.OnClose(error);
        return;
    }
}

void CAsyncSocket::OnWritable() {
    m_writeNotifier->setEnabled(false);
    if (m_stage == Stage::Connecting) {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) {
            error = errno;
        }
        if (error == 0) {
            m_stage = Stage::Connected;
            m_readNotifier->setEnabled(true);
        } else {
            m_stage = Stage::PeerClosed;
            StopNotifiers();
        }
        m_handler.OnConnect(error);
        return;
    }
    if (m_stage == Stage::Connected) {
        m_handler.OnSend(0);
    }
}

void CAsyncSocket::StopNotifiers() {
    if (m_readNotifier != nullptr) {
        m_readNotifier->setEnabled(false);
    }
    if (m_writeNotifier != nullptr) {
        m_writeNotifier->setEnabled(false);
    }
}

void CAsyncSocket::Close() {
    std::unique_ptr<QObject> context;
    {
        std::unique_lock guard(m_fdLock);
        StopNotifiers();
        CloseDescriptor(m_fd);
        context = std::move(m_context);
        m_readNotifier = nullptr;
        m_writeNotifier = nullptr;
    }
    m_stage = Stage::Closed;
    if (context != nullptr) {
        // Close may run inside one of the context's own notifications; the event loop deletes it once
        // that notification has returned.
        context->disconnect();
        context.release()->deleteLater();
    }
}

bool CAsyncSocket::SetSendBufferSize(int bytes) {
    std::shared_lock guard(m_fdLock);
    return m_fd >= 0 && ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

// ---------------------------------------------------------------------------------------------------------

void NameCurrentThread(const char* role) {
    std::string name(role);
    name.resize(std::min<std::size_t>(name.size(), 15));
    ::pthread_setname_np(::pthread_self(), name.c_str());
}

// ---------------------------------------------------------------------------------------------------------

CStreamSocket::~CStreamSocket() {
    Close();
}

CStreamSocket::CStreamSocket(CStreamSocket&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

CStreamSocket& CStreamSocket::operator=(CStreamSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

CStreamSocket CStreamSocket::Connect(std::uint32_t address, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {};
    }
    sockaddr_in in = MakeAddress(address, port);
    if (::connect(fd, AsSockaddr(in), sizeof in) < 0) {
        CloseDescriptor(fd);
        return {};
    }
    return CStreamSocket(fd);
}

CStreamSocket::ReadResult CStreamSocket::Read(std::span<std::uint8_t> out, int milliseconds) {
    if (m_fd < 0) {
        return {ReadStatus::Failed, 0};
    }
    if (!WaitReady(m_fd, POLLIN, milliseconds)) {
        return {ReadStatus::TimedOut, 0};
    }
    ssize_t n = 0;
    do {
        n = ::recv(m_fd, out.data(), out.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return {ReadStatus::Failed, 0};
    }
    if (n == 0) {
        return {ReadStatus::Closed, 0};
    }
    return {ReadStatus::Data, static_cast<std::size_t>(n)};
}

bool CStreamSocket::WriteAll(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty() && m_fd >= 0) {
        ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return bytes.empty();
}

bool CStreamSocket::SetReceiveBufferSize(int bytes) {
    return m_fd >= 0 && ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

void CStreamSocket::Close() {
    CloseDescriptor(m_fd);
}

// ---------------------------------------------------------------------------------------------------------

CListenSocket::~CListenSocket() {
    Close();
}

bool CListenSocket::Listen(std::uint32_t address, std::uint16_t port, int backlog) {
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        return false;
    }
    int yes = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in in = MakeAddress(address, port);
    if (::bind(m_fd, AsSockaddr(in), sizeof in) < 0 || ::listen(m_fd, backlog) < 0) {
        Close();
        return false;
    }
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &size) < 0) {
        Close();
        return false;
    }
    m_port = ntohs(bound.sin_port);
    return true;
}

CStreamSocket CListenSocket::Accept(int milliseconds) {
    if (m_fd < 0 || !WaitReady(m_fd, POLLIN, milliseconds)) {
        return {};
    }
    int fd = 0;
    do {
        fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? CStreamSocket() : CStreamSocket(fd);
}

void CListenSocket::Close() {
    CloseDescriptor(m_fd);
    m_port = 0;
}

} // namespace platform
