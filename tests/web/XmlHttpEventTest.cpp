// The reply sink against a real HTTP server on loopback: what reaches the receiver, on which thread, and
// that a replaced, aborted or abandoned request never does.

#include "web/XmlHttpEvent.h"

#include "tests/platform/QtEventLoop.h"
#include "tests/platform/ScratchFolder.h"
#include "tests/web/RecordingLogger.h"
#include "tools/sim/UpdateServer.h"

#include <QObject>
#include <QThread>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

namespace web {
namespace {

using platform::testing::PumpUntil;
using testing::RecordingLogger;

// Runs as an initializer before main, so the Qt application is registered before the tests start.
// GoogleTest owns the environment, so nothing here may delete it.
const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new platform::testing::QtApplication);

// One reply as the receiver saw it.
struct Received {
    // No value means that the receiver was never called; an empty text means it was called for a
    // failed transfer.
    std::optional<std::u16string> text;
    QThread* thread = nullptr;
    int calls = 0;

    // The returned function keeps a pointer to this object, which therefore has to outlive the
    // request and must not be moved meanwhile. The view is copied, so `text` stays valid after the
    // call.
    CXMLHTTPEvent::Receiver Sink() {
        return [this](std::u16string_view reply) {
            text = std::u16string(reply);
            thread = QThread::currentThread();
            ++calls;
        };
    }
};

// The server answers one connection after the other, so a reply that was due before a later one has
// arrived by the time the later one does.
class XmlHttpEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The bytes are UTF-8: C3 BC is ü, C3 9F is ß and E4 B8 AD is 中. The literal is split
        // after 9F because the following "e" is a hex digit and would be read as part of the
        // escape.
        Serve("notice.xml", "<content>Gr\xC3\xBC\xC3\x9F"
                            "e \xE4\xB8\xAD</content>");
        ASSERT_TRUE(server_.Start());
    }

    void Serve(const std::string& name, const std::string& body) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a request can ask for it. Binary mode keeps the bytes and the size exact.
        std::ofstream(folder_ / name, std::ios::binary) << body;
    }
    std::string Url(const std::string& path) const { return server_.BaseUrl() + "/" + path; }

    // The server's initializer reads the folder's path, so the folder has to be declared first.
    platform::testing::ScratchFolder folder_;
    sim::UpdateServer server_{folder_.Path().string()};
    RecordingLogger log_;
    QObject owner_;
};

TEST_F(XmlHttpEventTest, TheWholeReplyArrivesDecodedOnTheOwnersThread) {
    CXMLHTTPEvent sink(&owner_, log_);
    Received got;
    ASSERT_TRUE(sink.Get(Url("notice.xml?ntypes=20&nlanguage=en-us"), got.Sink()));
    // Holds even on loopback, since the reply is delivered through the event loop and that has not
    // run yet.
    EXPECT_TRUE(sink.Pending());
    ASSERT_TRUE(PumpUntil([&] { return got.calls > 0; }));
    EXPECT_EQ(got.text, u"<content>Grüße 中</content>");
    EXPECT_EQ(got.thread, owner_.thread());
    EXPECT_FALSE(sink.Pending());
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{});
}

TEST_F(XmlHttpEventTest, AReplyWithAnErrorStatusIsDeliveredAsItIs) {
    server_.SetStatus("notice.xml", 503);
    CXMLHTTPEvent sink(&owner_, log_);
    Received got;
    ASSERT_TRUE(sink.Get(Url("notice.xml"), got.Sink()));
    ASSERT_TRUE(PumpUntil([&] { return got.calls > 0; }));
    // This is the body the server sends along with the error status. The sink passes it on and
    // leaves the judgement to the receiver.
    EXPECT_EQ(got.text, u"503\n");
}

TEST_F(XmlHttpEventTest, AFailedTransferDeliversAnEmptyTextAndIsLogged) {
    // The limit is inclusive: one byte more fails, and exactly kMaxReplyBytes arrives whole. As
    // the body is ASCII, its bytes and UTF-16 units are equal in number.
    Serve("huge.xml", std::string(CXMLHTTPEvent::kMaxReplyBytes + 1, 'x'));
    Serve("most.xml", std::string(CXMLHTTPEvent::kMaxReplyBytes, 'y'));
    server_.CutAfter("cut.xml", 10);
    Serve("cut.xml", "<content>not all of it</content>");
    for (const char* path : {"huge.xml", "cut.xml"}) {
        RecordingLogger log;
        CXMLHTTPEvent sink(&owner_, log);
        Received got;
        ASSERT_TRUE(sink.Get(Url(path), got.Sink()));
        ASSERT_TRUE(PumpUntil([&] { return got.calls > 0; })) << path;
        // A failed transfer still calls the receiver, so a caller is not left waiting. What had
        // arrived before the failure is not handed over.
        EXPECT_EQ(got.text, u"") << path;
        ASSERT_EQ(log.Lines().size(), 1u) << path;
        EXPECT_EQ(log.Lines()[0].rfind("CXMLHTTPEvent OnReadyStateChange com_err.ErrorMessage() = ", 0), 0u)
            << log.Lines()[0];
    }
    CXMLHTTPEvent sink(&owner_, log_);
    Received got;
    ASSERT_TRUE(sink.Get(Url("most.xml"), got.Sink()));
    ASSERT_TRUE(PumpUntil([&] { return got.calls > 0; }));
    EXPECT_EQ(got.text->size(), CXMLHTTPEvent::kMaxReplyBytes);
}

TEST_F(XmlHttpEventTest, NoServerListeningDeliversAnEmptyText) {
    // The address is taken while the server still runs; afterwards nothing listens on that port.
    // Get still succeeds, because the failure shows later, through the receiver.
    const std::string url = Url("notice.xml");
    server_.Stop();
    CXMLHTTPEvent sink(&owner_, log_);
    Received got;
    ASSERT_TRUE(sink.Get(url, got.Sink()));
    ASSERT_TRUE(PumpUntil([&] { return got.calls > 0; }));
    EXPECT_EQ(got.text, u"");
    EXPECT_EQ(log_.Lines().size(), 1u);
}

TEST_F(XmlHttpEventTest, AnAddressThatIsNotHttpIsRefusedAndLogged) {
    // The second address is what appending parameters to an empty base gives. All four are refused
    // inside Get, so no request is left pending, and the log names a different step than for a
    // failed transfer.
    for (const char* url :
         {"", "?ntypes=20&nlanguage=en-us", "ftp://127.0.0.1/notice.xml", "file:///etc/passwd"}) {
        RecordingLogger log;
        CXMLHTTPEvent sink(&owner_, log);
        Received got;
        EXPECT_FALSE(sink.Get(url, got.Sink())) << url;
        EXPECT_FALSE(sink.Pending());
        ASSERT_EQ(log.Lines().size(), 1u) << url;
        EXPECT_EQ(log.Lines()[0].rfind("CXMLHTTPEvent setInterfaceParameter com_err.ErrorMessage() = ", 0),
                  0u);
    }
}

TEST_F(XmlHttpEventTest, ANewRequestReplacesTheOneInFlight) {
    server_.SetDelay("slow.xml", 200);
    Serve("slow.xml", "<content>slow</content>");
    CXMLHTTPEvent sink(&owner_, log_);
    Received first;
    Received second;
    ASSERT_TRUE(sink.Get(Url("slow.xml"), first.Sink()));
    // Waits until the server has the first request. Without this the second Get could replace it
    // before it was ever sent, and the test would prove less.
    ASSERT_TRUE(PumpUntil([&] { return server_.RequestCount("slow.xml") == 1; }));
    ASSERT_TRUE(sink.Get(Url("notice.xml"), second.Sink()));
    ASSERT_TRUE(PumpUntil([&] { return second.calls > 0; }));
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(second.text, u"<content>Grüße 中</content>");
}

TEST_F(XmlHttpEventTest, AnAbortedOrAbandonedRequestNeverReachesItsReceiver) {
    server_.SetDelay("slow.xml", 200);
    Serve("slow.xml", "<content>slow</content>");
    Received aborted;
    Received abandoned;
    Received later;
    CXMLHTTPEvent sink(&owner_, log_);
    ASSERT_TRUE(sink.Get(Url("slow.xml"), aborted.Sink()));
    ASSERT_TRUE(PumpUntil([&] { return server_.RequestCount("slow.xml") == 1; }));
    sink.Abort();
    EXPECT_FALSE(sink.Pending());
    {
        // Destroyed at the end of this block with its request still in flight, which has to cancel
        // the delivery just as Abort does.
        CXMLHTTPEvent gone(&owner_, log_);
        ASSERT_TRUE(gone.Get(Url("slow.xml"), abandoned.Sink()));
        ASSERT_TRUE(PumpUntil([&] { return server_.RequestCount("slow.xml") == 2; }));
    }
    // The same sink has to be usable after Abort. By the time this reply arrives, the two slow
    // ones have been due, so zero calls means they were dropped, not merely late.
    ASSERT_TRUE(sink.Get(Url("notice.xml"), later.Sink()));
    ASSERT_TRUE(PumpUntil([&] { return later.calls > 0; }));
    EXPECT_EQ(aborted.calls, 0);
    EXPECT_EQ(abandoned.calls, 0);
}

// The sink has to be done with the first request before it calls the receiver. If it tidied up
// afterwards, it would discard the request just started from inside the call.
TEST_F(XmlHttpEventTest, TheReceiverMayStartTheNextRequest) {
    CXMLHTTPEvent sink(&owner_, log_);
    Received second;
    int firstCalls = 0;
    ASSERT_TRUE(sink.Get(Url("notice.xml"), [&](std::u16string_view) {
        ++firstCalls;
        EXPECT_TRUE(sink.Get(Url("notice.xml"), second.Sink()));
    }));
    ASSERT_TRUE(PumpUntil([&] { return second.calls > 0; }));
    EXPECT_EQ(firstCalls, 1);
}

} // namespace
} // namespace web
