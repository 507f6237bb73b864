#include "protocol/AgentSocket.h"

#include "app/Settings.h"
#include "net/Command.h"
#include "platform/AsyncSocket.h"
#include "protocol/Commands.h"
#include "tests/platform/QtEventLoop.h"
#include "tests/platform/RefusingPort.h"
#include "tests/platform/ScratchFolder.h"
#include "tools/sim/AgentCodec.h"

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr int kWait = 10000; // ms a test peer waits before it gives up

// The variable exists for its initializer, which registers the Qt application during static
// initialization, before the tests run. GoogleTest takes ownership of the environment, so it must
// not be deleted here.
[[maybe_unused]] ::testing::Environment* const kApplication =
    ::testing::AddGlobalTestEnvironment(new platform::testing::QtApplication);

using platform::testing::PumpUntil;

// ------------------------------------------------------------------------------------------------- keys

std::string Hex(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    // Going through unsigned char keeps bytes above 127 from turning negative, which would make
    // the shifted value a negative index. A letter 'H' is 0x48 and becomes the two characters
    // "48".
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The server's copy of the keys, written out by hand so that the file reader and its conversion are
// checked by the key exchange itself.
net::AgentKeyMaterial ServerKeys() {
    net::AgentKeyMaterial keys;
    keys.header = "Hk7#pL2qW9zX4mN8vB1cR6tY";
    keys.seed = "s3Ed-Value-For-Tests-0123Z";
    keys.piece1 = "P1-triple-des-key-24char";
    keys.piece2 = "p2-des!!";
    keys.piece3 = "p3cbcKey+IVector";
    // The fourth triple ends in 0 because the key file gives just two numbers for it, and loading
    // fills the third with 0. The third triple uses the largest 32-bit value, so reading the file
    // has to cope with the full unsigned range.
    keys.challenge = {{{7, 10, 5}, {3, 1000003, 77}, {65537, 4294967295U, 4294967295U}, {1, 2, 0}}};
    return keys;
}

// Text keys go into the file as hex and are taken from ServerKeys, while the challenge numbers are
// repeated here in decimal. A change to the numbers in ServerKeys must be made here too, or client
// and server disagree in the exchange.
void WriteAgentIni(const std::string& path) {
    net::AgentKeyMaterial k = ServerKeys();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and can be read as soon as the function returns.
    std::ofstream(path) << "[keys]\nheader=" << Hex(k.header) << "\nseed=" << Hex(k.seed)
                        << "\npiece1=" << Hex(k.piece1) << "\npiece2=" << Hex(k.piece2)
                        << "\npiece3=" << Hex(k.piece3) << "\n[challenge]\nt0=7,10,5\nt1=3,1000003,77\n"
                        << "t2=65537,4294967295,4294967295\nt3=1,2\n";
}

const sim::CServerRsaKey& ServerRsa() {
    // A function-local static is initialized once, even with several threads, so the 1024-bit key
    // is generated on first use and then shared by the servers of all tests in the process.
    static const sim::CServerRsaKey key = [] { return std::move(*sim::CServerRsaKey::Generate(1024)); }();
    return key;
}

// Builds an unencrypted command of `size` bytes in total, header included. Fields not written
// here, such as channel and data length, stay 0. The size must cover the code and id offsets.
Bytes Command(std::uint32_t code, std::uint32_t id, std::size_t size) {
    Bytes command(size, 0);
    net::WriteLe32(command, net::kOffCmd, code);
    net::WriteLe32(command, net::kOffCmdId, id);
    return command;
}

// The status takes the last four bytes: offset 20 to 23 of a 24-byte command, right behind the 20
// bytes that a keep-alive consists of.
Bytes OutGameReply(std::uint32_t id, std::uint32_t status) {
    Bytes reply = Command(CMD_REP_OUTGAME, id, 24);
    net::WriteLe32(reply, 20, status);
    return reply;
}

// --------------------------------------------------------------------------------------------- test peer

// The agent server side on 127.0.0.1: accepts one connection on its own thread, runs the server half of
// the key exchange and keeps every command the client sent. Commands for the client are framed by the
// server codec and written by the test thread, whole or in pieces.
class CTestServer : private net::CPacketSink, private net::CByteSink {
public:
    explicit CTestServer(net::AgentKeyMaterial keys = ServerKeys()) : m_keys(std::move(keys)) {
        // The derivation fills a 25-byte buffer, of which the first 24 bytes are used as the body
        // cipher's key.
        std::array<std::uint8_t, 25> bodyKey{};
        net::DeriveBodyKey(m_keys, bodyKey);
        net::SetUpProcessKeys(m_header, net::AsBytes(m_keys.header), m_body, std::span(bodyKey).first(24));
        // Both ciphers must have their keys by now, since the codec is built from them. The
        // optional is what allows the codec to be constructed this late.
        m_codec.emplace(m_header, m_body, m_keys.challenge, ServerRsa());
        // Port 0 lets the system pick a free port, which Port() then reports, so tests do not
        // collide on a fixed number.
        EXPECT_TRUE(m_listener.Listen(kLoopback, 0, 4));
        // Started last, because Serve uses the listener, the codec and the lock straight away.
        m_thread = std::jthread([this](std::stop_token stop) { Serve(stop); });
    }
    // Joins while the members still exist. Serve waits at most 20 ms at a time in Accept or Read,
    // so it notices the stop request soon.
    ~CTestServer() override {
        m_thread.request_stop();
        m_thread.join();
    }

    std::uint16_t Port() const { return m_listener.Port(); }
    // While paused, Serve leaves incoming bytes in the system's buffers, so the client's own send
    // buffer fills up in turn. A read already under way still completes.
    void PauseReading(bool paused) { m_paused.store(paused); }
    // Takes effect only if called before the client connects: Serve looks at the value once, right
    // after accepting.
    void SetReceiveBufferSize(int bytes) { m_receiveBuffer.store(bytes); }
    // Just leaves a request. The server thread closes the socket itself at the start of its next
    // pass, so the close does not happen during one of its reads.
    void Disconnect() {
        std::lock_guard guard(m_lock);
        m_closeRequested = true;
    }

    // Runs the codec with m_framing set, so that SendBytes collects the wire bytes instead of
    // writing them. The caller can then cut, join or spoil them before Write. The lock keeps
    // answers of the key exchange from ending up in the collected bytes.
    Bytes Frame(Bytes command) {
        std::lock_guard guard(m_lock);
        m_framed.clear();
        m_framing = true;
        EXPECT_TRUE(m_codec->Send(command, *this));
        m_framing = false;
        // Hands the bytes over and leaves m_framed empty.
        return std::exchange(m_framed, {});
    }
    // Holds m_lock for the whole write. Until it ends, Serve can neither handle received bytes nor
    // see a close request, and the query methods wait as well.
    bool Write(std::span<const std::uint8_t> bytes) {
        std::lock_guard guard(m_lock);
        return m_peer.WriteAll(bytes);
    }
    // Frame and Write take the lock one after the other. A caller that held it around both would
    // deadlock, as std::mutex is not recursive.
    bool Send(Bytes command) { return Write(Frame(std::move(command))); }

    bool Secured() {
        std::lock_guard guard(m_lock);
        return m_codec->GetStage() == sim::CAgentServerCodec::Stage::Secured;
    }
    // Returns a copy, so the test can walk through it without the lock while the server thread
    // goes on adding commands.
    std::vector<Bytes> Received() {
        std::lock_guard guard(m_lock);
        return m_commands;
    }
    // Searches from the back, so the newest command with this code is returned, or nothing if none
    // has arrived.
    std::optional<Bytes> Last(std::uint32_t code) {
        std::lock_guard guard(m_lock);
        for (auto it = m_commands.rbegin(); it != m_commands.rend(); ++it) {
            if (net::ReadLe32(*it, net::kOffCmd) == code) {
                return *it;
            }
        }
        return std::nullopt;
    }
    std::size_t Count(std::uint32_t code) {
        std::lock_guard guard(m_lock);
        return static_cast<std::size_t>(
            std::count_if(m_commands.begin(), m_commands.end(),
                          [&](const Bytes& c) { return net::ReadLe32(c, net::kOffCmd) == code; }));
    }

private:
    // Body of the server thread: accept one client, then read, decode and answer until a stop, a
    // close request, or the end of the connection. Once it has returned, later client bytes are
    // not recorded.
    void Serve(std::stop_token stop) {
        platform::CStreamSocket peer;
        // Accept gives up after 20 ms with a socket that is not open, which lets the loop check
        // for a stop when no client ever comes.
        while (!stop.stop_requested() && !peer.IsOpen()) {
            peer = m_listener.Accept(20);
        }
        if (int size = m_receiveBuffer.load(); size > 0) {
            peer.SetReceiveBufferSize(size);
        }
        {
            // From here on the test thread may write through m_peer, so it is handed over under
            // the lock.
            std::lock_guard guard(m_lock);
            m_peer = std::move(peer);
        }
        Bytes buffer;
        std::vector<std::uint8_t> chunk(65536);
        while (!stop.stop_requested()) {
            {
                std::lock_guard guard(m_lock);
                if (m_closeRequested) {
                    m_peer.Close();
                    return;
                }
            }
            // Checked after the close request, so Disconnect works on a paused server too.
            if (m_paused.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // Reads without m_lock. Holding it through the wait of up to 20 ms would hold up the
            // test thread's writes and queries.
            auto got = m_peer.Read(chunk, 20);
            if (got.status == platform::CStreamSocket::ReadStatus::TimedOut) {
                continue;
            }
            if (got.status != platform::CStreamSocket::ReadStatus::Data) {
                return;
            }
            std::lock_guard guard(m_lock);
            buffer.insert(buffer.end(), chunk.begin(),
                          chunk.begin() + static_cast<std::ptrdiff_t>(got.bytes));
            // The codec reports how many bytes it used. An incomplete packet at the end stays in
            // `buffer` and is completed by a later read. OnPacket and SendBytes are called from
            // within this call.
            int used = m_codec->Receive(buffer, *this, *this);
            // A failed ASSERT returns from Serve, so the server thread ends here and the failure
            // is recorded for the running test.
            ASSERT_GE(used, 0) << "the client sent bytes the server cannot read";
            buffer.erase(buffer.begin(), buffer.begin() + used);
        }
    }
    // Called by the codec from within Serve, which already holds m_lock; taking the lock again
    // here would deadlock. The span is copied because the command is kept beyond the call.
    bool OnPacket(std::span<const std::uint8_t> command) override {
        m_commands.emplace_back(command.begin(), command.end());
        return true;
    }
    // Under m_lock: either framing for the test thread or the exchange answers of the server thread.
    bool SendBytes(std::span<const std::uint8_t> bytes) override {
        // The flag is set only inside Frame. Anything the codec sends while Serve is decoding
        // therefore goes straight to the client.
        if (m_framing) {
            m_framed.insert(m_framed.end(), bytes.begin(), bytes.end());
            return true;
        }
        return m_peer.WriteAll(bytes);
    }

    net::AgentKeyMaterial m_keys;
    net::CDes3Cipher m_header;
    net::CDes3Cipher m_body;
    std::mutex m_lock; // guards the codec, the peer's writes and what was received
    std::optional<sim::CAgentServerCodec> m_codec;
    platform::CListenSocket m_listener;
    platform::CStreamSocket m_peer;
    std::vector<Bytes> m_commands;
    Bytes m_framed;
    bool m_framing = false;
    bool m_closeRequested = false;
    // The two atomics are set by the test thread without m_lock, so changing them does not have to
    // wait for a write in progress.
    std::atomic<bool> m_paused{false};
    std::atomic<int> m_receiveBuffer{0};
    std::jthread m_thread;
};

// ------------------------------------------------------------------------------------------- recorders

// Every observer call as a short text, with whether it ran on the test (socket) thread.
class CEventObserver : public CAgentObserver {
public:
    // The code is shown in hex and the id in decimal, for example "timeout 0x10031 0". Tests
    // compare the full text, so these formats are part of what they expect.
    void OnTimeout(int code, int id) override { Note("timeout " + Hex32(code) + " " + std::to_string(id)); }
    void OnConnected(int error) override { Note("connected " + std::to_string(error)); }
    void OnDisconnected(int error) override { Note("disconnected " + std::to_string(error)); }
    void OnErrorMsg(int error, std::string) override { Note("error message " + std::to_string(error)); }
    void OnAcceptKey() override { Note("accept key"); }
    // Value comes first and size second, the reverse of their order in the reply: 4 at offset 20
    // and 9 at offset 24 give "check pic 9 4".
    void OnCheckPic(int value, int size, const std::uint8_t*) override {
        Note("check pic " + std::to_string(value) + " " + std::to_string(size));
    }
    void OnLogon(int, int, std::string, std::string, std::vector<LogonEntry>) override { Note("logon"); }
    void OnQueueStatus(int status, const std::vector<int>&) override {
        Note("queue status " + std::to_string(status));
    }
    void OnDealerList(int, int, const std::vector<DealerEntry>&) override { Note("dealer list"); }
    void OnRoad(int, int, int, int, int, std::map<int, int>) override { Note("road"); }
    void OnQueueList(int, int, int, int, const std::vector<QueueEntry>&) override { Note("queue list"); }
    void OnLoginGame(int, int, const std::uint8_t*, int) override { Note("login game"); }
    void OnOutGame(int status) override { Note("out game " + std::to_string(status)); }
    void OnFtpServer(std::vector<std::string>) override { Note("ftp server"); }
    void OnAmount(int, std::int64_t) override { Note("amount"); }

    // A copy, because the worker may add events while the test looks at the earlier ones.
    std::vector<std::string> Events() {
        std::lock_guard guard(m_lock);
        return m_events;
    }
    std::vector<std::string> Starting(const std::string& prefix) {
        std::vector<std::string> matching;
        for (const std::string& e : Events()) {
            // Searching backwards from position 0 can match only at the start of the text, so
            // "connected" does not pick up "disconnected 0".
            if (e.rfind(prefix, 0) == 0) {
                matching.push_back(e);
            }
        }
        return matching;
    }
    // Needs the complete text to match, including the numbers.
    bool Saw(const std::string& event) {
        auto events = Events();
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    // Events that ran on the given thread.
    std::vector<std::string> On(std::thread::id thread) {
        std::lock_guard guard(m_lock);
        std::vector<std::string> matching;
        // The two vectors run in parallel: entry i of m_threads is the thread that reported entry
        // i of m_events.
        for (std::size_t i = 0; i < m_events.size(); ++i) {
            if (m_threads[i] == thread) {
                matching.push_back(m_events[i]);
            }
        }
        return matching;
    }
    static std::string Hex32(int value) {
        // The longest result is "0x", eight digits and the terminator, 11 characters in all.
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
        return text;
    }

private:
    // Called from the socket's thread and from the worker. Both vectors grow under one lock, so
    // they keep the same length and order for On().
    void Note(std::string event) {
        std::lock_guard guard(m_lock);
        m_events.push_back(std::move(event));
        m_threads.push_back(std::this_thread::get_id());
    }
    std::mutex m_lock;
    std::vector<std::string> m_events;
    std::vector<std::thread::id> m_threads;
};

// Keeps formatted log lines in memory so that tests can count them. Lines may come from several
// threads, hence the lock.
class CLineLogger : public app::CLogger {
public:
    // The format attribute counts the implicit `this` as argument 1, so the format is number 2 and
    // the variable arguments start at 3.
    void Log(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
        if (format == nullptr) {
            return;
        }
        // Longer lines are cut to 511 characters plus the terminator.
        char line[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        std::lock_guard guard(m_lock);
        m_lines.emplace_back(line);
    }
    // Counts lines equal to the whole text, not lines that merely contain it.
    std::size_t Count(const std::string& line) {
        std::lock_guard guard(m_lock);
        return static_cast<std::size_t>(std::count(m_lines.begin(), m_lines.end(), line));
    }
    std::size_t Total() {
        std::lock_guard guard(m_lock);
        return m_lines.size();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// ----------------------------------------------------------------------------------------------- fixture

// A socket keyed from agent.ini in a scratch program folder, with manual ticks, a recording observer and
// recording log channels.
class AgentSocketTest : public ::testing::Test {
protected:
    AgentSocketTest() {
        // The file must be there before the next statement, which loads it from the program folder
        // that `module` has already redirected to the scratch folder.
        WriteAgentIni(folder / "agent.ini");
        InstalledAgentSocket installed = CreateInstalledAgentSocket(AgentSocket::Ticks::Manual);
        EXPECT_TRUE(installed.error.empty()) << installed.error;
        socket = std::move(installed.socket);
        // The socket gets plain pointers to recorders that belong to the fixture, so they have to
        // outlive its use of them.
        socket->setObserver(&observer);
        socket->setTraceLog(&trace);
        socket->setErrorLog(&errors);
    }
    ~AgentSocketTest() override {
        // The order matters: closing ends the connection, the wait lets the workers finish, and
        // only then is the observer detached. The other way round, a worker could still be
        // reporting while the observer goes away.
        socket->Close();
        socket->WaitForWorkers(3000);
        socket->resetObserver();
    }

    // Connects to the server and runs the key exchange.
    void Secure(CTestServer& server) {
        // ASSERT in a helper ends the helper and not the calling test, so a broken connection
        // shows up first as a failure reported from here.
        ASSERT_TRUE(socket->Create());
        ASSERT_TRUE(socket->ConnectTo("127.0.0.1", server.Port()));
        ASSERT_TRUE(PumpUntil([&] { return observer.Saw("connected 0"); }));
        ASSERT_TRUE(socket->StartKeyExchange());
        ASSERT_TRUE(PumpUntil([&] { return observer.Saw("accept key"); }));
        // The client's "accept key" implies that the server's side has finished too, so Frame can
        // be used right after Secure.
        ASSERT_TRUE(server.Secured());
    }
    // The id of the server's `count`-th request of that code, once it has arrived.
    std::uint32_t IdOf(CTestServer& server, std::uint32_t code, std::size_t count = 1) {
        // Waits for at least `count` requests but then takes the newest one. The result is the
        // `count`-th only while the test has sent no further request with this code. If none
        // arrives the id is 0.
        EXPECT_TRUE(PumpUntil([&] { return server.Count(code) >= count; }));
        auto command = server.Last(code);
        return command ? net::ReadLe32(*command, net::kOffCmdId) : 0;
    }
    // Sends a reply no test asks for and waits for it: everything sent before it has been handled.
    void Settle(CTestServer& server) {
        // A fresh number for each call gives statuses 1001, 1002 and so on. With a fixed status,
        // the event of an earlier call would end the wait at once.
        const int mark = ++marks;
        Bytes status = Command(CMD_AS_REP_QSTATUS, 0, 40);
        net::WriteLe32(status, 20, static_cast<std::uint32_t>(1000 + mark));
        ASSERT_TRUE(server.Send(status));
        ASSERT_TRUE(PumpUntil([&] { return observer.Saw("queue status " + std::to_string(1000 + mark)); }));
    }

    // Declaration order matters: `module` is initialized from `folder`, and `socket` comes after
    // the observer and the logs so that it is destroyed before them.
    platform::testing::ScratchFolder folder;
    app::ScopedModuleFolder module{folder.Path().string()};
    CEventObserver observer;
    CLineLogger trace;
    CLineLogger errors;
    std::unique_ptr<AgentSocket> socket;
    int marks = 0;
};

// ----------------------------------------------------------------------------------------------- tests

TEST_F(AgentSocketTest, KeyExchangeAndATrackedRequestRunOverLoopback) {
    CTestServer server;
    // Armed before the exchange and with no Tick in this test, so the countdown can disappear only
    // because the exchange completed, not because it ran out.
    socket->Arm(kKeyExchangeTimeoutKey, 0, 5);
    Secure(server);
    EXPECT_EQ(socket->Host(), "127.0.0.1");
    EXPECT_FALSE(socket->Remaining(kKeyExchangeTimeoutKey, 0).has_value());

    socket->SetRequestTimeout(30);
    ASSERT_TRUE(socket->requestCheckPic());
    const std::uint32_t id = IdOf(server, CMD_SV_REQ_CHECK_PIC);
    // The request is filed under the code of the reply it waits for, not under its own code.
    EXPECT_EQ(socket->PendingIds(CMD_SV_REP_CHECK_PIC), std::vector<std::uint32_t>{id});
    // Still the full 30, because no Tick has run since the request was sent.
    EXPECT_EQ(socket->Remaining(CMD_SV_REP_CHECK_PIC, id), 30);

    Bytes picture = Command(CMD_SV_REP_CHECK_PIC, id, 64);
    // Offset 20 holds the size and offset 24 the value, so the observer reports 9 before 4.
    net::WriteLe32(picture, 20, 4);
    net::WriteLe32(picture, 24, 9);
    ASSERT_TRUE(server.Send(picture));
    ASSERT_TRUE(PumpUntil([&] { return observer.Saw("check pic 9 4"); }));
    EXPECT_FALSE(socket->Remaining(CMD_SV_REP_CHECK_PIC, id).has_value());

    // Connect notifications come on the socket's thread; commands are dispatched by the worker.
    EXPECT_EQ(observer.On(std::this_thread::get_id()), std::vector<std::string>{"connected 0"});
}

TEST_F(AgentSocketTest, APacketSplitOverThreeReadsIsDispatchedOnceAndThreePacketsInOneReadInOrder) {
    CTestServer server;
    Secure(server);
    const Bytes wire = server.Frame(OutGameReply(0, 41));
    // The 24-byte command takes 48 bytes on the wire. The cut points below depend on that length.
    ASSERT_EQ(wire.size(), 48u);
    // Pieces of 10, 20 and 18 bytes, which together make up the 48.
    for (const auto& piece : {std::pair<std::size_t, std::size_t>{0, 10}, {10, 30}, {30, 48}}) {
        const std::size_t from = piece.first;
        const std::size_t to = piece.second;
        const std::uint64_t before = socket->ReceivedBytes();
        ASSERT_TRUE(server.Write(std::span(wire).subspan(from, to - from)));
        // Waits until the client has taken this piece before the next is written. Without the
        // wait, TCP could join the pieces and the packet would arrive in one read.
        ASSERT_TRUE(PumpUntil([&] { return socket->ReceivedBytes() == before + (to - from); }));
    }
    Bytes three;
    for (std::uint32_t status : {1u, 2u, 3u}) {
        Bytes packet = server.Frame(OutGameReply(0, status));
        three.insert(three.end(), packet.begin(), packet.end());
    }
    // Three packets of 48 bytes, 144 in total, go out in a single write.
    ASSERT_TRUE(server.Write(three));
    ASSERT_TRUE(PumpUntil([&] { return observer.Starting("out game").size() >= 4; }));
    // Four events have been seen already; settling gives a repeated dispatch the time to show up
    // before the exact list is compared.
    Settle(server);
    EXPECT_EQ(observer.Starting("out game"),
              (std::vector<std::string>{"out game 41", "out game 1", "out game 2", "out game 3"}));
    EXPECT_EQ(errors.Total(), 0u);
}

// A packet the codec refuses (its body no longer matches the check word) is logged with the size of what
// was waiting and thrown away; the packets after it are decoded as usual.
TEST_F(AgentSocketTest, ARefusedPacketIsLoggedAndDroppedAndTheNextOneIsDecoded) {
    CTestServer server;
    Secure(server);
    Bytes spoiled = server.Frame(OutGameReply(0, 5));
    ASSERT_EQ(spoiled.size(), 48u);
    spoiled[30] ^= 0x40; // a body byte: the header still decrypts, the check word does not match
    const std::uint64_t before = socket->ReceivedBytes();
    ASSERT_TRUE(server.Write(spoiled));
    ASSERT_TRUE(PumpUntil([&] { return socket->ReceivedBytes() == before + 48; }));
    // The byte count rises on receipt, while the packet is refused later during decoding, so the
    // log needs a wait of its own.
    ASSERT_TRUE(PumpUntil([&] { return errors.Total() >= 1; }));
    EXPECT_EQ(errors.Count("Invalid Packet 48 bytes"), 1u);

    ASSERT_TRUE(server.Send(OutGameReply(0, 6)));
    Settle(server);
    EXPECT_EQ(observer.Starting("out game"), std::vector<std::string>{"out game 6"});
    // Still one error line: the good packet was decoded without leftovers of the spoiled one in
    // front of it.
    EXPECT_EQ(errors.Total(), 1u);
}

TEST_F(AgentSocketTest, RepliesArePairedWithPendingRequestsAndLateOrUnknownIdsAreDropped) {
    CTestServer server;
    Secure(server);
    // The time-out is counted in ticks and applies to requests sent after this call.
    socket->SetRequestTimeout(2);
    ASSERT_TRUE(socket->requestOutGame());
    const std::uint32_t first = IdOf(server, CMD_REQ_OUTGAME, 1);

    // An id nobody asked for is dropped; the request stays armed and the matching reply is dispatched.
    ASSERT_TRUE(server.Send(OutGameReply(first + 1, 7)));
    ASSERT_TRUE(server.Send(OutGameReply(first, 8)));
    Settle(server);
    EXPECT_EQ(observer.Starting("out game"), std::vector<std::string>{"out game 8"});
    EXPECT_EQ(trace.Count("vector have no pCmdHeader->ncmdID"), 1u);
    // An answered request loses its countdown, yet its id stays in the pending list. The checks
    // further down rely on this when they expect `first` to be there still.
    EXPECT_FALSE(socket->Remaining(CMD_REP_OUTGAME, first).has_value());
    EXPECT_EQ(socket->PendingIds(CMD_REP_OUTGAME), std::vector<std::uint32_t>{first});

    // Unanswered, it times out on the second tick; the late reply is then dropped as well.
    ASSERT_TRUE(socket->requestOutGame());
    const std::uint32_t second = IdOf(server, CMD_REQ_OUTGAME, 2);
    socket->Tick();
    EXPECT_TRUE(observer.Starting("timeout").empty());
    socket->Tick();
    // Compared right after Tick with no event loop in between, so the time-out must be reported
    // from within the Tick call.
    EXPECT_EQ(observer.Starting("timeout"),
              std::vector<std::string>{"timeout 0x1000005 " + std::to_string(second)});
    // A time-out does remove the id, unlike an answer: `second` is gone and `first` remains. That
    // is why the late reply to `second` finds no match.
    EXPECT_EQ(socket->PendingIds(CMD_REP_OUTGAME), std::vector<std::uint32_t>{first});
    ASSERT_TRUE(server.Send(OutGameReply(second, 9)));
    Settle(server);
    EXPECT_EQ(observer.Starting("out game"), std::vector<std::string>{"out game 8"});
    EXPECT_EQ(trace.Count("vector have no pCmdHeader->ncmdID"), 2u);

    // With a request time-out of 0 a tracked request times out on the next tick.
    socket->SetRequestTimeout(0);
    ASSERT_TRUE(socket->requestCheckPic());
    const std::uint32_t pic = IdOf(server, CMD_SV_REQ_CHECK_PIC);
    socket->Tick();
    EXPECT_TRUE(observer.Saw("timeout 0x10041 " + std::to_string(pic)));

    // A reply of a tracked kind that was never asked for is dispatched (the settling replies above are
    // queue-status replies nobody requested).
    EXPECT_TRUE(socket->PendingIds(CMD_AS_REP_QSTATUS).empty());
}

TEST_F(AgentSocketTest, ConnectThatIsNeverAnsweredTimesOutOnTheArmedTick) {
    // A backlog of 0 holds one unaccepted connection; the next connect gets no answer.
    platform::CListenSocket silent;
    ASSERT_TRUE(silent.Listen(kLoopback, 0, 0));
    // Occupies the single place in the backlog, and has to stay open until the end of the test to
    // keep it occupied.
    platform::CStreamSocket filler = platform::CStreamSocket::Connect(kLoopback, silent.Port());
    ASSERT_TRUE(filler.IsOpen());

    ASSERT_TRUE(socket->Create());
    ASSERT_TRUE(socket->ConnectTo("127.0.0.1", silent.Port()));
    // Sets the connect countdown to 3 after ConnectTo, so the test does not depend on the usual
    // length.
    socket->Arm(net::kConnectTimeoutKey, 0, 3);
    socket->Tick();
    socket->Tick();
    // Two ticks have passed, one short of the limit. Running the event loop gives any early
    // connect result the chance to appear before the check that there is none.
    for (int i = 0; i < 100; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(observer.Events().empty());
    socket->Tick();
    // The third tick reports the failure through OnConnected and not OnTimeout. The address-walk
    // test below hands the same outcome on as net::kErrConnectTimedOut.
    EXPECT_EQ(observer.Events(), std::vector<std::string>{"connected 120114"});
}

TEST_F(AgentSocketTest, KeyExchangeThatIsNeverAnsweredTimesOut) {
    platform::CListenSocket mute;
    ASSERT_TRUE(mute.Listen(kLoopback, 0, 4));
    ASSERT_TRUE(socket->Create());
    ASSERT_TRUE(socket->ConnectTo("127.0.0.1", mute.Port()));
    // The accepted socket is kept but never read or answered. If it were closed here, the client
    // would see a lost connection instead of silence.
    platform::CStreamSocket peer = mute.Accept(kWait);
    ASSERT_TRUE(PumpUntil([&] { return observer.Saw("connected 0"); }));
    socket->Arm(kKeyExchangeTimeoutKey, 0, 2);
    ASSERT_TRUE(socket->StartKeyExchange());
    socket->Tick();
    // With two ticks armed, the first must stay quiet and the second reports, with the id 0 that
    // was given to Arm.
    EXPECT_FALSE(observer.Saw("timeout 0x10031 0"));
    socket->Tick();
    EXPECT_TRUE(observer.Saw("timeout 0x10031 0"));
}

TEST_F(AgentSocketTest, TheServersErrorReplyDuringTheKeyExchangeDisarmsItsTimeout) {
    net::AgentKeyMaterial other = ServerKeys();
    // All four challenge entries are changed, so the mismatch does not depend on which of them the
    // exchange uses.
    other.challenge[0].c += 1; // the client's answer no longer matches
    other.challenge[1].c += 1;
    other.challenge[2].c += 1;
    other.challenge[3].a += 1;
    CTestServer server(other);
    ASSERT_TRUE(socket->Create());
    ASSERT_TRUE(socket->ConnectTo("127.0.0.1", server.Port()));
    ASSERT_TRUE(PumpUntil([&] { return observer.Saw("connected 0"); }));
    socket->Arm(kKeyExchangeTimeoutKey, 0, 5);
    ASSERT_TRUE(socket->StartKeyExchange());
    ASSERT_TRUE(PumpUntil([&] { return !observer.Starting("error message").empty(); }));
    // No Tick has run, so the countdown of 5 was ended by the server's error reply and did not
    // expire.
    EXPECT_FALSE(socket->Remaining(kKeyExchangeTimeoutKey, 0).has_value());
    EXPECT_FALSE(observer.Saw("accept key"));
}

TEST_F(AgentSocketTest, KeepAliveIsEchoedWithChannelZero) {
    CTestServer server;
    Secure(server);
    Bytes syn = Command(SYS_SYN, 1234, 20);
    // A channel other than 0 is needed to show that the client resets it: an echo that simply
    // returned the packet would carry 7.
    net::WriteLe32(syn, net::kOffChannel, 7);
    ASSERT_TRUE(server.Send(syn));
    ASSERT_TRUE(PumpUntil([&] { return server.Last(SYS_SYN).has_value(); }));
    Bytes echo = *server.Last(SYS_SYN);
    EXPECT_EQ(net::ReadLe32(echo, net::kOffCmdId), 1234u);
    EXPECT_EQ(net::ReadLe32(echo, net::kOffChannel), 0u);
    EXPECT_EQ(net::ReadLe32(echo, net::kOffDataLen), 0u);
}

TEST_F(AgentSocketTest, AFullSendBufferKeepsTheRestAndSendsEveryPacketWholeAndInOrder) {
    CTestServer server;
    // Must come before Secure, since the server applies the size when it accepts the connection.
    server.SetReceiveBufferSize(4096);
    Secure(server);
    ASSERT_TRUE(socket->SetSendBufferSize(4096));
    // Paused only after the exchange, which cannot complete unless the server reads.
    server.PauseReading(true);

    // Large commands of an untracked kind, each carrying its number and a pattern derived from it.
    constexpr std::size_t kSize = 16000;
    std::uint32_t sent = 0;
    std::size_t afterFull = 0;
    // Goes on for five commands after one first leaves bytes unsent, so that later packets have to
    // queue behind a partly sent one. The cap of 1000 commands, about 16 MB, ends the loop if the
    // buffer never fills.
    while (sent < 1000 && afterFull < 5) {
        Bytes command = Command(kHeaderOnlyRequestA, sent, kSize);
        for (std::size_t i = 24; i < kSize; ++i) {
            // The pattern depends on position and packet number, so lost, shifted or mixed bytes
            // show up. In packet 1, byte 24 is 24 * 31 + 1 = 745, stored as 745 - 512 = 233.
            command[i] = static_cast<std::uint8_t>(i * 31 + sent);
        }
        net::WriteLe32(command, 20, sent);
        ASSERT_TRUE(socket->SendCmd(command));
        ++sent;
        if (socket->PendingSendBytes() > 0) {
            ++afterFull;
        }
    }
    ASSERT_EQ(afterFull, 5u) << "the send buffer never filled";

    server.PauseReading(false);
    // The unsent rest leaves while the event loop runs, so the wait also drives the sending.
    ASSERT_TRUE(PumpUntil([&] { return server.Count(kHeaderOnlyRequestA) == sent; }));
    std::uint32_t expected = 0;
    for (const Bytes& command : server.Received()) {
        if (net::ReadLe32(command, net::kOffCmd) != kHeaderOnlyRequestA) {
            continue;
        }
        // Numbers must run 0, 1, 2 without gaps, which shows that no packet was lost, repeated or
        // overtaken.
        ASSERT_EQ(net::ReadLe32(command, 20), expected);
        for (std::size_t i = 24; i < kSize; ++i) {
            ASSERT_EQ(command[i], static_cast<std::uint8_t>(i * 31 + expected)) << "packet " << expected;
        }
        ++expected;
    }
    EXPECT_EQ(expected, sent);
    EXPECT_EQ(socket->PendingSendBytes(), 0u);
}

TEST_F(AgentSocketTest, AddressWalkPassesARefusedAndASilentAddressAndConnectsToTheThird) {
    const platform::testing::RefusingPort refusing;
    const std::uint16_t refused = refusing.Port();
    ASSERT_NE(refused, 0);
    platform::CListenSocket silent;
    ASSERT_TRUE(silent.Listen(kLoopback, 0, 0));
    platform::CStreamSocket filler = platform::CStreamSocket::Connect(kLoopback, silent.Port());
    ASSERT_TRUE(filler.IsOpen());
    CTestServer server;

    net::CAddressWalk walk(*socket, 4);
    using Step = net::CAddressWalk::Step;
    ASSERT_EQ(walk.Start({{kLoopback, refused}, {kLoopback, silent.Port()}, {kLoopback, server.Port()}}),
              Step::Connecting);
    // The owner hands each connect outcome to the walk, as the login dialog does.
    ASSERT_TRUE(PumpUntil([&] { return observer.Events().size() == 1; }));
    EXPECT_EQ(observer.Events()[0], "connected " + std::to_string(ECONNREFUSED));
    ASSERT_EQ(walk.OnConnected(ECONNREFUSED), Step::Connecting);
    const net::AddressRecord* current = walk.Current();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->port, int{silent.Port()});

    for (int tick = 0; tick < 4; ++tick) {
        socket->Tick();
    }
    ASSERT_EQ(observer.Events().size(), 2u);
    EXPECT_EQ(observer.Events()[1], "connected 120114");
    ASSERT_EQ(walk.OnConnected(net::kErrConnectTimedOut), Step::Connecting);

    ASSERT_TRUE(PumpUntil([&] { return observer.Events().size() == 3; }));
    EXPECT_EQ(observer.Events()[2], "connected 0");
    EXPECT_EQ(walk.OnConnected(0), Step::Connected);
    current = walk.Current();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->port, int{server.Port()});
    ASSERT_TRUE(socket->StartKeyExchange());
    EXPECT_TRUE(PumpUntil([&] { return observer.Saw("accept key"); }));
}

TEST_F(AgentSocketTest, PeerCloseIsReportedByTheWorkerAndStopsSending) {
    CTestServer server;
    Secure(server);
    server.Disconnect();
    ASSERT_TRUE(PumpUntil([&] { return observer.Saw("disconnected 0"); }));
    // The list for the test thread holds nothing but the connect, so the disconnection must have
    // been reported from another thread.
    EXPECT_TRUE(observer.On(std::this_thread::get_id()) == std::vector<std::string>{"connected 0"});
    EXPECT_FALSE(socket->IsConnected());
    EXPECT_FALSE(socket->requestOutGame());

    // Shut-down as the start-up does it; a second wait returns at once.
    socket->Close();
    socket->WaitForWorkers(3000);
    socket->WaitForWorkers(3000);
}

// An observer whose out-game handler holds the worker until the test lets it go.
class CHoldingObserver : public CEventObserver {
public:
    void OnOutGame(int status) override {
        // Set before the wait, so that a test seeing Holding() knows the worker is inside this
        // handler and handles nothing else until Release.
        m_holding.store(true);
        m_released.wait();
        // Recorded only after the release, so "out game" cannot be seen while the worker is held.
        CEventObserver::OnOutGame(status);
    }
    bool Holding() const { return m_holding.load(); }
    void Release() {
        // A promise may be fulfilled once and throws on a second attempt. Both the test body and
        // its teardown call Release, so later calls are turned into no-ops.
        if (!m_releasedOnce.exchange(true)) {
            m_release.set_value();
        }
    }

private:
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_releasedOnce{false};
    std::promise<void> m_release;
    // Initialized from m_release and therefore declared after it. A shared future stays ready, so
    // handler calls after the release pass without waiting.
    std::shared_future<void> m_released = m_release.get_future().share();
};

struct FloodCase {
    const char* name;
    // The worker is held, so what arrives piles up unhandled; otherwise the worker keeps up (the peer
    // sends only once the client has handled what came before) and the peer never reads the answers.
    bool workerHeld;
};

class AgentSocketFloodTest : public AgentSocketTest, public ::testing::WithParamInterface<FloodCase> {};

// A peer that sends keep-alives as fast as the client takes them, or faster, and never reads: the bytes
// the connection holds stay within its limits, the connection is then lost as if it had broken, and
// nothing of what it held is worked through afterwards.
TEST_P(AgentSocketFloodTest, AFloodingPeerIsDroppedWithBoundedBuffers) {
    const bool held = GetParam().workerHeld;
    CHoldingObserver holding;
    // Replaces the fixture's observer. Secure waits on that one and would see no events, so the
    // connect and exchange steps are written out below.
    socket->setObserver(&holding);
    CTestServer server;
    if (!held) {
        server.SetReceiveBufferSize(4096);
    }
    ASSERT_TRUE(socket->Create());
    ASSERT_TRUE(socket->ConnectTo("127.0.0.1", server.Port()));
    ASSERT_TRUE(PumpUntil([&] { return holding.Saw("connected 0"); }));
    ASSERT_TRUE(socket->StartKeyExchange());
    ASSERT_TRUE(PumpUntil([&] { return holding.Saw("accept key"); }));
    if (held) {
        // This reply brings the worker into OnOutGame, where it stops. From then on received bytes
        // are not handled and pile up.
        ASSERT_TRUE(server.Send(OutGameReply(0, 1)));
        ASSERT_TRUE(PumpUntil([&] { return holding.Holding(); }));
    } else {
        // Small buffers on both sides, and a peer that no longer reads, make the echoes collect in
        // the client's own send queue. This comes after the exchange, which needs a reading
        // server.
        ASSERT_TRUE(socket->SetSendBufferSize(4096));
        server.PauseReading(true);
    }

    Bytes flood;
    const Bytes syn = server.Frame(Command(SYS_SYN, 77, 20));
    // Repeats one framed keep-alive until the block has at least 16384 bytes. It always ends on a
    // packet boundary, so blocks can be sent back to back.
    while (flood.size() < 16384) {
        flood.insert(flood.end(), syn.begin(), syn.end());
    }
    // Sends at most eight times what either limit allows; ends once the client is gone.
    const std::uint64_t start = socket->ReceivedBytes();
    std::jthread flooder([&](std::stop_token stop) {
        for (std::size_t sent = 0; sent < 8 * (kReceiveLimit + kSendLimit) && !stop.stop_requested();
             sent += flood.size()) {
            // With a free worker, waits until the client has received what was sent so far and has
            // nothing left to decode. The received side then stays small and the unsent echoes are
            // what reaches the limit. With a held worker there is no waiting.
            while (!held && socket->IsConnected() && !stop.stop_requested() &&
                   (socket->ReceivedBytes() < start + sent || socket->Buffered().received > 0)) {
                std::this_thread::yield();
            }
            if (!server.Write(flood)) {
                return;
            }
        }
    });
    // Closes the client before the flooder is waited for: a write into a full connection ends only then.
    struct Teardown {
        AgentSocket& socket;
        CHoldingObserver& holding;
        std::jthread& flooder;
        // Releases the worker, then closes the client, which makes a blocked write return, and
        // joins last. Declared after `flooder`, this object is destroyed first, so it also covers
        // an early exit by ASSERT, where the jthread's own join could wait on that write.
        ~Teardown() {
            flooder.request_stop();
            holding.Release();
            socket.Close();
            flooder.join();
        }
    } teardown{*socket, holding, flooder};

    ASSERT_TRUE(PumpUntil([&] { return !socket->IsConnected(); }));
    // The disconnection is reported by the worker, which has to leave the held handler before it
    // can do so.
    holding.Release();
    ASSERT_TRUE(
        PumpUntil([&] { return holding.Saw("disconnected " + std::to_string(kErrTooMuchBuffered)); }));
    const AgentSocket::BufferCounts lost = socket->Buffered();
    EXPECT_LE(lost.peakReceived, kReceiveLimit);
    EXPECT_LE(lost.peakQueued, kSendLimit);
    // The side that was flooded reached its limit.
    EXPECT_GT(held ? lost.peakReceived : lost.peakQueued, (held ? kReceiveLimit : kSendLimit) - 65536);
    // Nothing of what it held was kept, or worked through once the worker was free again.
    EXPECT_EQ(lost.received, 0u);
    EXPECT_EQ(lost.queued, 0u);
    // The held case sent one out-game reply, which is recorded after the release. The other case
    // sent none.
    EXPECT_EQ(holding.Starting("out game").size(), held ? 1u : 0u);
    EXPECT_FALSE(socket->requestOutGame());
    // The end comes within the usual wait: nothing of the backlog is left to decode.
    socket->Close();
    socket->WaitForWorkers(3000);
    EXPECT_EQ(socket->Buffered().received, 0u);
    EXPECT_EQ(errors.Count("Invalid Packet"), 0u);
    // `holding` is local to the test and ends before the fixture's destructor runs, so the socket
    // must let go of it here.
    socket->resetObserver();
}

// The names become part of the test names, so a failure tells which side was flooded. GoogleTest
// needs them to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Sides, AgentSocketFloodTest,
                         ::testing::Values(FloodCase{"workerBehind", true},
                                           FloodCase{"peerNeverReads", false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(AgentSocketKeysTest, AMissingKeyFileIsAClearErrorAndNoSocket) {
    platform::testing::ScratchFolder folder;
    app::ScopedModuleFolder module(folder.Path().string());
    // The scratch folder is empty, as this test does not use the fixture that writes agent.ini.
    InstalledAgentSocket installed = CreateInstalledAgentSocket(AgentSocket::Ticks::Manual);
    EXPECT_EQ(installed.socket, nullptr);
    EXPECT_FALSE(installed.error.empty());
}

// Keys that cannot make both cipher keys leave the socket without usable keys, whichever step fails: the
// body-key derivation (seed or pieces too short) or the header key.
TEST(AgentSocketKeysTest, KeyMaterialThatCannotMakeBothKeysIsReported) {
    // `spoil` is a plain function pointer; the lambdas in the table convert to it because they
    // capture nothing.
    struct Case {
        const char* name;
        void (*spoil)(net::AgentKeyMaterial&);
        bool ready;
    };
    // Apart from the first row, which proves that the unchanged keys work, each row shortens a
    // single field. The header and the three pieces lose one byte: 24 to 23, 24 to 23, 8 to 7 and
    // 16 to 15. The seed goes from 26 to 23.
    const Case cases[] = {
        {"complete", [](net::AgentKeyMaterial&) {}, true},
        {"short seed", [](net::AgentKeyMaterial& k) { k.seed.resize(23); }, false},
        {"short first piece", [](net::AgentKeyMaterial& k) { k.piece1.resize(23); }, false},
        {"short second piece", [](net::AgentKeyMaterial& k) { k.piece2.resize(7); }, false},
        {"short third piece", [](net::AgentKeyMaterial& k) { k.piece3.resize(15); }, false},
        {"short header key", [](net::AgentKeyMaterial& k) { k.header.resize(23); }, false},
    };
    for (const Case& c : cases) {
        // A fresh copy per row, so that one row's damage does not carry over to the next.
        net::AgentKeyMaterial keys = ServerKeys();
        c.spoil(keys);
        AgentSocket socket(keys, AgentSocket::Ticks::Manual);
        EXPECT_EQ(socket.KeysReady(), c.ready) << c.name;
    }
}

TEST(AgentSocketKeysTest, TheKeyFileChallengeNumbersKeepTheirTransforms) {
    app::AgentKeys keys;
    // Eleven different numbers, so a swapped field or transform cannot go unnoticed.
    keys.t0 = {1, 2, 3};
    keys.t1 = {4, 5, 6};
    keys.t2 = {7, 8, 9};
    keys.t3 = {10, 11};
    net::AgentKeyMaterial material = ToKeyMaterial(keys);
    // The last transform has two numbers in the file; its third must come out as 0 and not as a
    // leftover value.
    const std::array<std::array<std::uint32_t, 3>, 4> expected{
        {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 0}}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(material.challenge[i].a, expected[i][0]) << i;
        EXPECT_EQ(material.challenge[i].b, expected[i][1]) << i;
        EXPECT_EQ(material.challenge[i].c, expected[i][2]) << i;
    }
}

} // namespace
} // namespace protocol
