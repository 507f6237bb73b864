/*
 * Runs one encrypted connection with a worker thread of its own. Socket notifications collect
 * bytes in m_receiveBuffer and queue work; the worker moves them to m_handlingBuffer, lets the
 * codec decode them and passes each command through OnPacket to OnCommand. In the other direction
 * SendCmd lists the request id, arms its timer and hands the command to the codec, whose output
 * reaches the send queue through SendBytes; OnSend writes what the socket could not take at first.
 * A generation counter, raised by DropReceived, makes the worker discard bytes of a connection
 * that is gone. Create must come before ConnectTo, as it clears what the previous connection left.
 */
#include "protocol/AgentSocket.h"

#include "net/Command.h"
#include "platform/Resolver.h"
#include "protocol/Commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>

namespace protocol {

namespace {

constexpr std::size_t kReceiveChunk = 1024;

// Hashes the thread id to a number that serves only to tell workers apart in the log; it is not a
// system handle.
unsigned ThreadTag(const std::jthread& thread) {
    return static_cast<unsigned>(std::hash<std::thread::id>{}(thread.get_id()));
}

// Raises the peak without a lock. A failed exchange reloads seen, so a larger value stored
// meanwhile wins: with a peak of 500, a call with 800 gives up once another thread has stored 900.
void RaisePeak(std::atomic<std::size_t>& peak, std::size_t value) {
    std::size_t seen = peak.load();
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
}

} // namespace

// Listing a pair here has two effects: SendCmd arms a timer under the response code, and once one
// such request was sent, OnPacket drops replies of that code whose id is not listed.
std::optional<std::uint32_t> PairedResponse(std::uint32_t requestCode) {
    switch (requestCode) {
    case CMD_SV_REQ_CHECK_PIC:
        return CMD_SV_REP_CHECK_PIC;
    case CMD_REQ_LOGON:
        return CMD_REP_LOGON;
    case CMD_REQ_OUTGAME:
        return CMD_REP_OUTGAME;
    case CMD_AS_REQ_QSTATUS:
        return CMD_AS_REP_QSTATUS;
    case CMD_AS_REQ_QLIST:
        return CMD_AS_REP_QLIST;
    case CMD_AS_REQ_LGAME_ADV:
        return CMD_AS_REP_LGAME_ADV;
    case CMD_AS_REQ_DEALERLIST:
        return CMD_AS_REP_DEALERLIST;
    case CMD_AS_REQ_LOGON_LCLOBBY:
        return CMD_AS_REP_LOGON_LCLOBBY;
    case CMD_AS_REQ_CS_REQUEST_ROAD:
        return CMD_AS_REP_CS_REQUEST_ROAD;
    default:
        return std::nullopt;
    }
}

AgentSocket::AgentSocket(const net::AgentKeyMaterial& keys, Ticks ticks)
    : CTimeoutTable(ticks == Ticks::Thread ? Clock::Thread : Clock::Manual), m_socket(*this),
      m_sendQueue(std::make_unique<net::CSendQueue>(static_cast<net::CStreamWriter&>(*this), kSendLimit)) {
    // The array is one byte longer than the key; just the first kDes3KeySize bytes go to the body
    // cipher.
    std::array<std::uint8_t, net::kDes3KeySize + 1> bodyKey{};
    // A derivation that fails leaves the zeroed key in place; the keys are still set, but the socket then
    // says its keys are not usable instead of running every exchange with a key nobody derived.
    const bool derived = net::DeriveBodyKey(keys, bodyKey);
    // SetUpProcessKeys stands before derived in the condition so that short-circuiting cannot skip
    // it when the derivation failed.
    m_keysReady = net::SetUpProcessKeys(m_headerCipher, net::AsBytes(keys.header), m_bodyCipher,
                                        std::span(bodyKey).first(net::kDes3KeySize)) &&
                  derived;
    // Must exist before the worker starts, because HandleItem uses the codec without a null check.
    m_codec = std::make_unique<net::CPacketCodec>(0, m_headerCipher, m_bodyCipher, keys.challenge);
    SetSink(this);
    {
        std::lock_guard guard(m_workerLock);
        StartWorkerLocked();
    }
}

AgentSocket::~AgentSocket() {
    // Waits for a tick in progress; the table's own thread reports to no one from here on.
    SetSink(nullptr);
    // What was received and not handled is dropped, so the wait is for the command in hand only.
    Close();
    WaitForWorkers(-1);
    std::lock_guard guard(m_workerLock);
    // Reached with a joinable worker when an earlier WaitForWorkers ran out of time:
    // m_workerStopping is then still set and the call above returns at once, so the waiting is
    // done here.
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

// --------------------------------------------------------------------------------------------- threads

void AgentSocket::StartWorkerLocked() {
    if (m_worker.joinable()) {
        m_worker.join(); // a worker that outlived an earlier wait; it is finishing
    }
    // A thread can only be joined without a time limit, so the worker also fulfils this promise as
    // its last step, which lets WaitForWorkers give up after a given time.
    std::promise<void> exited;
    m_workerExit = exited.get_future();
    m_workerStopping = false;
    m_worker = std::jthread([this, done = std::move(exited)](std::stop_token stop) mutable {
        platform::NameCurrentThread("agent worker");
        WorkerLoop(std::move(stop));
        done.set_value();
    });
}

// Hands work to the worker. With one data item waiting, a second adds nothing; behind a waiting
// disconnect a new data item is added, so the order of events is kept.
void AgentSocket::Queue(WorkItem item) {
    {
        std::lock_guard guard(m_receiveLock);
        // A data item takes the whole receive buffer, so one that waits already covers these bytes too.
        if (item.disconnect || m_items.empty() || m_items.back().disconnect) {
            m_items.push_back(item);
        }
    }
    m_workReady.notify_one();
    std::lock_guard guard(m_workerLock);
    // The worker was told to stop, perhaps has already ended, and would leave this item lying.
    // Starting a new one first joins the old one, so the caller may block until that has finished.
    if (m_workerStopping) {
        StartWorkerLocked();
    }
}

void AgentSocket::WorkerLoop(std::stop_token stop) {
    for (;;) {
        WorkItem item;
        {
            std::unique_lock guard(m_receiveLock);
            // A stop lets the worker finish the items it was given first.
            if (!m_workReady.wait(guard, stop, [this] { return !m_items.empty(); })) {
                return;
            }
            item = m_items.front();
            m_items.pop_front();
        }
        HandleItem(item);
    }
}

void AgentSocket::HandleItem(const WorkItem& item) {
    // Held through the decode and the observer calls made from it, so those calls never overlap,
    // even when one worker follows another.
    std::lock_guard handling(m_handlingLock);
    if (item.disconnect) {
        TraceLog().Log("Agent disconnect");
        WithObserver([&](CAgentObserver& observer) { observer.OnDisconnected(item.error); });
        return;
    }
    TraceLog().Log("Agent recv Lock in HandleThread");
    std::uint64_t generation = 0;
    {
        // The receive lock covers only the hand-over, not the decode, so the socket's thread can
        // go on receiving while a packet is worked on.
        std::lock_guard receive(m_receiveLock);
        generation = m_receiveGeneration.load();
        if (m_handlingGeneration.load() != generation) {
            // Left from a connection that is gone: a new stream starts with nothing before it.
            m_handlingBuffer.Clear();
            m_codec->DropPendingHeader();
            m_handlingGeneration.store(generation);
        }
        m_handlingBuffer.Append(m_receiveBuffer.Data());
        m_receiveBuffer.Clear();
        // Stored under the same lock that empties the receive buffer, so the total stays right for
        // OnReceive: 300 bytes left over plus 700 received become 1000 waiting and 0 received.
        m_handlingWaiting.store(m_handlingBuffer.Size());
    }
    TraceLog().Log("Agent recv unLock in HandleThread");
    int used = m_codec->Receive(m_handlingBuffer.Data(), *this, *this);
    if (used < 0) {
        // A decode that stopped because its bytes were forgotten meanwhile is no invalid packet.
        if (m_receiveGeneration.load() == generation) {
            ErrorLog().Log("Invalid Packet %d bytes", static_cast<int>(m_handlingBuffer.Size()));
        }
        m_handlingBuffer.Clear();
    } else {
        // The unused tail is the start of a packet still incomplete. With 1000 bytes held and 900
        // used, 100 stay and the next chunk is appended to them.
        m_handlingBuffer.Consume(static_cast<std::size_t>(used));
    }
    m_handlingWaiting.store(m_handlingBuffer.Size());
}

void AgentSocket::DropReceived() {
    std::lock_guard guard(m_receiveLock);
    m_receiveBuffer.Clear();
    // Tells a decode in progress that its bytes are obsolete. The handling buffer itself is left
    // to the worker, so this needs no handling lock and does not wait for the decode.
    m_receiveGeneration.fetch_add(1);
    // Disconnect items stay queued, otherwise the observer would not hear that the connection
    // ended.
    std::erase_if(m_items, [](const WorkItem& item) { return !item.disconnect; });
}

void AgentSocket::LoseConnection(const char* what, std::size_t bytes) {
    // The exchange lets just one caller through when the receiving and a sending thread hit their
    // limits together; Create opens it again.
    if (m_lost.exchange(true)) {
        return;
    }
    m_connected.store(false);
    TraceLog().Log("Agent connection dropped: %zu bytes %s", bytes, what);
    // Shut first, so that no sender on another thread gets anything more out; then nothing is kept.
    m_socket.Abort(kErrTooMuchBuffered);
    DropReceived();
    ResetSendQueue();
}

void AgentSocket::WaitForWorkers(int milliseconds) {
    std::unique_lock guard(m_workerLock);
    if (!m_worker.joinable() || m_workerStopping) {
        return;
    }
    m_workerStopping = true;
    m_worker.request_stop();
    // Taken out under the lock, because a restart during the unlocked wait below puts a new future
    // into the member.
    std::future<void> exit = std::move(m_workerExit);
    guard.unlock();
    bool finished = milliseconds < 0 ||
                    exit.wait_for(std::chrono::milliseconds(milliseconds)) == std::future_status::ready;
    guard.lock();
    // Checked again because Queue may have started a new worker during the wait, which clears the
    // flag; joining that one could block without end. After the join the flag stays set, so the
    // next Queue starts a worker.
    if (finished && m_workerStopping && m_worker.joinable()) {
        m_worker.join();
    }
}

// ------------------------------------------------------------------------------------- socket operations

bool AgentSocket::Create() {
    bool created = m_socket.Create();
    // Nothing of an earlier connection, sent or received, reaches the new one.
    ResetSendQueue();
    DropReceived();
    m_peakReceived.store(0);
    m_peakQueued.store(0);
    m_lost.store(false);
    return created;
}

void AgentSocket::ResetSendQueue() {
    // The exclusive lock waits until no sender or flush still uses the old queue. A thread that
    // holds the shared lock must therefore release it before it gets here.
    std::unique_lock guard(m_sendLock);
    m_sendQueue = std::make_unique<net::CSendQueue>(static_cast<net::CStreamWriter&>(*this), kSendLimit);
}

bool AgentSocket::ConnectTo(std::string_view host, int port) {
    const std::string text(host);
    TraceLog().Log("Agent connect to %s:%d", text.c_str(), port);
    // Dotted text needs no lookup. A name is resolved on the calling thread, which blocks
    // meanwhile, and only the first address of the answer is tried.
    std::optional<std::uint32_t> address = platform::ParseDottedIpv4(host);
    if (!address) {
        platform::ResolveResult answer = platform::ResolveIpv4(host);
        if (answer.Ok()) {
            address = answer.addresses.front();
        }
    }
    // The port range is checked before the narrowing cast, which would turn 65536 into 0. A
    // failure leaves m_host at its earlier value.
    if (!address || port < 1 || port > 65535 ||
        m_socket.Connect(*address, static_cast<std::uint16_t>(port)) != 0) {
        Close();
        return false;
    }
    m_host = text;
    return true;
}

// Goes straight to the codec, so neither the connected check nor the timer of SendCmd applies; the
// owner arms kKeyExchangeTimeoutKey with id 0 itself.
bool AgentSocket::StartKeyExchange() {
    return m_codec->StartKeyExchange(*this);
}

void AgentSocket::Close() {
    // Nothing can be sent on a closed socket, so senders are refused at once rather than failing there.
    m_connected.store(false);
    m_socket.Close();
    // What is still queued, either way, is dropped rather than worked through.
    ResetSendQueue();
    DropReceived();
}

std::vector<std::uint32_t> AgentSocket::PendingIds(std::uint32_t responseCode) const {
    std::lock_guard guard(m_pendingLock);
    auto it = m_pending.find(responseCode);
    return it == m_pending.end() ? std::vector<std::uint32_t>{} : it->second;
}

std::size_t AgentSocket::PendingSendBytes() const {
    std::shared_lock guard(m_sendLock);
    return m_sendQueue->Pending();
}

AgentSocket::BufferCounts AgentSocket::Buffered() const {
    BufferCounts counts;
    {
        std::lock_guard guard(m_receiveLock);
        counts.received = m_receiveBuffer.Size();
        // With differing generations the handling buffer still holds bytes of an earlier
        // connection, which do not count for this one.
        if (m_handlingGeneration.load() == m_receiveGeneration.load()) {
            counts.received += m_handlingWaiting.load();
        }
    }
    counts.queued = PendingSendBytes();
    counts.peakReceived = m_peakReceived.load();
    counts.peakQueued = m_peakQueued.load();
    return counts;
}

// ------------------------------------------------------------------------------------------ notifications

void AgentSocket::OnConnect(int error) {
    TraceLog().Log("Agent OnConnect");
    m_connected.store(true);
    WithObserver([&](CAgentObserver& observer) { observer.OnConnected(error); });
}

void AgentSocket::OnReceive(int /*error*/) {
    TraceLog().Log("Agent OnReceive");
    std::array<std::uint8_t, kReceiveChunk> chunk{};
    int error = 0;
    std::ptrdiff_t n = m_socket.Receive(chunk, error);
    if (n < 0) {
        ErrorLog().Log("Agent OnReceive Error : %d", error);
        return;
    }
    // Counts bytes of a lost connection too, since they were read even though they are dropped
    // next.
    m_receivedBytes.fetch_add(static_cast<std::uint64_t>(n));
    if (m_lost.load()) {
        return; // read only to be forgotten until the close notification arrives
    }
    const auto size = static_cast<std::size_t>(n);
    std::size_t held = 0;
    {
        std::lock_guard guard(m_receiveLock);
        TraceLog().Log("Agent recv Lock");
        held = m_receiveBuffer.Size();
        if (m_handlingGeneration.load() == m_receiveGeneration.load()) {
            held += m_handlingWaiting.load();
        }
        held += size;
        // The limit itself is still allowed. With 1,048,000 bytes held, a chunk of 1024 makes
        // 1,049,024, above 1,048,576, so it is not stored and the connection is lost.
        if (held <= kReceiveLimit) {
            m_receiveBuffer.Append(std::span(chunk).first(size));
            RaisePeak(m_peakReceived, held);
        }
        TraceLog().Log("Agent recv unLock");
    }
    // Done after the receive lock is released, because LoseConnection takes that lock again
    // through DropReceived and the mutex is not recursive.
    if (held > kReceiveLimit) {
        // The worker cannot keep up with what arrives: the peer floods the connection.
        LoseConnection("received and not handled", held);
        return;
    }
    Queue({false, 0});
    // Queue may replace m_worker on another thread, so even reading its id for the log needs the
    // lock.
    std::lock_guard guard(m_workerLock);
    TraceLog().Log("AgentSocket OnReceive 0x%x", ThreadTag(m_worker));
}

void AgentSocket::OnSend(int /*error*/) {
    std::shared_lock guard(m_sendLock);
    if (!m_sendQueue->Flush()) {
        ErrorLog().Log("Network Error: %d", m_writeError.load());
        return;
    }
    // Asks again as long as bytes remain, so a long backlog goes out over several notifications.
    if (m_sendQueue->Pending() > 0) {
        m_socket.RequestWriteNotification();
    }
}

void AgentSocket::OnClose(int error) {
    m_connected.store(false);
    TraceLog().Log("Agent OnClose");
    // Queued rather than reported here, so commands received before the close reach the observer
    // before OnDisconnected does.
    Queue({true, error});
    std::lock_guard guard(m_workerLock);
    TraceLog().Log("AgentSocket OnClose Thread Handle = 0x%x", ThreadTag(m_worker));
}

// -------------------------------------------------------------------------------------------- sending

bool AgentSocket::SendCmd(std::span<std::uint8_t> command) {
    if (!m_connected.load()) {
        return false;
    }
    // Code and id are read before the codec gets the buffer, since framing may change it in place.
    const std::uint32_t code = net::ReadLe32(command, net::kOffCmd);
    TraceLog().Log("AgentBusiness send cmd = 0x%x", code);
    if (std::optional<std::uint32_t> response = PairedResponse(code)) {
        const std::uint32_t id = net::ReadLe32(command, net::kOffCmdId);
        {
            std::lock_guard guard(m_pendingLock);
            // Listed before the command goes out: a fast reply could otherwise meet a list without
            // its id and be dropped by OnPacket.
            m_pending[*response].push_back(id);
        }
        // Armed before sending and left armed when sending fails: the owner then hears of a time-out.
        Arm(*response, id, m_requestTimeout.load());
    }
    return m_codec->Send(command, *this);
}

bool AgentSocket::SendBytes(std::span<const std::uint8_t> bytes) {
    net::CSendQueue::WriteResult result = net::CSendQueue::WriteResult::Failed;
    std::size_t pending = 0;
    {
        // Shared, so that several senders may enter; it only keeps the queue object from being
        // replaced during the write.
        std::shared_lock guard(m_sendLock);
        result = m_sendQueue->Write(bytes);
        pending = m_sendQueue->Pending();
        if (result == net::CSendQueue::WriteResult::Done && pending > 0) {
            m_socket.RequestWriteNotification();
        }
    }
    switch (result) {
    case net::CSendQueue::WriteResult::Done:
        RaisePeak(m_peakQueued, pending);
        return true;
    case net::CSendQueue::WriteResult::Full:
        // The peer does not read what it is sent.
        LoseConnection("queued to send", pending + bytes.size());
        return false;
    case net::CSendQueue::WriteResult::Failed:
        break;
    }
    // Once the connection was dropped at a limit, failing writes on other threads are expected and
    // not logged as network errors.
    if (!m_lost.load()) {
        ErrorLog().Log("Network Error: %d", m_writeError.load());
    }
    return false;
}

std::ptrdiff_t AgentSocket::WriteSome(std::span<const std::uint8_t> bytes) {
    int error = 0;
    std::ptrdiff_t n = m_socket.WriteSome(bytes, error);
    if (n < 0) {
        // The send queue reports only that a write failed, so the error code is kept here for the
        // log lines in SendBytes and OnSend.
        m_writeError.store(error);
    }
    return n;
}

// ------------------------------------------------------------------------------------------- receiving

bool AgentSocket::OnPacket(std::span<const std::uint8_t> command) {
    // Bytes that were forgotten while they were decoded (a closed or lost connection) go no further.
    if (command.size() < net::kCommandHeaderSize ||
        m_receiveGeneration.load() != m_handlingGeneration.load()) {
        return false;
    }
    std::uint32_t code = net::ReadLe32(command, net::kOffCmd);
    std::uint32_t id = net::ReadLe32(command, net::kOffCmdId);
    if (code == CMD_SV_ERROR_MSG || code == CMD_SV_REP_ACCEPT_KEY2) {
        // Either command ends the key exchange, whose timer runs under this key with id 0. Only
        // the local copies change; OnCommand still sees the real code.
        code = kKeyExchangeTimeoutKey;
        id = 0;
        Disarm(kKeyExchangeTimeoutKey, 0);
    } else if (code == CMD_AS_REP_LGAME_ADV) {
        // Stops the timer ahead of the id check, so even a reply that is dropped below has ended
        // it.
        Disarm(CMD_AS_REP_LGAME_ADV, id);
    }
    {
        std::lock_guard guard(m_pendingLock);
        auto it = m_pending.find(code);
        if (it != m_pending.end() &&
            std::find(it->second.begin(), it->second.end(), id) == it->second.end()) {
            TraceLog().Log("vector have no pCmdHeader->ncmdID");
            // True drops just this command and lets decoding go on; false would make the
            // connection discard its buffered bytes.
            return true;
        }
    }
    Disarm(code, id);
    return OnCommand(command);
}

void AgentSocket::OnExpire(std::uint32_t key, std::uint32_t id) {
    // A connect that ran out of time is reported as a failed OnConnected, so the observer handles
    // it like other connect errors. The key exchange has no such case and ends in OnTimeout.
    if (key == net::kConnectTimeoutKey && id == 0) {
        WithObserver([](CAgentObserver& observer) { observer.OnConnected(net::kErrConnectTimedOut); });
        return;
    }
    {
        std::lock_guard guard(m_pendingLock);
        auto it = m_pending.find(key);
        if (it != m_pending.end()) {
            auto pos = std::find(it->second.begin(), it->second.end(), id);
            if (pos != it->second.end()) {
                // The map entry stays even when its list becomes empty. If request 7 was the only
                // one and timed out, a late reply 7 finds an empty list and is dropped instead of
                // reaching the observer after the time-out.
                it->second.erase(pos);
            }
        }
    }
    WithObserver(
        [&](CAgentObserver& observer) { observer.OnTimeout(static_cast<int>(key), static_cast<int>(id)); });
}

// --------------------------------------------------------------------------------------------- factory

InstalledAgentSocket CreateInstalledAgentSocket(AgentSocket::Ticks ticks) {
    return CreateInstalledAgentSocket(app::ReadInstalledAgentKeys(), ticks);
}

// Returns either a socket with usable keys or a null socket with the reason in error, so callers
// need not ask KeysReady themselves.
InstalledAgentSocket CreateInstalledAgentSocket(const app::AgentKeysResult& keys, AgentSocket::Ticks ticks) {
    InstalledAgentSocket result;
    if (!keys.Ok()) {
        result.error = keys.message;
        return result;
    }
    result.socket = std::make_unique<AgentSocket>(net::ToKeyMaterial(keys.keys), ticks);
    if (!result.socket->KeysReady()) {
        // The constructor has already started the worker; the reset runs the destructor, which
        // stops and joins it.
        result.socket.reset();
        result.error = "the agent keys in agent.ini do not make usable cipher keys";
    }
    return result;
}

} // namespace protocol
