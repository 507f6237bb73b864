#pragma once
// The client's one connection to the agent server: the TCP socket, the packet codec, the receive buffers
// and the worker that decodes and dispatches commands off the socket's thread, the pairing of tracked
// requests with their responses, and the one-second time-out table for requests, connect and key exchange.

#include "app/AgentKeys.h"
#include "net/AddressList.h"
#include "net/ByteBuffer.h"
#include "net/Command.h"
#include "net/KeySetup.h"
#include "net/PacketCodec.h"
#include "net/SendQueue.h"
#include "net/Sinks.h"
#include "net/TimeoutTable.h"
#include "platform/AsyncSocket.h"
#include "protocol/AgentBusiness.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace protocol {

// Callers that know the socket rather than the codec convert the key file here too.
using net::ToKeyMaterial;

// The tracked requests: the response code that ends each, or nullopt for an untracked command.
std::optional<std::uint32_t> PairedResponse(std::uint32_t requestCode);

// Time-out key of the key exchange in the socket's own table: the code of the reply that completes it.
inline constexpr std::uint32_t kKeyExchangeTimeoutKey = net::CMD_SV_REP_ACCEPT_KEY2;

// What one connection may hold in bytes received and not yet handled, and in bytes queued for a peer
// that does not read: far above any legal traffic (a packet is at most about 20 KiB), so only a peer
// that floods the client or never reads gets there. Past either limit the connection is lost.
inline constexpr std::size_t kReceiveLimit = std::size_t{1} << 20;
inline constexpr std::size_t kSendLimit = std::size_t{1} << 20;
// The error the observer's OnDisconnected gets for a connection dropped at one of those limits.
inline constexpr int kErrTooMuchBuffered = static_cast<int>(std::errc::no_buffer_space);

class AgentSocket : public CAgentBusiness,
                    public net::CPacketSink,
                    public net::CByteSink,
                    public net::CTimeoutTable,
                    public net::CTimeoutSink,
                    public net::CConnectTarget,
                    private platform::CAsyncSocketHandler,
                    private net::CStreamWriter {
public:
    enum class Ticks {
        Thread, // a "time-out tick" thread ticks once a second
        Manual, // only Tick() advances the time-outs (tests)
    };

    // Derives the body key from the key texts and keys the connection's header and body ciphers.
    explicit AgentSocket(const net::AgentKeyMaterial& keys, Ticks ticks = Ticks::Thread);
    // Waits for the worker without a limit; on the socket's thread.
    ~AgentSocket() override;

    // False when the key texts could not key the ciphers (a malformed key file would have been refused
    // before); such a connection cannot get through the key exchange.
    bool KeysReady() const { return m_keysReady; }

    // Socket operations, on the thread whose event loop delivers the notifications.
    bool Create() override;
    // Dotted text, or a name looked up on the spot.
    bool ConnectTo(std::string_view host, int port) override;
    bool StartKeyExchange();
    void SetRequestTimeout(std::int32_t seconds) { m_requestTimeout.store(seconds); }
    bool IsConnected() const { return m_connected.load(); }
    void Close();
    // Lets the worker finish what it was given and waits at most `milliseconds` for it (negative: no
    // limit); a worker still busy then is left to finish.
    void WaitForWorkers(int milliseconds);
    const std::string& Host() const { return m_host; }

    // The socket's own time-out table, also for the owner's connect and key-exchange keys.
    void Arm(std::uint32_t key, std::uint32_t id, std::int32_t seconds) override {
        CTimeoutTable::Arm(key, id, seconds);
    }
    bool Disarm(std::uint32_t key, std::uint32_t id) override { return CTimeoutTable::Disarm(key, id); }

    // The request ids still listed for a response code (ids leave the list only when they time out).
    std::vector<std::uint32_t> PendingIds(std::uint32_t responseCode) const;
    // Bytes received and notifications that brought them, and bytes still waiting to be sent.
    std::uint64_t ReceivedBytes() const { return m_receivedBytes.load(); }
    std::size_t PendingSendBytes() const;
    // What the current connection holds now, and the most it held since it was created.
    struct BufferCounts {
        std::size_t received = 0; // received and not yet handled
        std::size_t queued = 0;   // waiting to be sent
        std::size_t peakReceived = 0;
        std::size_t peakQueued = 0;
    };
    BufferCounts Buffered() const;
    // Kernel send buffer of the current socket; tests use a small one to fill it soon.
    bool SetSendBufferSize(int bytes) { return m_socket.SetSendBufferSize(bytes); }

    // CAgentBusiness
    bool SendCmd(std::span<std::uint8_t> command) override;
    // CPacketSink: called by the codec on the worker.
    bool OnPacket(std::span<const std::uint8_t> command) override;
    // CByteSink: every packet whole and in order; what the socket cannot take now follows later.
    bool SendBytes(std::span<const std::uint8_t> bytes) override;
    // CTimeoutSink: on the tick thread.
    void OnExpire(std::uint32_t key, std::uint32_t id) override;

private:
    struct WorkItem {
        bool disconnect = false;
        int error = 0;
    };

    // platform::CAsyncSocketHandler
    void OnConnect(int error) override;
    void OnReceive(int error) override;
    void OnSend(int error) override;
    void OnClose(int error) override;
    // net::CStreamWriter, under the send queue's lock.
    std::ptrdiff_t WriteSome(std::span<const std::uint8_t> bytes) override;

    void Queue(WorkItem item);
    // Forgets what was received and not yet handled: the bytes and the work that would decode them.
    void DropReceived();
    // Treats the connection as lost: nothing more is sent or handled, and the socket's close
    // notification brings the usual disconnect to the observer. Any thread.
    void LoseConnection(const char* why, std::size_t bytes);
    void NoteReceived();
    void WorkerLoop(std::stop_token stop);
    void HandleItem(const WorkItem& item);
    void ResetSendQueue();

    net::CDes3Cipher m_headerCipher;
    net::CDes3Cipher m_bodyCipher;
    bool m_keysReady = false;
    std::unique_ptr<net::CPacketCodec> m_codec;
    platform::CAsyncSocket m_socket;

    // Guards the receive buffer and the work queue; the worker waits on it.
    mutable std::mutex m_receiveLock;
    std::condition_variable_any m_workReady;
    net::CByteBuffer m_receiveBuffer;
    std::deque<WorkItem> m_items;
    // One packet decode at a time; guards the handling buffer. Taken before the receive lock.
    std::mutex m_handlingLock;
    net::CByteBuffer m_handlingBuffer;
    // Counts the times received bytes were forgotten (written under the receive lock); the handling
    // buffer holds bytes of the generation it was last filled in, and the worker empties it before it
    // takes bytes of a later one, and stops decoding what it holds once a later one began.
    std::atomic<std::uint64_t> m_receiveGeneration{0};
    std::atomic<std::uint64_t> m_handlingGeneration{0};
    // Size of the handling buffer for readers on other threads, and the peaks of this connection.
    std::atomic<std::size_t> m_handlingWaiting{0};
    std::atomic<std::size_t> m_peakReceived{0};
    std::atomic<std::size_t> m_peakQueued{0};
    // Set when the connection was dropped at a buffer limit, until the next Create.
    std::atomic<bool> m_lost{false};

    // Replaced with each new socket, so bytes meant for an earlier connection never reach a later one.
    mutable std::shared_mutex m_sendLock;
    std::unique_ptr<net::CSendQueue> m_sendQueue;
    std::atomic<int> m_writeError{0};

    std::atomic<bool> m_connected{false};
    std::atomic<std::int32_t> m_requestTimeout{0};
    std::string m_host;
    std::atomic<std::uint64_t> m_receivedBytes{0};

    mutable std::mutex m_pendingLock;
    std::map<std::uint32_t, std::vector<std::uint32_t>> m_pending;

    void StartWorkerLocked();
    std::mutex m_workerLock; // guards the worker and its exit signal
    std::jthread m_worker;
    std::future<void> m_workerExit;
    bool m_workerStopping = false;
};

// The socket keyed from agent.ini in the program folder, or why it could not be made.
struct InstalledAgentSocket {
    std::unique_ptr<AgentSocket> socket;
    std::string error; // empty on success
};
InstalledAgentSocket CreateInstalledAgentSocket(AgentSocket::Ticks ticks = AgentSocket::Ticks::Thread);
// The same from agent.ini as already read, so that one read serves the socket and the run's check.
InstalledAgentSocket CreateInstalledAgentSocket(const app::AgentKeysResult& keys,
                                                AgentSocket::Ticks ticks = AgentSocket::Ticks::Thread);

} // namespace protocol
