/*
 * Checks the dotted IPv4 parser, formatter and name lookup on fixed texts, then drives the
 * asynchronous socket over loopback connections. A socket test hands its socket a recording
 * handler, starts a connect and runs the event loop until the recorder has seen the notification
 * it waits for. The recorder keeps the order of events and the thread of each one, so a test can
 * check both the sequence and that callbacks came on the thread that owns the socket. Nothing is
 * recorded unless that thread pumps events, so the connect result has to be pumped for before a
 * test goes on to later events.
 */
#include "platform/AsyncSocket.h"

#include "platform/Resolver.h"
#include "tests/platform/QtEventLoop.h"
#include "tests/platform/RefusingPort.h"

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

// ------------------------------------------------------------------------------------------------ resolver

struct DottedCase {
    const char* text;
    std::optional<std::uint32_t> address;
};

class DottedIpv4Test : public ::testing::TestWithParam<DottedCase> {};

TEST_P(DottedIpv4Test, ParsesTheClassicNumericForms) {
    EXPECT_EQ(ParseDottedIpv4(GetParam().text), GetParam().address) << GetParam().text;
}

// The last part fills all bytes the earlier parts leave, so its limit depends on the number of
// parts: 258 is 0x0102 and fits as the third of three, while 65536 needs a third byte and is
// refused. A leading 0 selects octal, so 010 gives 8 and 08 fails because 8 is no octal digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, DottedIpv4Test,
    ::testing::Values(DottedCase{"127.0.0.1", 0x7F000001}, DottedCase{"10.0.0.2", 0x0A000002},
                      DottedCase{"255.255.255.255", 0xFFFFFFFF}, DottedCase{"0.0.0.0", 0},
                      DottedCase{"0x7f.1", 0x7F000001},      // a.b: b fills three bytes
                      DottedCase{"10.1.258", 0x0A010102},    // a.b.c: c fills two bytes
                      DottedCase{"3232235777", 0xC0A80101},  // one 32-bit number
                      DottedCase{"012.0.0.010", 0x0A000008}, // octal parts
                      DottedCase{"0XA.0.0.1", 0x0A000001}, DottedCase{"256.0.0.1", std::nullopt},
                      DottedCase{"1.2.3.256", std::nullopt}, DottedCase{"1.2.65536", std::nullopt},
                      DottedCase{"4294967296", std::nullopt}, DottedCase{"1.2.3.4.5", std::nullopt},
                      DottedCase{"1..2.3", std::nullopt}, DottedCase{"1.2.3.", std::nullopt},
                      DottedCase{"", std::nullopt}, DottedCase{" 1.2.3.4", std::nullopt},
                      DottedCase{"1.2.3.4 ", std::nullopt}, DottedCase{"08.1.1.1", std::nullopt},
                      DottedCase{"0x.1.1.1", std::nullopt}, DottedCase{"localhost", std::nullopt},
                      DottedCase{"agent1.example", std::nullopt}));

TEST(ResolverTest, FormatsDottedQuads) {
    EXPECT_EQ(FormatDottedIpv4(0x7F000001), "127.0.0.1");
    EXPECT_EQ(FormatDottedIpv4(0xC0A8FF0A), "192.168.255.10");
}

TEST(ResolverTest, NumericTextsNeedNoLookupAndLocalhostIsLoopback) {
    ResolveResult numeric = ResolveIpv4("10.0.0.1");
    ASSERT_TRUE(numeric.Ok());
    EXPECT_EQ(numeric.addresses, std::vector<std::uint32_t>{0x0A000001});

    ResolveResult local = ResolveIpv4("localhost");
    ASSERT_TRUE(local.Ok()) << local.message;
    // Searched for rather than compared with a one-element list, since a lookup may return several
    // addresses in any order.
    EXPECT_NE(std::find(local.addresses.begin(), local.addresses.end(), kLoopback), local.addresses.end());

    ResolveResult empty = ResolveIpv4("");
    EXPECT_EQ(empty.error, ResolveError::NotFound);
    EXPECT_FALSE(empty.message.empty());
    EXPECT_TRUE(empty.addresses.empty());
}

// ------------------------------------------------------------------------------------------------- socket

[[maybe_unused]] ::testing::Environment* const kApplication =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplication);

using testing::PumpUntil;

// Records every notification with the thread it arrived on and reads whatever arrives.
class CRecorder : public CAsyncSocketHandler {
public:
    explicit CRecorder(bool readOnReceive = true) : m_read(readOnReceive) {}
    void OnConnect(int error) override { Note("connect " + std::to_string(error)); }
    // Takes at most seven bytes per call and leaves the rest in the socket, so a longer message
    // arrives whole only if the socket notifies again while data remains. A 45-byte message needs
    // at least seven calls.
    void OnReceive(int error) override {
        Note("receive " + std::to_string(error));
        if (m_read) {
            std::uint8_t chunk[7]; // small, so one arrival takes several notifications
            int readError = 0;
            std::ptrdiff_t n = socket->Receive(chunk, readError);
            if (n > 0) {
                received.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
            }
        }
    }
    void OnSend(int error) override {
        Note("send " + std::to_string(error));
        ++sends;
    }
    void OnClose(int error) override { Note("close " + std::to_string(error)); }

    bool Saw(const std::string& event) const {
        std::lock_guard guard(m_lock);
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    std::vector<std::string> Events() const {
        std::lock_guard guard(m_lock);
        return events;
    }

    // Not owned. The socket's constructor needs the recorder first, so a test sets this
    // afterwards, before data can arrive with reading switched on.
    CAsyncSocket* socket = nullptr;
    std::string received;
    std::atomic<int> sends{0};
    // One entry per notification, including those merged in the event list, so it can be longer
    // than that list.
    std::vector<std::thread::id> threads;
    std::vector<std::string> events;

private:
    // How often a read notification comes depends on timing, so a run of equal ones is stored
    // once: seven "receive 0" calls leave one event but seven thread entries. One with a different
    // error, or after another event, starts a new entry.
    void Note(std::string event) {
        std::lock_guard guard(m_lock);
        // Consecutive read notifications are one event for the comparisons below.
        if (event.rfind("receive", 0) == 0 && !events.empty() && events.back() == event) {
            threads.push_back(std::this_thread::get_id());
            return;
        }
        events.push_back(std::move(event));
        threads.push_back(std::this_thread::get_id());
    }
    bool m_read;
    mutable std::mutex m_lock;
};

// Only a view of the string's storage, so the text must outlive the use of the span.
std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(AsyncSocketTest, ConnectReceiveAndPeerCloseArriveInOrderOnTheOwnerThread) {
    CListenSocket listener;
    ASSERT_TRUE(listener.Listen(kLoopback, 0, 4));
    CRecorder recorder;
    CAsyncSocket socket(recorder);
    recorder.socket = &socket;
    ASSERT_TRUE(socket.Create()) << socket.LastError();
    ASSERT_EQ(socket.Connect(kLoopback, listener.Port()), 0);
    CStreamSocket peer = listener.Accept(10000);
    ASSERT_TRUE(peer.IsOpen());
    ASSERT_TRUE(PumpUntil([&] { return recorder.Saw("connect 0"); }));

    const std::string message = "a message longer than one read of seven bytes";
    ASSERT_TRUE(peer.WriteAll(Bytes(message)));
    // Closing straight after the write lets data and end of stream wait together; the close may be
    // reported only after the last byte has been read.
    peer.Close();
    ASSERT_TRUE(PumpUntil([&] { return recorder.Saw("close 0"); }));

    EXPECT_EQ(recorder.received, message);
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connect 0", "receive 0", "close 0"}));
    for (std::thread::id id : recorder.threads) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST(AsyncSocketTest, RefusedConnectIsReportedOnceWithItsError) {
    const platform::testing::RefusingPort refusing;
    const std::uint16_t port = refusing.Port();
    ASSERT_NE(port, 0);
    CRecorder recorder;
    CAsyncSocket socket(recorder);
    ASSERT_TRUE(socket.Create());
    // Zero means only that the attempt has started; the refusal itself comes later through
    // OnConnect.
    ASSERT_EQ(socket.Connect(kLoopback, port), 0);
    ASSERT_TRUE(PumpUntil([&] { return !recorder.Events().empty(); }));
    // Further rounds give a repeated connect or a stray close the chance to show up before the
    // exact comparison.
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(recorder.Events(), std::vector<std::string>{"connect " + std::to_string(ECONNREFUSED)});
}

TEST(AsyncSocketTest, ClosedSocketRefusesConnectsAndWritesAndStaysSilent) {
    CListenSocket listener;
    ASSERT_TRUE(listener.Listen(kLoopback, 0, 4));
    CRecorder recorder;
    CAsyncSocket socket(recorder);
    int error = 0;
    std::uint8_t byte = 1;
    EXPECT_EQ(socket.WriteSome({&byte, 1}, error), -1);
    EXPECT_NE(socket.Connect(kLoopback, listener.Port()), 0);

    ASSERT_TRUE(socket.Create());
    ASSERT_EQ(socket.Connect(kLoopback, listener.Port()), 0);
    CStreamSocket peer = listener.Accept(10000);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Saw("connect 0"); }));
    socket.Close();
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_EQ(socket.WriteSome({&byte, 1}, error), -1);
    EXPECT_EQ(error, ENOTCONN);
    // The socket's own side is already closed, so the peer's close must not produce a notification
    // either.
    peer.Close();
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(recorder.Events(), std::vector<std::string>{"connect 0"});
}

TEST(AsyncSocketTest, FullSendBufferWouldBlockAndWritableNotificationComesWhenThePeerReads) {
    CListenSocket listener;
    ASSERT_TRUE(listener.Listen(kLoopback, 0, 4));
    CRecorder recorder(false);
    CAsyncSocket socket(recorder);
    ASSERT_TRUE(socket.Create());
    // Small buffers at both ends make the connection fill up after little data.
    ASSERT_TRUE(socket.SetSendBufferSize(4096));
    ASSERT_EQ(socket.Connect(kLoopback, listener.Port()), 0);
    CStreamSocket peer = listener.Accept(10000);
    ASSERT_TRUE(peer.SetReceiveBufferSize(4096));
    ASSERT_TRUE(PumpUntil([&] { return recorder.Saw("connect 0"); }));

    // Another thread writes until the socket takes no more, then asks to be told when it can.
    std::vector<std::uint8_t> block(8192, 0x5A);
    std::size_t written = 0;
    bool blocked = false;
    // The loop bound stops the writer after about 164 MB if the socket never blocks. A failed
    // assertion leaves only this lambda, so the check of the blocked flag after the join also
    // catches that case.
    std::thread writer([&] {
        for (int i = 0; i < 20000 && !blocked; ++i) {
            int error = 0;
            std::ptrdiff_t n = socket.WriteSome(block, error);
            ASSERT_GE(n, 0) << error;
            written += static_cast<std::size_t>(n);
            // Zero bytes taken means the call would block; a real failure is negative.
            blocked = n == 0;
        }
        socket.RequestWriteNotification();
    });
    // The counters are plain variables, so they may be read here only once the writer has ended.
    writer.join();
    ASSERT_TRUE(blocked);

    std::size_t drained = 0;
    // Draining runs on its own thread because this one must pump events to receive the writable
    // notification. A failed or timed-out read ends the loop early, and the byte comparison then
    // fails instead of the test hanging.
    std::thread reader([&] {
        std::vector<std::uint8_t> in(65536);
        while (drained < written) {
            auto got = peer.Read(in, 10000);
            if (got.status != CStreamSocket::ReadStatus::Data) {
                return;
            }
            drained += got.bytes;
        }
    });
    EXPECT_TRUE(PumpUntil([&] { return recorder.sends.load() > 0; }));
    reader.join();
    EXPECT_EQ(drained, written);
    // One request yields one notification, even though the socket stays writable while the reader
    // drains it.
    EXPECT_EQ(recorder.sends.load(), 1);
    for (std::thread::id id : recorder.threads) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

} // namespace
} // namespace platform
