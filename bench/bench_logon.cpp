// Complete logons through the client's connection against the simulator on loopback (connect, key
// exchange, verification picture, logon reply handled), against two yardsticks measured in the same
// rounds: a minimal client of the same protocol (the same codec, keys and request building on one
// blocking socket and one thread, against the same simulator) and a bare TCP exchange with the same round
// trips and byte counts. Counters: `ratio` = median logon time / median minimal-client time, `ratio_bare`
// = median logon time / median bare time; to_worker_us and to_bench_us are the hand-offs of one logon
// (reads handed to the worker, steps handed back to the bench thread), where the difference to the
// minimal client goes. BM_Logon runs on plain loopback, BM_LogonHeld with the simulator (and the bare
// server) holding every reply 1 ms, as a real network's transit time would.

#include "app/Logger.h"
#include "net/KeySetup.h"
#include "net/PacketCodec.h"
#include "protocol/AgentObserver.h"
#include "protocol/AgentSocket.h"
#include "tools/sim/AgentSimulator.h"
#include "tools/sim/SimKeys.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

net::AgentKeyMaterial Keys() {
    net::AgentKeyMaterial keys;
    keys.header = "BenchHeaderKey-24-chars!";
    keys.seed = "bench-seed-text-26-chars!!";
    keys.piece1 = "bench-piece-one-24-chars";
    keys.piece2 = "bench-p2";
    keys.piece3 = "bench-piece3-16c";
    keys.challenge = {{{13, 1000, 5}, {977, 65521, 11}, {3, 7, 4000000000U}, {100003, 257, 0}}};
    return keys;
}

// Wire bytes of the five round trips of a logon: each packet is a 24-byte header and the command
// padded to 8 bytes. Client: 52, 68, 180 (key exchange), 52 (picture request), 152 (logon). Server: 184,
// 310, 52, 60 + 3126 (picture), 324 + 143 (logon reply with one server entry).
struct RoundTrip {
    int request;
    int reply;
};
constexpr RoundTrip kRoundTrips[] = {{80, 208}, {96, 336}, {208, 80}, {80, 3216}, {176, 496}};

constexpr std::uint64_t ReplyBytes() {
    std::uint64_t sum = 0;
    for (const RoundTrip& round : kRoundTrips) {
        sum += static_cast<std::uint64_t>(round.reply);
    }
    return sum;
}

// Counts the steps of a logon. The bench thread sleeps in its event loop like the login dialog does, and
// a step that arrives on the worker wakes it, as the dialog's posted message would.
class CSteps final : public protocol::CAgentObserverBase {
public:
    std::atomic<int> connected{0}, accepted{0}, pictures{0}, logons{0}, failures{0};
    std::atomic<int> pictureSize{0};
    QAbstractEventDispatcher* benchThread = nullptr;
    // When the last step was dispatched (on the worker), to time the way back to the bench thread.
    std::atomic<Clock::rep> lastStep{0};

    void OnTimeout(int, int) override { Step(failures); }
    void OnConnected(int error) override { Step(error == 0 ? connected : failures); }
    void OnErrorMsg(int, std::string) override { Step(failures); }
    void OnAcceptKey() override { Step(accepted); }
    void OnCheckPic(int, int size, const std::uint8_t*) override {
        pictureSize = size;
        Step(pictures);
    }
    void OnLogon(int result, int, std::string, std::string, std::vector<protocol::LogonEntry>) override {
        Step(result == 0 ? logons : failures);
    }

private:
    void Step(std::atomic<int>& counter) {
        lastStep = Clock::now().time_since_epoch().count();
        ++counter;
        if (benchThread != nullptr) {
            benchThread->wakeUp();
        }
    }
};

// Returns how long the bench thread took to resume after the step was dispatched on the worker.
Clock::duration AwaitStep(const std::atomic<int>& counter, int target, const CSteps& steps) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (counter.load() < target) {
        if (steps.failures.load() > 0 || Clock::now() > deadline) {
            throw std::runtime_error("logon step failed");
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return Clock::now() - Clock::time_point(Clock::duration(steps.lastStep.load()));
}

// Listens on the socket's trace channel for the two ends of each hand-off to the worker: the socket's
// thread queuing the bytes it read, and the worker taking them up.
class CHandOffClock final : public app::CLogger {
public:
    void Log(const char* format, ...) override {
        const std::string_view line(format);
        if (line == "Agent recv unLock") { // the bytes are in; the worker is woken next
            m_queued.store(Clock::now().time_since_epoch().count());
        } else if (line == "Agent recv Lock in HandleThread") {
            const Clock::rep queued = m_queued.exchange(0);
            if (queued != 0) {
                m_toWorker.fetch_add(Clock::now().time_since_epoch().count() - queued);
            }
        }
    }
    // The time from queuing to the worker's start, summed since the last call.
    Clock::duration TakeToWorker() { return Clock::duration(m_toWorker.exchange(0)); }

private:
    std::atomic<Clock::rep> m_queued{0};
    std::atomic<Clock::rep> m_toWorker{0};
};

// Answers each request of the round-trip table with the reply's byte count, one connection at a time.
class CBareServer {
public:
    explicit CBareServer(int replyDelayMs) {
        std::atomic<bool> ready{false};
        m_thread.reset(QThread::create([this, &ready, replyDelayMs] {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost, 0);
            m_port = server.serverPort();
            ready = true;
            const QByteArray replies[] = {
                QByteArray(kRoundTrips[0].reply, 'r'), QByteArray(kRoundTrips[1].reply, 'r'),
                QByteArray(kRoundTrips[2].reply, 'r'), QByteArray(kRoundTrips[3].reply, 'r'),
                QByteArray(kRoundTrips[4].reply, 'r')};
            while (!m_stop.load()) {
                if (!server.waitForNewConnection(50)) {
                    continue;
                }
                std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
                for (std::size_t round = 0; round < std::size(kRoundTrips) && !m_stop.load(); ++round) {
                    qint64 got = 0;
                    while (got < kRoundTrips[round].request && peer->waitForReadyRead(1000)) {
                        got += peer->readAll().size();
                    }
                    if (replyDelayMs > 0) {
                        QThread::msleep(static_cast<unsigned long>(replyDelayMs));
                    }
                    peer->write(replies[round]);
                    peer->flush();
                }
                peer->waitForDisconnected(1000);
            }
        }));
        m_thread->start();
        while (!ready.load()) {
            QThread::yieldCurrentThread();
        }
    }
    ~CBareServer() {
        m_stop = true;
        m_thread->wait();
    }
    std::uint16_t Port() const { return m_port; }

private:
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint16_t> m_port{0};
};

// One bare exchange: connect, then the five round trips with their byte counts.
void BareExchange(std::uint16_t port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000)) {
        throw std::runtime_error("bare connect failed");
    }
    for (const RoundTrip& round : kRoundTrips) {
        socket.write(QByteArray(round.request, 'q'));
        socket.flush();
        qint64 got = 0;
        while (got < round.reply) {
            if (!socket.waitForReadyRead(5000)) {
                throw std::runtime_error("bare reply missing");
            }
            got += socket.readAll().size();
        }
    }
    socket.disconnectFromHost();
}

// The same protocol with nothing around it: the codec, keys and request building of the client, one
// blocking socket, one thread, no event loop, no hand-offs.
class CMinimalClient final : public protocol::CAgentBusiness, public net::CPacketSink, public net::CByteSink {
public:
    explicit CMinimalClient(const net::AgentKeyMaterial& keys) {
        std::array<std::uint8_t, net::kDes3KeySize + 1> bodyKey{};
        if (!net::DeriveBodyKey(keys, bodyKey) ||
            !net::SetUpProcessKeys(m_headerCipher, net::AsBytes(keys.header), m_bodyCipher,
                                   std::span(bodyKey).first(net::kDes3KeySize))) {
            throw std::runtime_error("minimal client keys");
        }
        m_codec = std::make_unique<net::CPacketCodec>(0, m_headerCipher, m_bodyCipher, keys.challenge);
        setObserver(&m_steps);
    }
    ~CMinimalClient() override { resetObserver(); }

    void Logon(std::uint16_t port) {
        QTcpSocket socket;
        m_socket = &socket;
        m_buffer.clear();
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000)) {
            throw std::runtime_error("minimal connect failed");
        }
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const int round = m_steps.logons.load() + 1;
        m_codec->StartKeyExchange(*this);
        Await(m_steps.accepted, round);
        requestCheckPic();
        Await(m_steps.pictures, round);
        requestLogon("bench", "pw", "1234", 0, 0);
        Await(m_steps.logons, round);
        socket.close();
        m_socket = nullptr;
    }

    bool SendCmd(std::span<std::uint8_t> command) override { return m_codec->Send(command, *this); }
    bool SendBytes(std::span<const std::uint8_t> bytes) override {
        const qint64 size = static_cast<qint64>(bytes.size());
        return m_socket->write(reinterpret_cast<const char*>(bytes.data()), size) == size &&
               m_socket->flush();
    }
    bool OnPacket(std::span<const std::uint8_t> command) override { return OnCommand(command); }

private:
    void Await(const std::atomic<int>& counter, int target) {
        while (counter.load() < target) {
            if (m_steps.failures.load() > 0 || !m_socket->waitForReadyRead(5000)) {
                throw std::runtime_error("minimal logon step failed");
            }
            const QByteArray bytes = m_socket->readAll();
            m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
            const int used = m_codec->Receive(m_buffer, *this, *this);
            if (used < 0) {
                throw std::runtime_error("minimal client: invalid data");
            }
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + used);
        }
    }

    net::CDes3Cipher m_headerCipher;
    net::CDes3Cipher m_bodyCipher;
    std::unique_ptr<net::CPacketCodec> m_codec;
    CSteps m_steps;
    QTcpSocket* m_socket = nullptr;
    std::vector<std::uint8_t> m_buffer;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double Seconds(Clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

// Each round runs the three logons one after the other, so that all three see the same machine load.
void RunLogons(benchmark::State& state, int replyDelayMs) {
    static int argc = 1;
    static char name[] = "bench_logon";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    std::string error;
    std::shared_ptr<const sim::CSimKeys> keys = sim::MakeSimKeys(Keys(), error);
    if (!keys) {
        state.SkipWithError(error.c_str());
        return;
    }
    sim::SimConfig config;
    config.users = {{"bench", "pw", 1, 1, 3, ""}};
    config.fixedCode = "1234";
    config.replyDelayMs = replyDelayMs;
    sim::CAgentSimulator simulator(config, keys);
    if (!simulator.Start(0, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CBareServer bare(replyDelayMs);
    CSteps steps;
    steps.benchThread = QAbstractEventDispatcher::instance();
    // Lets a waiting bench thread notice the deadline of a step that never comes.
    QTimer deadlineCheck;
    deadlineCheck.start(100);
    protocol::AgentSocket socket(Keys(), protocol::AgentSocket::Ticks::Manual);
    socket.setObserver(&steps);
    CHandOffClock handOffs;
    socket.setTraceLog(&handOffs);
    std::unique_ptr<CMinimalClient> minimal;
    try {
        minimal = std::make_unique<CMinimalClient>(Keys());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }

    std::vector<double> logonTimes;
    std::vector<double> minimalTimes;
    std::vector<double> bareTimes;
    std::vector<double> toWorkerTimes;
    std::vector<double> toBenchTimes;
    int round = 0;
    for (auto _ : state) {
        ++round;
        try {
            const auto start = Clock::now();
            if (!socket.Create() || !socket.ConnectTo("127.0.0.1", simulator.Port())) {
                throw std::runtime_error("connect did not start");
            }
            AwaitStep(steps.connected, round, steps);
            handOffs.TakeToWorker();
            socket.StartKeyExchange();
            Clock::duration toBench = AwaitStep(steps.accepted, round, steps);
            socket.requestCheckPic();
            toBench += AwaitStep(steps.pictures, round, steps);
            socket.requestLogon("bench", "pw", "1234", 0, 0);
            toBench += AwaitStep(steps.logons, round, steps);
            socket.Close();
            const auto logonEnd = Clock::now();
            toWorkerTimes.push_back(Seconds(handOffs.TakeToWorker()));
            toBenchTimes.push_back(Seconds(toBench));
            // The bare exchange is only a yardstick while it carries what the logon carried.
            if (socket.ReceivedBytes() != ReplyBytes() * static_cast<std::uint64_t>(round)) {
                throw std::runtime_error("the logon received another byte count than the bare exchange");
            }
            const auto minimalStart = Clock::now();
            minimal->Logon(simulator.Port());
            const auto bareStart = Clock::now();
            BareExchange(bare.Port());
            const auto end = Clock::now();
            logonTimes.push_back(Seconds(logonEnd - start));
            minimalTimes.push_back(Seconds(bareStart - minimalStart));
            bareTimes.push_back(Seconds(end - bareStart));
            state.SetIterationTime(logonTimes.back());
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    socket.resetObserver();
    socket.Close();
    socket.WaitForWorkers(3000);
    socket.setTraceLog(nullptr);
    const double logon = Median(logonTimes);
    const double minimalTime = Median(minimalTimes);
    const double bareTime = Median(bareTimes);
    state.counters["logon_us"] = logon * 1e6;
    state.counters["minimal_us"] = minimalTime * 1e6;
    state.counters["bare_us"] = bareTime * 1e6;
    state.counters["ratio"] = minimalTime > 0 ? logon / minimalTime : 0;
    state.counters["ratio_bare"] = bareTime > 0 ? logon / bareTime : 0;
    // Where the difference to the minimal client goes: per logon, the socket's thread waking the worker
    // for every read, and the worker's dispatch waking the bench thread for the three steps it waits for.
    state.counters["to_worker_us"] = Median(toWorkerTimes) * 1e6;
    state.counters["to_bench_us"] = Median(toBenchTimes) * 1e6;
}

void BM_Logon(benchmark::State& state) {
    RunLogons(state, 0);
}
BENCHMARK(BM_Logon)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_LogonHeld(benchmark::State& state) {
    RunLogons(state, 1);
}
BENCHMARK(BM_LogonHeld)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
