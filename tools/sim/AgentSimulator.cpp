/*
 * Runs a TCP server on the loopback address in a Qt thread of its own and answers each command
 * with the actions CSimSession returns for it. Socket bytes go into CAgentServerCodec, which hands
 * decoded commands and framed replies back to CSimConnection; the replies are then gathered,
 * delayed or split as the config asks. The owner's thread reaches the connections through queued
 * calls and reads results from CRecord under its lock. Config, keys and log are read by the
 * server's thread without a lock, so they must be set before Start.
 */
#include "tools/sim/AgentSimulator.h"

#include "platform/QueuedCall.h"
#include "tools/sim/AgentCodec.h"
#include "tools/sim/ServerLayouts.h"
#include "tools/sim/SimSession.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <openssl/crypto.h>
#include <utility>

namespace sim {

namespace {

// What the server's thread reports to the owner's thread.
struct CRecord {
    // Mutable, so that const readers such as WaitFor can lock and wait.
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<CAgentSimulator::Received> received;
    CAgentSimulator::Stats stats;

    // Runs f with the lock held, so f must not call Update again: the mutex is not recursive.
    // Waiters are woken after the lock is released, so they do not block on it straight away.
    template <class F> void Update(F&& f) {
        {
            std::lock_guard guard(lock);
            f(*this);
        }
        changed.notify_all();
    }
};

struct CShared {
    SimConfig config;
    std::shared_ptr<const CSimKeys> keys;
    CAgentSimulator::LogFunction log;
    CRecord record;
    // Written by the server's thread in Listen, before Start is told that listening worked. It
    // keeps its value after Stop.
    std::uint16_t port = 0;

    void Log(const std::string& line) const {
        if (log) {
            log(line);
        }
    }
};

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// One client's connection, living on the server's thread. The codec calls it back in two roles:
// OnPacket for each decoded command and SendBytes for each framed packet.
class CSimConnection final : public QObject, public net::CPacketSink, public net::CByteSink {
public:
    // The last value given to the session depends on connection number and port alone, so it
    // repeats from run to run: connection 2 on port 5000 gets 2 * 7919 + 5000 = 20838.
    CSimConnection(QTcpSocket* socket, CShared& shared, int number, QObject* parent)
        : QObject(parent), m_socket(socket), m_shared(shared), m_number(number),
          m_codec(shared.keys->header, shared.keys->body, shared.keys->challenge, *shared.keys->rsa),
          m_session(shared.config, shared.port, static_cast<std::uint32_t>(number) * 7919U + shared.port) {
        // Takes the socket over from the QTcpServer, so that it is destroyed together with this
        // object.
        m_socket->setParent(this);
        m_splitTimer.setInterval(std::max(0, m_shared.config.splitIntervalMs));
        QObject::connect(&m_splitTimer, &QTimer::timeout, this, [this] { WriteNextPiece(); });
        QObject::connect(m_socket, &QTcpSocket::readyRead, this, [this] { OnReadable(); });
        // The socket is a child of this object and is still emitting its signal here, so deletion
        // has to wait for the event loop.
        QObject::connect(m_socket, &QTcpSocket::disconnected, this, [this] {
            Log("closed");
            deleteLater();
        });
        // The timer is only prepared here; OnReadable starts it once the key exchange is complete.
        if (m_shared.config.keepAliveMs > 0) {
            m_keepAliveTimer.setInterval(m_shared.config.keepAliveMs);
            QObject::connect(&m_keepAliveTimer, &QTimer::timeout, this, [this] { SendKeepAlive(); });
        }
    }

    // Does nothing before the exchange is complete, as there is no connection key to encrypt with
    // yet.
    void SendKeepAlive() {
        if (m_codec.GetStage() != CAgentServerCodec::Stage::Secured) {
            return;
        }
        Command command = m_session.KeepAlive();
        Log("send SYS_SYN channel " + std::to_string(m_shared.config.keepAliveChannel));
        Batch([&] { m_codec.Send(command, *this); });
    }

    void Drop() {
        Log("dropping the connection");
        CloseWhenWritten();
    }

    bool OnPacket(std::span<const std::uint8_t> command) override {
        const std::uint32_t dataLen = net::ReadLe32(command, net::kOffDataLen);
        CAgentSimulator::Received received;
        received.connection = m_number;
        received.code = net::ReadLe32(command, net::kOffCmd);
        received.cmdId = net::ReadLe32(command, net::kOffCmdId);
        received.channel = net::ReadLe32(command, net::kOffChannel);
        received.dataLen = dataLen;
        // The decrypted body can end in cipher padding, so the recorded copy stops where the data
        // length field says: a length of 5 in an 8-byte data area keeps 5 bytes. The minimum
        // covers a field that claims more than arrived.
        const std::size_t length = std::min<std::size_t>(command.size(), net::kCommandHeaderSize + dataLen);
        received.command.assign(command.begin(), command.begin() + static_cast<std::ptrdiff_t>(length));
        if (m_shared.log) { // the line is only built for a listener
            Log("recv " + CommandName(received.code) + " id " + std::to_string(received.cmdId) + " channel " +
                std::to_string(received.channel) + " length " + std::to_string(length));
        }
        // The command is recorded before it is answered, so a waiting test may see it before the
        // reply is on the wire. received is empty after the move, which is why the log line comes
        // earlier.
        m_shared.record.Update([&](CRecord& r) { r.received.push_back(std::move(received)); });

        std::vector<SimAction> actions = m_session.OnCommand(command);
        // Actions with the same delay leave together, in order.
        std::size_t first = 0;
        // Only neighbours with equal delays are joined. Delays 0, 0, 50, 0 make three groups, and
        // the last one leaves before the one held for 50 ms.
        while (first < actions.size()) {
            std::size_t end = first + 1;
            while (end < actions.size() && actions[end].delayMs == actions[first].delayMs) {
                ++end;
            }
            std::vector<SimAction> group(
                std::make_move_iterator(actions.begin() + static_cast<std::ptrdiff_t>(first)),
                std::make_move_iterator(actions.begin() + static_cast<std::ptrdiff_t>(end)));
            const int delay = actions[first].delayMs;
            // Without a delay this still runs inside the batch that OnReadable opened, so the
            // answers join its single write.
            if (delay <= 0) {
                Carry(group);
            } else {
                Log("holding the answer for " + std::to_string(delay) + " ms");
                // The timer fires after that batch has ended, so the group needs a batch of its
                // own. With this object as context, the call is dropped if the connection is
                // deleted first.
                QTimer::singleShot(delay, this, [this, group = std::move(group)]() mutable {
                    Batch([&] { Carry(group); });
                });
            }
            first = end;
        }
        return true;
    }

    // Counts packets, while stats.writes counts writes to the socket: three replies gathered in
    // one batch add 3 here and, without splitting, 1 there.
    bool SendBytes(std::span<const std::uint8_t> bytes) override {
        m_shared.record.Update([](CRecord& r) { ++r.stats.packetsSent; });
        if (m_batchDepth > 0 && m_shared.config.coalesce) {
            m_batch.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        } else {
            Write(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size())));
        }
        return true;
    }

private:
    void Log(const std::string& line) const {
        m_shared.Log("connection " + std::to_string(m_number) + ": " + line);
    }

    // Batches may nest; the bytes go out when the outermost one ends. m_batch is emptied before
    // Write is called.
    template <class F> void Batch(F&& f) {
        ++m_batchDepth;
        f();
        if (--m_batchDepth == 0 && !m_batch.isEmpty()) {
            Write(std::exchange(m_batch, QByteArray()));
        }
    }

    // Once the connection is closing, the remaining actions are dropped, including those of a
    // delayed group that comes due later.
    void Carry(std::vector<SimAction>& actions) {
        for (SimAction& action : actions) {
            if (m_closing) {
                return;
            }
            if (action.kind == SimAction::Kind::Close) {
                Log("closing instead of answering");
                CloseWhenWritten();
                continue;
            }
            const std::uint32_t code = net::ReadLe32(action.command, net::kOffCmd);
            if (m_shared.log) {
                Log("send " + CommandName(code) + " id " +
                    std::to_string(net::ReadLe32(action.command, net::kOffCmdId)) + " length " +
                    std::to_string(action.command.size()));
            }
            // A reply that cannot be framed is logged and skipped; the connection stays open.
            if (!m_codec.Send(action.command, *this)) {
                Log("reply " + Hex(code) + " cannot be framed");
            }
        }
    }

    void OnReadable() {
        const QByteArray bytes = m_socket->readAll();
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
        // Taken before decoding, so that the change to Secured can be noticed afterwards and
        // counted once.
        const bool wasSecured = m_codec.GetStage() == CAgentServerCodec::Stage::Secured;
        int used = 0;
        // One read can hold several packets; the batch lets all their immediate replies leave as
        // one write when coalescing is on.
        Batch([&] { used = m_codec.Receive(m_buffer, *this, *this); });
        // Invalid data empties the whole buffer, but the client stays connected and the next read
        // starts afresh. Otherwise the unused tail stays for the next read.
        if (used < 0) {
            Log("invalid data, " + std::to_string(m_buffer.size()) + " bytes dropped");
            m_buffer.clear();
            m_shared.record.Update([](CRecord& r) { ++r.stats.invalidData; });
        } else {
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + used);
        }
        if (!wasSecured && m_codec.GetStage() == CAgentServerCodec::Stage::Secured) {
            Log("key exchange complete");
            m_shared.record.Update([](CRecord& r) { ++r.stats.secured; });
            if (m_shared.config.keepAliveMs > 0) {
                m_keepAliveTimer.start();
            }
        }
    }

    void Write(QByteArray bytes) {
        if (m_shared.config.replyDelayMs > 0) {
            // Every timer sends the oldest held write, so writes leave in the order they were made.
            m_held.push_back(std::move(bytes));
            // Each held write has exactly one timer, so m_held cannot be empty when a timer fires.
            // If the connection is closing, the last held write disconnects, unless pieces are
            // still waiting; WriteNextPiece then does it.
            QTimer::singleShot(m_shared.config.replyDelayMs, Qt::PreciseTimer, this, [this] {
                QByteArray next = std::move(m_held.front());
                m_held.pop_front();
                WriteNow(std::move(next));
                if (m_closing && m_held.empty() && m_pieces.empty()) {
                    m_socket->disconnectFromHost();
                }
            });
            return;
        }
        WriteNow(std::move(bytes));
    }

    void WriteNow(QByteArray bytes) {
        const std::size_t piece = m_shared.config.splitBytes;
        if (piece == 0 && m_pieces.empty()) {
            m_socket->write(bytes);
            // Out now rather than on the next pass of the event loop, so the client decodes this packet
            // while the next one is still being framed.
            m_socket->flush();
            m_shared.record.Update([](CRecord& r) { ++r.stats.writes; });
            return;
        }
        // With splitBytes 4, ten bytes become pieces of 4, 4 and 2, as mid stops at the end. The
        // step must not be 0, or the loop would not advance, so unsplit bytes form one piece.
        const qsizetype step = piece == 0 ? bytes.size() : static_cast<qsizetype>(piece);
        for (qsizetype at = 0; at < bytes.size(); at += step) {
            m_pieces.push_back(bytes.mid(at, step));
        }
        if (!m_splitTimer.isActive()) {
            m_splitTimer.start();
        }
    }

    // Sends one piece per tick and stops the timer when none are left. Each piece counts as a
    // write of its own.
    void WriteNextPiece() {
        if (!m_pieces.empty()) {
            m_socket->write(m_pieces.front());
            m_socket->flush();
            m_pieces.pop_front();
            m_shared.record.Update([](CRecord& r) { ++r.stats.writes; });
        }
        if (m_pieces.empty()) {
            m_splitTimer.stop();
            if (m_closing && m_held.empty()) {
                m_socket->disconnectFromHost();
            }
        }
    }

    // Disconnects at once if nothing is queued; otherwise the timer that empties the last queue
    // does it. disconnectFromHost itself still lets Qt send what the socket has buffered.
    void CloseWhenWritten() {
        m_closing = true;
        m_keepAliveTimer.stop();
        if (m_pieces.empty() && m_held.empty()) {
            m_socket->disconnectFromHost();
        }
    }

    QTcpSocket* m_socket;
    CShared& m_shared;
    const int m_number;
    CAgentServerCodec m_codec;
    CSimSession m_session;
    // Bytes received but not yet consumed by the codec, still encrypted.
    std::vector<std::uint8_t> m_buffer;
    QByteArray m_batch;
    int m_batchDepth = 0;
    // Parts of split writes, sent from the front by m_splitTimer.
    std::deque<QByteArray> m_pieces;
    // Whole writes waiting for replyDelayMs; they may still be split afterwards.
    std::deque<QByteArray> m_held;
    QTimer m_splitTimer;
    QTimer m_keepAliveTimer;
    bool m_closing = false;
};

// Created on the server's thread, so the sockets and connections it makes belong to that thread as
// well.
class CSimListener final : public QObject {
public:
    explicit CSimListener(CShared& shared) : m_shared(shared) {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { Accept(); });
    }

    // Port 0 lets the system choose a free port, so the real number is read back. It is stored
    // before Accept can run, because connections need it when they are built.
    bool Listen(std::uint16_t port, std::string& error) {
        if (!m_server.listen(QHostAddress::LocalHost, port)) {
            error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                    m_server.errorString().toStdString();
            return false;
        }
        m_shared.port = m_server.serverPort();
        return true;
    }

    template <class F> void ForEachConnection(F&& f) {
        for (CSimConnection* connection : findChildren<CSimConnection*>(Qt::FindDirectChildrenOnly)) {
            f(*connection);
        }
    }

private:
    void Accept() {
        // Takes every connection that is waiting by now; a null socket ends the loop.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            const int number = ++m_count;
            m_shared.record.Update([](CRecord& r) { ++r.stats.connections; });
            m_shared.Log("connection " + std::to_string(number) + ": from " +
                         socket->peerAddress().toString().toStdString() + ":" +
                         std::to_string(socket->peerPort()));
            // Every write is a whole reply the client waits for; none may wait for an acknowledgement.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // Owned by this listener through Qt's parent; it deletes itself when the peer goes.
            new CSimConnection(socket, m_shared, number, this);
        }
    }

    CShared& m_shared;
    QTcpServer m_server;
    int m_count = 0;
};

// Owns the event loop in which the listener and its connections run. An object is started once,
// since its promises can be fulfilled only once.
class CServerThread final : public QThread {
public:
    explicit CServerThread(CShared& shared) : m_shared(shared) { setObjectName("agent simulator"); }

    std::promise<std::string> ready; // empty text once listening
    std::uint16_t port = 0;
    // Set while the event loop can take calls and null otherwise; atomic because the owner's
    // thread loads it.
    std::atomic<CSimListener*> listener{nullptr};

    // Ends the thread's event loop (when it runs one) and waits until run() has returned.
    void Finish() {
        quit();
        wait();
        // QThread::wait synchronises inside Qt, where the thread sanitizer cannot see it; this wait
        // makes the end of run() visible to it too, before the owner frees what the thread used.
        m_finished.wait();
    }

protected:
    void run() override {
        Serve();
        // The thread's own libcrypto state (random generators of the key exchange) is freed here, before
        // wait() returns, not later by the thread's exit handlers while the process may already be ending.
        OPENSSL_thread_stop();
        m_done.set_value();
    }

private:
    // The listener is a local variable, so it and its connections are destroyed on the thread that
    // made them. Both ways through set ready, otherwise Start would wait forever.
    void Serve() {
        CSimListener server(m_shared);
        std::string error;
        if (!server.Listen(port, error)) {
            ready.set_value(error);
            return;
        }
        // Published before ready is set, so a caller that returns from Start already finds the
        // listener.
        listener = &server;
        ready.set_value({});
        exec();
        listener = nullptr;
    }

    CShared& m_shared;
    std::promise<void> m_done;
    std::shared_future<void> m_finished = m_done.get_future().share();
};

} // namespace

// The thread refers to shared, so shared is declared first and destroyed last.
struct CAgentSimulator::Impl {
    CShared shared;
    std::unique_ptr<CServerThread> thread;

    // Only queues the call and returns, so f has usually not run yet when the caller goes on.
    // Without a running server the call is dropped silently.
    template <class F> void OnServerThread(F&& f) {
        if (!thread || !thread->isRunning()) {
            return;
        }
        // The listener lives until the thread's loop ends; events still queued then are dropped with it.
        if (CSimListener* listener = thread->listener.load()) {
            platform::PostQueued(listener, [listener, f = std::forward<F>(f)]() mutable { f(*listener); });
        }
    }
};

CAgentSimulator::CAgentSimulator(SimConfig config, std::shared_ptr<const CSimKeys> keys)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->shared.config = std::move(config);
    m_impl->shared.keys = std::move(keys);
}

// A QThread must not be destroyed while it runs, so the thread is ended first.
CAgentSimulator::~CAgentSimulator() {
    Stop();
}

// The function is called on the server's thread and must be able to run there.
void CAgentSimulator::SetLog(LogFunction log) {
    m_impl->shared.log = std::move(log);
}

bool CAgentSimulator::Start(std::uint16_t port, std::string& error) {
    if (m_impl->thread) {
        error = "the simulator is already running";
        return false;
    }
    if (!m_impl->shared.keys || !m_impl->shared.keys->rsa) {
        error = "the simulator has no keys";
        return false;
    }
    // Held locally until listening has worked, so a failed start leaves no thread behind and Start
    // can be called again.
    auto thread = std::make_unique<CServerThread>(m_impl->shared);
    thread->port = port;
    auto ready = thread->ready.get_future();
    thread->start();
    // Blocks until the server's thread listens or has failed; empty text means success and also
    // clears an older error.
    error = ready.get();
    if (!error.empty()) {
        thread->Finish();
        return false;
    }
    m_impl->thread = std::move(thread);
    return true;
}

// Does nothing when no server runs. Received commands and counters are kept, so a later Start adds
// to them.
void CAgentSimulator::Stop() {
    if (!m_impl->thread) {
        return;
    }
    m_impl->thread->Finish();
    m_impl->thread.reset();
}

std::uint16_t CAgentSimulator::Port() const {
    return m_impl->shared.port;
}

void CAgentSimulator::SendKeepAlive() {
    m_impl->OnServerThread(
        [](CSimListener& l) { l.ForEachConnection([](CSimConnection& c) { c.SendKeepAlive(); }); });
}

void CAgentSimulator::DropConnections() {
    m_impl->OnServerThread([](CSimListener& l) { l.ForEachConnection([](CSimConnection& c) { c.Drop(); }); });
}

// Returns a copy made under the lock, as the server's thread may append at any moment.
std::vector<CAgentSimulator::Received> CAgentSimulator::ReceivedCommands() const {
    std::lock_guard guard(m_impl->shared.record.lock);
    return m_impl->shared.record.received;
}

CAgentSimulator::Stats CAgentSimulator::GetStats() const {
    std::lock_guard guard(m_impl->shared.record.lock);
    return m_impl->shared.record.stats;
}

// Tests done before waiting, so a condition already met returns at once, and again after each
// change; at the limit its last result is returned. done runs with the record locked and must not
// call ReceivedCommands or GetStats, which take the same lock.
bool CAgentSimulator::WaitFor(const std::function<bool(const std::vector<Received>&, const Stats&)>& done,
                              std::chrono::milliseconds limit) const {
    const CRecord& record = m_impl->shared.record;
    std::unique_lock guard(record.lock);
    return record.changed.wait_for(guard, limit, [&] { return done(record.received, record.stats); });
}

} // namespace sim
