// The client's own connection object (socket, codec, dispatcher) against the simulator.

#include "platform/AsyncSocket.h"
#include "protocol/AgentObserver.h"
#include "protocol/AgentSocket.h"
#include "tests/sim/SimTestSupport.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Drives the client's AgentSocket against a simulator in the same process and checks what its
// observer is told. CRecorder turns notifications into Event records under a lock, while Await and
// AwaitCount run the Qt event loop until the wanted record is there or the time is up. CConnection
// connects and exchanges keys, and its LogOn goes on through picture and code to the logon reply.
// CCuttingProxy can be put between both sides to break a connection inside a packet. Requests are
// made only after the key exchange has been reported.
struct Event {
    std::string name;
    int a = 0;
    int b = 0;
    std::string text;
    std::vector<std::uint8_t> bytes;
};

// Builds an Event with only the fields a notification needs; the rest stay zero or empty. What a
// and b mean therefore depends on the name, as the overrides of CRecorder show.
Event E(std::string name, int a = 0, int b = 0, std::string text = {}, std::vector<std::uint8_t> bytes = {}) {
    return Event{std::move(name), a, b, std::move(text), std::move(bytes)};
}

// Records every notification; the test thread polls it while it runs the Qt event loop.
class CRecorder final : public protocol::CAgentObserverBase {
public:
    void OnTimeout(int code, int id) override { Add(E("OnTimeout", code, id)); }
    void OnConnected(int error) override { Add(E("OnConnected", error)); }
    void OnDisconnected(int error) override { Add(E("OnDisconnected", error)); }
    void OnErrorMsg(int code, std::string text) override { Add(E("OnErrorMsg", code, 0, std::move(text))); }
    void OnAcceptKey() override { Add(E("OnAcceptKey")); }
    void OnCheckPic(int value, int size, const std::uint8_t* picture) override {
        // Copies the bytes into the event, so the test can read the picture after this call has
        // returned, whatever becomes of the pointer.
        Add(E("OnCheckPic", value, size, {}, std::vector<std::uint8_t>(picture, picture + size)));
    }
    void OnLogon(int result, int value, std::string first, std::string,
                 std::vector<protocol::LogonEntry> e) override {
        Add(E("OnLogon", result, value, first + " " + std::to_string(e.size())));
    }
    void OnDealerList(int, int gameId, const std::vector<protocol::DealerEntry>& dealers) override {
        // Keeps the number of dealers in b, not the dealers themselves.
        Add(E("OnDealerList", gameId, static_cast<int>(dealers.size())));
    }
    void OnQueueList(int status, int, int gameId, int,
                     const std::vector<protocol::QueueEntry>& entries) override {
        Event event = E("OnQueueList", status, gameId);
        for (const auto& entry : entries) {
            // Keeps only the two sort keys of each entry, in the order in which they arrive. An
            // entry with b = 350 and a = 1207 adds "3.12 ", since integer division drops the rest.
            event.text += std::to_string(entry.b / 100) + "." + std::to_string(entry.a / 100) + " ";
        }
        Add(std::move(event));
    }

    // Gives a copy of the earliest event of that name, or nothing. A copy is needed because a
    // later Add may move the vector's elements once the lock is released. Events are not consumed,
    // so a second search finds the same one again.
    std::optional<Event> Find(const std::string& name) {
        std::lock_guard guard(m_lock);
        for (const Event& e : m_events) {
            if (e.name == name) {
                return e;
            }
        }
        return std::nullopt;
    }
    // Gives a snapshot, so that the caller can go through it without holding the lock.
    std::vector<Event> All() {
        std::lock_guard guard(m_lock);
        return m_events;
    }

private:
    // The one place that changes the list. It takes the lock itself, so it must not be called with
    // the lock held: the mutex is not recursive.
    void Add(Event e) {
        std::lock_guard guard(m_lock);
        m_events.push_back(std::move(e));
    }
    // Guards m_events.
    std::mutex m_lock;
    std::vector<Event> m_events;
};

// Runs the event loop until the event arrived or the limit passed.
std::optional<Event> Await(CRecorder& recorder, const std::string& name,
                           std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto e = recorder.Find(name)) {
            return e;
        }
        // Handles pending events for at most about 10 ms at a time, so that the recorder and the
        // deadline are looked at again soon.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // One last look, since the final round of the event loop may have delivered the event just as
    // the time ran out.
    return recorder.Find(name);
}

// One simulator and one client connection, secured, torn down in the right order.
struct CConnection {
    // Replaces any users in the given configuration by dora alone; a test can set the other
    // options but not the users. A failure does not stop the constructor, it leaves secured false,
    // so each test has to check that first.
    explicit CConnection(sim::SimConfig config) {
        config.users = {{"dora", "pw", 9001, 4, 2, "C3RT"}};
        simulator = simtest::StartSimulator(std::move(config));
        socket =
            std::make_unique<protocol::AgentSocket>(simtest::Keys(), protocol::AgentSocket::Ticks::Manual);
        // Set before the socket is created, so that no notification of the connection is missed.
        socket->setObserver(&recorder);
        // Each step runs only if the one before it succeeded. A missing OnConnected is replaced by
        // an event with a = -1, so a time-out counts as a failure just as an error code other than
        // 0 does.
        secured = socket->Create() && socket->ConnectTo("127.0.0.1", simulator->Port()) &&
                  Await(recorder, "OnConnected").value_or(E("", -1)).a == 0 && socket->StartKeyExchange() &&
                  Await(recorder, "OnAcceptKey").has_value();
    }
    ~CConnection() {
        // The observer goes first, so that closing the socket reports nothing more to the
        // recorder. The workers then get up to three seconds to end before the members are
        // destroyed.
        socket->resetObserver();
        socket->Close();
        socket->WaitForWorkers(3000);
    }
    // Picture, the code read off it, logon; the logon event.
    std::optional<Event> LogOn(const std::string& password = "pw") {
        EXPECT_TRUE(socket->requestCheckPic());
        auto picture = Await(recorder, "OnCheckPic");
        if (!picture) {
            return std::nullopt;
        }
        EXPECT_EQ(picture->b, 3126);
        auto code = simtest::ReadPictureCode(picture->bytes);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. If the code was not read, the logon goes out with an empty one and the
        // failure is already noted.
        EXPECT_TRUE(code.has_value());
        EXPECT_TRUE(socket->requestLogon("dora", password, code.value_or(""), 0, 0));
        return Await(recorder, "OnLogon");
    }

    // Declared first and so destroyed last: the socket, which was given its address, is gone
    // before it.
    CRecorder recorder;
    std::unique_ptr<sim::CAgentSimulator> simulator;
    std::unique_ptr<protocol::AgentSocket> socket;
    bool secured = false;
};

sim::SimConfig Config() {
    return {};
}

// The same logon must succeed however the simulator's bytes are cut up, joined or held back. Each
// row has its own simulator and connection, so nothing carries over from one to the next.
TEST(RealClient, LogsOnWithWholeSplitCoalescedAndHeldWrites) {
    struct Case {
        const char* what;
        std::size_t split;
        bool coalesce;
        int replyDelayMs;
    };
    for (const Case c :
         {Case{"whole", 0, false, 0}, Case{"split", 5, false, 0}, Case{"coalesced", 0, true, 0},
          Case{"held", 0, false, 2}, Case{"held and split", 7, false, 1}}) {
        SCOPED_TRACE(c.what);
        sim::SimConfig config;
        // Zero leaves the writes whole. With 5 or 7 even a packet header is spread over several
        // writes.
        config.splitBytes = c.split;
        config.splitIntervalMs = 0;
        config.coalesce = c.coalesce;
        config.replyDelayMs = c.replyDelayMs;
        CConnection connection(config);
        ASSERT_TRUE(connection.secured);
        auto logon = connection.LogOn();
        ASSERT_TRUE(logon.has_value());
        EXPECT_EQ(logon->a, 0);
        EXPECT_EQ(logon->text, "http://127.0.0.1:47002/ 1");
        // These four values are those of the user dora in CConnection: 9001, 4, 2 and "C3RT". They
        // are read from the socket, so the logon reply must have been stored there and not only
        // passed to the observer.
        EXPECT_EQ(connection.socket->getClientId(), 9001);
        EXPECT_EQ(connection.socket->getSystemId(), 4);
        EXPECT_EQ(connection.socket->getLobbyFlags(), 2);
        EXPECT_EQ(connection.socket->getCertificate(), "C3RT");
        EXPECT_EQ(connection.simulator->GetStats().invalidData, 0);
    }
}

TEST(RealClient, RefusedLogonReachesTheObserverWithItsCode) {
    CConnection connection(Config());
    ASSERT_TRUE(connection.secured);
    auto logon = connection.LogOn("wrong");
    ASSERT_TRUE(logon.has_value());
    // a is the result, where 0 would be success, and b carries the error code of the refusal.
    EXPECT_EQ(logon->a, 1);
    EXPECT_EQ(logon->b, 120102);
}

TEST(RealClient, ErrorMessageReachesTheObserver) {
    sim::SimConfig config;
    // Makes the simulator answer the picture request with this number and text, which must reach
    // the observer unchanged.
    config.errorMessages[sim::CMD_SV_REQ_CHECK_PIC] = {9900002, "http://127.0.0.1:9/"};
    CConnection connection(config);
    ASSERT_TRUE(connection.secured);
    ASSERT_TRUE(connection.socket->requestCheckPic());
    auto error = Await(connection.recorder, "OnErrorMsg");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->a, 9900002);
    EXPECT_EQ(error->text, "http://127.0.0.1:9/");
}

TEST(RealClient, KeepAliveIsEchoedWithChannelZero) {
    CConnection connection(Config());
    ASSERT_TRUE(connection.secured);
    connection.simulator->SendKeepAlive();
    std::optional<sim::CAgentSimulator::Received> echo;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!echo && std::chrono::steady_clock::now() < deadline) {
        // The echo shows only in the simulator's record, not in the recorder, so Await cannot be
        // used. The event loop still has to run here, to let the client do its part.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        for (const auto& r : connection.simulator->ReceivedCommands()) {
            if (r.code == sim::SYS_SYN) {
                echo = r;
            }
        }
    }
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->channel, 0u);
    EXPECT_EQ(echo->dataLen, 0u);
}

TEST(RealClient, DroppedConnectionIsReported) {
    sim::SimConfig config;
    config.dropOn.insert(sim::CMD_SV_REQ_CHECK_PIC);
    CConnection connection(config);
    ASSERT_TRUE(connection.secured);
    ASSERT_TRUE(connection.socket->requestCheckPic());
    ASSERT_TRUE(Await(connection.recorder, "OnDisconnected").has_value());
    // No wait is needed: the connection is already reported as gone, so a picture would have been
    // recorded by now.
    EXPECT_FALSE(connection.recorder.Find("OnCheckPic").has_value());
}

// Stands between the client and the simulator for one connection: passes the client's bytes on, but of
// the simulator's answer only the first `keep` bytes, then closes both ends, so that the connection
// breaks off in the middle of a packet.
class CCuttingProxy {
public:
    // The listener is opened before the thread starts, so Port() can be used and the client can
    // connect as soon as the constructor returns.
    CCuttingProxy(std::uint16_t target, std::size_t keep) : m_target(target), m_keep(keep) {
        EXPECT_TRUE(m_listener.Listen(kLoopback, 0, 1));
        m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
    std::uint16_t Port() const { return m_listener.Port(); }

private:
    static constexpr std::uint32_t kLoopback = 0x7F000001;

    void Run(std::stop_token stop) {
        platform::CStreamSocket client;
        // Accepts in slices of 20 ms so that a stop request is noticed even if no client ever
        // connects.
        while (!stop.stop_requested() && !client.IsOpen()) {
            client = m_listener.Accept(20);
        }
        platform::CStreamSocket server = platform::CStreamSocket::Connect(kLoopback, m_target);
        std::vector<std::uint8_t> chunk(4096);
        std::vector<std::uint8_t> answer;
        // One thread serves both directions by giving each a read of up to 5 ms in turn. The
        // simulator's bytes are only collected here; none goes to the client before enough have
        // arrived.
        while (!stop.stop_requested() && answer.size() < m_keep) {
            auto got = client.Read(chunk, 5);
            if (got.status == platform::CStreamSocket::ReadStatus::Data) {
                server.WriteAll(std::span(chunk).first(got.bytes));
            }
            got = server.Read(chunk, 5);
            if (got.status == platform::CStreamSocket::ReadStatus::Data) {
                answer.insert(answer.end(), chunk.begin(),
                              chunk.begin() + static_cast<std::ptrdiff_t>(got.bytes));
            }
        }
        // Sends exactly the first m_keep bytes: if 40 arrived in one read and 10 are to be kept,
        // the other 30 are discarded. If the loop ended through a stop request with too few bytes,
        // nothing is sent. Both sockets are local and close on return.
        if (answer.size() >= m_keep) {
            client.WriteAll(std::span(answer).first(m_keep));
        }
    }

    std::uint16_t m_target;
    std::size_t m_keep;
    platform::CListenSocket m_listener;
    // Declared last, so it is destroyed first: the jthread asks Run to stop and joins it while the
    // listener still exists.
    std::jthread m_thread;
};

std::size_t CountOf(CRecorder& recorder, const std::string& name) {
    const auto all = recorder.All();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const Event& e) { return e.name == name; }));
}

// Runs the event loop until the recorder holds `count` events of that name.
bool AwaitCount(CRecorder& recorder, const std::string& name, std::size_t count) {
    // Await would return at once with an event left from an earlier connection. Waiting for a
    // count tells the second OnConnected from the first.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (CountOf(recorder, name) < count && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return CountOf(recorder, name) >= count;
}

// Part of a packet header (10 bytes) or a whole header and part of its body (30 bytes) from a connection
// that broke off must not come before the first bytes of the next connection on the same socket.
TEST(RealClient, AReconnectAfterAConnectionBrokeOffInAPacketLogsOn) {
    for (const std::size_t keep : {std::size_t{10}, std::size_t{30}}) {
        SCOPED_TRACE(keep);
        sim::SimConfig config;
        config.users = {{"dora", "pw", 9001, 4, 2, "C3RT"}};
        auto simulator = simtest::StartSimulator(config);
        CRecorder recorder;
        // This one socket object is used for both connections, since the test is about bytes left
        // over inside it. It is declared after the recorder and so destroyed before it.
        protocol::AgentSocket socket(simtest::Keys(), protocol::AgentSocket::Ticks::Manual);
        socket.setObserver(&recorder);

        {
            CCuttingProxy proxy(simulator->Port(), keep);
            ASSERT_TRUE(socket.Create());
            ASSERT_TRUE(socket.ConnectTo("127.0.0.1", proxy.Port()));
            ASSERT_TRUE(AwaitCount(recorder, "OnConnected", 1));
            ASSERT_TRUE(socket.StartKeyExchange());
            ASSERT_TRUE(AwaitCount(recorder, "OnDisconnected", 1));
            // Proves that the broken packet did reach the client, so there really was something to
            // be left over.
            EXPECT_EQ(socket.ReceivedBytes(), keep);
        }

        // The login dialog's retry: close, create, connect to the next address, exchange keys, log on.
        socket.Close();
        ASSERT_TRUE(socket.Create());
        ASSERT_TRUE(socket.ConnectTo("127.0.0.1", simulator->Port()));
        // The count is 2 because the connection through the proxy has already recorded one.
        // OnAcceptKey is awaited with 1, as that connection broke off before a whole packet had
        // come through.
        ASSERT_TRUE(AwaitCount(recorder, "OnConnected", 2));
        ASSERT_TRUE(socket.StartKeyExchange());
        ASSERT_TRUE(AwaitCount(recorder, "OnAcceptKey", 1));
        ASSERT_TRUE(socket.requestCheckPic());
        auto picture = Await(recorder, "OnCheckPic");
        ASSERT_TRUE(picture.has_value());
        auto code = simtest::ReadPictureCode(picture->bytes);
        ASSERT_TRUE(code.has_value());
        ASSERT_TRUE(socket.requestLogon("dora", "pw", *code, 0, 0));
        auto logon = Await(recorder, "OnLogon");
        ASSERT_TRUE(logon.has_value());
        EXPECT_EQ(logon->a, 0);
        // Leftover bytes would put the client's view of the stream out of step; this checks the
        // other direction, that the simulator could decode all it was sent.
        EXPECT_EQ(simulator->GetStats().invalidData, 0);

        // The same order as in the destructor of CConnection: no more notifications, then close,
        // then wait for the workers.
        socket.resetObserver();
        socket.Close();
        socket.WaitForWorkers(3000);
    }
}

TEST(RealClient, QueueListArrivesSortedAfterTheEndMarker) {
    sim::SimConfig config;
    config.dealers = {{10001, {{1, "x"}}}};
    config.queueEntriesPerTable = 6;
    // Six entries at four per reply come in two pieces, 4 and 2, so the list the observer gets has
    // to be put together from both.
    config.queueEntriesPerReply = 4;
    CConnection connection(config);
    ASSERT_TRUE(connection.secured);
    ASSERT_TRUE(connection.socket->requestDealerList(10001));
    // The dealer list makes the table's record; its queue list then fills from the pieces.
    auto dealers = Await(connection.recorder, "OnDealerList");
    ASSERT_TRUE(dealers.has_value());
    EXPECT_EQ(dealers->b, 1);
    ASSERT_TRUE(connection.socket->requestTableList(10001, 1));
    auto list = Await(connection.recorder, "OnQueueList");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->a, 0);
    // Six entries, ordered by B div 100, then A div 100.
    std::vector<std::pair<int, int>> keys;
    std::istringstream in(list->text);
    for (std::string item; in >> item;) {
        // Splits "3.12" at the point into the pair (3, 12). Pairs compare by their first number
        // and then by their second, which is the order expected below.
        keys.emplace_back(std::stoi(item.substr(0, item.find('.'))),
                          std::stoi(item.substr(item.find('.') + 1)));
    }
    ASSERT_EQ(keys.size(), 6u);
    // Entries with equal keys are allowed; only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

} // namespace
