// The simulator over loopback, driven by a plain client built on the client codec.

#include "tests/sim/SimTestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using simtest::Bytes;
using simtest::Code;
using simtest::CTestClient;
using simtest::Int;
using namespace std::chrono_literals;

// Drives the simulator over loopback with CTestClient, which sends single commands and gives back
// decoded replies whose fields are read by byte offset. LogonRequest and LogOn cover the whole way
// from the key exchange to the logon reply. The other tests switch on one behaviour, such as split
// writes, joined replies, delays or drops, and look for its effect in the replies and in the
// simulator's counters. Each client completes the key exchange before it sends a command.
sim::SimConfig Config() {
    sim::SimConfig config;
    config.users = {{"carol", "pw", 501, 2, 3, ""}};
    return config;
}

// Name and password take 52 bytes each, at 32 to 83 and 84 to 135; the code takes 4 bytes at 140,
// so there is a gap of four bytes before it. The 9 is the command id, which the reply must repeat
// at offset 8.
sim::Command LogonRequest(const std::string& code, const std::string& password = "pw") {
    sim::Command request = sim::NewCommand(sim::CMD_REQ_LOGON, 9, 152);
    sim::PutText(request, 32, 52, "carol");
    sim::PutText(request, 84, 52, password);
    sim::PutText(request, 140, 4, code);
    return request;
}

// Key exchange, picture, code read off the picture, logon; the logon reply.
std::optional<Bytes> LogOn(CTestClient& client, std::uint16_t port, const std::string& password = "pw") {
    // Stops at the first step that fails. The caller gets nothing in that case and cannot tell
    // which step it was.
    if (!client.Connect(port) || !client.KeyExchange() ||
        !client.Send(sim::NewCommand(sim::CMD_SV_REQ_CHECK_PIC, 3, 52))) {
        return std::nullopt;
    }
    auto picture = client.WaitFor(sim::CMD_SV_REP_CHECK_PIC);
    // The picture starts at offset 60. A shorter reply has to be turned away here, because subspan
    // with an offset beyond the end is undefined.
    if (!picture || picture->size() < 60) {
        return std::nullopt;
    }
    auto code = simtest::ReadPictureCode(std::span(*picture).subspan(60));
    if (!code || !client.Send(LogonRequest(*code, password))) {
        return std::nullopt;
    }
    return client.WaitFor(sim::CMD_REP_LOGON);
}

TEST(SimServer, KeyExchangePictureAndLogonOverLoopback) {
    auto simulator = simtest::StartSimulator(Config());
    CTestClient client;
    auto reply = LogOn(client, simulator->Port());
    ASSERT_TRUE(reply.has_value());
    // Offset 20 holds the result, 0 for success, and offset 32 the client id of carol. Offset 8
    // repeats the id 9 from LogonRequest, which ties the reply to its request.
    EXPECT_EQ(Int(*reply, 20), 0);
    EXPECT_EQ(Int(*reply, 32), 501);
    EXPECT_EQ(Int(*reply, 8), 9);
    // The reply lists the simulator itself as the agent server.
    EXPECT_EQ(sim::GetU16(*reply, 324 + 4), simulator->Port());

    const auto stats = simulator->GetStats();
    EXPECT_EQ(stats.connections, 1);
    EXPECT_EQ(stats.secured, 1);
    EXPECT_EQ(stats.invalidData, 0);
}

// A packet that does not decode is counted and dropped; the connection goes on with the next packet.
TEST(SimServer, APacketThatDoesNotDecodeIsDroppedAndTheNextIsAnswered) {
    auto simulator = simtest::StartSimulator(Config());
    CTestClient client;
    ASSERT_TRUE(client.Connect(simulator->Port()));
    ASSERT_TRUE(client.KeyExchange());
    // Set before the Send it is to affect; the second Send below goes out intact without resetting
    // it.
    client.spoilNextBody = true;
    ASSERT_TRUE(client.Send(sim::NewCommand(sim::CMD_SV_REQ_CHECK_PIC, 3, 52)));
    // The good packet goes out only once the bad one was dropped: both in one read would be dropped together.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (simulator->GetStats().invalidData == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(client.Send(sim::NewCommand(sim::CMD_SV_REQ_CHECK_PIC, 4, 52)));
    auto picture = client.WaitFor(sim::CMD_SV_REP_CHECK_PIC);
    ASSERT_TRUE(picture.has_value());
    // The two requests differ only in their ids, 3 and 4. A reply with 4 shows that the good
    // packet was answered and not the spoiled one.
    EXPECT_EQ(Int(*picture, 8), 4);
    EXPECT_EQ(simulator->GetStats().invalidData, 1);
}

TEST(SimServer, WrongPasswordIsRefusedOverLoopback) {
    auto simulator = simtest::StartSimulator(Config());
    CTestClient client;
    auto reply = LogOn(client, simulator->Port(), "nope");
    ASSERT_TRUE(reply.has_value());
    // A refusal has 1 at offset 20 and its error code at offset 28.
    EXPECT_EQ(Int(*reply, 20), 1);
    EXPECT_EQ(Int(*reply, 28), 120102);
}

TEST(SimServer, SplitWritesStillDecodeWhole) {
    sim::SimConfig config = Config();
    // The picture reply has 60 bytes before the picture and 3126 bytes of picture, 3186 in all. At
    // 7 bytes a write that makes 455 full pieces and one of a single byte, 456 writes, which is
    // where the bound of 450 below comes from.
    config.splitBytes = 7;
    config.splitIntervalMs = 1;
    auto simulator = simtest::StartSimulator(config);
    CTestClient client;
    auto reply = LogOn(client, simulator->Port());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(Int(*reply, 20), 0);
    const auto stats = simulator->GetStats();
    // Every packet left in pieces of 7 bytes: the picture alone is over 450 writes.
    EXPECT_GT(stats.writes, 450);
    // More reads than packets shows that the pieces also arrived apart and had to be joined by the
    // client.
    EXPECT_GT(client.Reads(), static_cast<int>(client.Received().size()));
}

TEST(SimServer, CoalescedRepliesArriveInOneRead) {
    sim::SimConfig config = Config();
    config.coalesce = true;
    config.dealers = {{10001, {{1, "x"}}}};
    // Five entries at two per reply make replies of 2, 2 and 1, and the end marker is the fourth
    // packet.
    config.queueEntriesPerTable = 5;
    config.queueEntriesPerReply = 2;
    auto simulator = simtest::StartSimulator(config);
    CTestClient client;
    ASSERT_TRUE(client.Connect(simulator->Port()));
    ASSERT_TRUE(client.KeyExchange());
    sim::Command request = sim::NewCommand(sim::CMD_AS_REQ_QLIST, 4, 48);
    // Asks for table 1 of game 10001, the only one in the configuration above.
    sim::PutInt(request, 20, 10001);
    sim::PutInt(request, 24, 1);
    ASSERT_TRUE(client.Send(request));
    // Three entry replies and the end marker.
    std::vector<Bytes> replies;
    for (int i = 0; i < 4; ++i) {
        // The four waits must yield four successive packets, since the last one is checked for the
        // end marker, -1 at offset 84.
        auto r = client.WaitFor(sim::CMD_AS_REP_QLIST);
        ASSERT_TRUE(r.has_value());
        replies.push_back(*r);
    }
    EXPECT_EQ(Int(replies[3], 84), -1);
    // Seen from both ends: the client got several packets in one read, and the simulator made
    // fewer writes than it sent packets.
    EXPECT_GE(client.ReadsWithSeveralPackets(), 1);
    const auto stats = simulator->GetStats();
    EXPECT_LT(stats.writes, stats.packetsSent);
}

TEST(SimServer, KeepAliveGoesOutOnRequestAndTheEchoIsRecorded) {
    auto simulator = simtest::StartSimulator(Config());
    CTestClient client;
    // Set before connecting, so that the first keep-alive is already echoed.
    client.echoKeepAlive = true;
    ASSERT_TRUE(client.Connect(simulator->Port()));
    ASSERT_TRUE(client.KeyExchange());
    simulator->SendKeepAlive();
    auto keepAlive = client.WaitFor(sim::SYS_SYN);
    ASSERT_TRUE(keepAlive.has_value());
    EXPECT_EQ(keepAlive->size(), 20u);
    EXPECT_EQ(Int(*keepAlive, 12), 7);
    // The client has the keep-alive, but its echo may still be on the way. The condition is
    // therefore awaited for up to five seconds instead of being checked once.
    const bool echoed = simulator->WaitFor(
        [&](const std::vector<sim::CAgentSimulator::Received>& received, const sim::CAgentSimulator::Stats&) {
            for (const auto& r : received) {
                if (r.code == sim::SYS_SYN) {
                    return true;
                }
            }
            return false;
        },
        5s);
    ASSERT_TRUE(echoed);
    for (const auto& r : simulator->ReceivedCommands()) {
        if (r.code == sim::SYS_SYN) {
            EXPECT_EQ(r.channel, 0u);
            // The echo keeps the command id of the keep-alive, found at its offset 8, while its
            // channel is 0.
            EXPECT_EQ(r.cmdId, static_cast<std::uint32_t>(Int(*keepAlive, 8)));
        }
    }
}

TEST(SimServer, PeriodicKeepAlivesStartOnceSecured) {
    sim::SimConfig config = Config();
    config.keepAliveMs = 20;
    auto simulator = simtest::StartSimulator(config);
    CTestClient client;
    ASSERT_TRUE(client.Connect(simulator->Port()));
    ASSERT_TRUE(client.KeyExchange());
    ASSERT_TRUE(client.WaitFor(sim::SYS_SYN).has_value());
    // The second wait shows that keep-alives repeat; one alone could be a single packet sent after
    // the exchange.
    ASSERT_TRUE(client.WaitFor(sim::SYS_SYN).has_value());
    // None before the key exchange ended: the first command after the exchange replies is a keep-alive.
    const auto& received = client.Received();
    // Three replies of the key exchange and two keep-alives make five. With the last exchange
    // reply at index 2, no keep-alive can have come before the end of the exchange.
    ASSERT_GE(received.size(), 5u);
    EXPECT_EQ(Code(received[2]), net::CMD_SV_REP_ACCEPT_KEY2);
}

TEST(SimServer, DroppedConnectionsClose) {
    struct Case {
        const char* what;
        bool dropOnLogon;
    };
    for (const Case c : {Case{"on the logon request", true}, Case{"on the owner's word", false}}) {
        SCOPED_TRACE(c.what);
        sim::SimConfig config = Config();
        if (c.dropOnLogon) {
            config.dropOn.insert(sim::CMD_REQ_LOGON);
        }
        auto simulator = simtest::StartSimulator(config);
        CTestClient client;
        ASSERT_TRUE(client.Connect(simulator->Port()));
        ASSERT_TRUE(client.KeyExchange());
        if (c.dropOnLogon) {
            // The code is not read off a picture, as the connection is to be dropped on the
            // request itself, whatever it contains.
            ASSERT_TRUE(client.Send(LogonRequest("0000")));
        } else {
            simulator->DropConnections();
        }
        EXPECT_TRUE(client.WaitForClose());
        // Looks through all that arrived before the close: the drop must come in place of a logon
        // reply, not after one.
        for (const Bytes& r : client.Received()) {
            EXPECT_NE(Code(r), sim::CMD_REP_LOGON);
        }
    }
}

TEST(SimServer, ErrorMessageReplacesTheReply) {
    sim::SimConfig config = Config();
    config.errorMessages[sim::CMD_SV_REQ_CHECK_PIC] = {9900002, "http://127.0.0.1:1/"};
    auto simulator = simtest::StartSimulator(config);
    CTestClient client;
    ASSERT_TRUE(client.Connect(simulator->Port()));
    ASSERT_TRUE(client.KeyExchange());
    ASSERT_TRUE(client.Send(sim::NewCommand(sim::CMD_SV_REQ_CHECK_PIC, 3, 52)));
    auto error = client.WaitFor(net::CMD_SV_ERROR_MSG);
    ASSERT_TRUE(error.has_value());
    // 24 bytes before the text and 160 bytes of text make 184. The number stands at offset 20,
    // just ahead of the text.
    ASSERT_EQ(error->size(), 184u);
    EXPECT_EQ(Int(*error, 20), 9900002);
    EXPECT_EQ(sim::GetText(*error, 24, 160), "http://127.0.0.1:1/");
}

TEST(SimServer, DelayedReplyIsOvertakenByALaterOne) {
    sim::SimConfig config = Config();
    // Holds back only the reply to this command. The request sent after it has no delay, so its
    // reply can go out first.
    config.delaysMs[sim::CMD_AS_REQ_QSTATUS] = 300;
    auto simulator = simtest::StartSimulator(config);
    CTestClient client;
    ASSERT_TRUE(client.Connect(simulator->Port()));
    ASSERT_TRUE(client.KeyExchange());
    ASSERT_TRUE(client.Send(sim::NewCommand(sim::CMD_AS_REQ_QSTATUS, 1, 48)));
    ASSERT_TRUE(client.Send(sim::NewCommand(sim::CMD_REQ_OUTGAME, 2, 36)));
    // Waits for the reply expected last, so that both are in the received list when the order is
    // taken.
    ASSERT_TRUE(client.WaitFor(sim::CMD_AS_REP_QSTATUS).has_value());
    std::vector<std::uint32_t> order;
    for (const Bytes& r : client.Received()) {
        // Leaves out the replies of the key exchange, which are in the same list.
        if (Code(r) == sim::CMD_REP_OUTGAME || Code(r) == sim::CMD_AS_REP_QSTATUS) {
            order.push_back(Code(r));
        }
    }
    EXPECT_EQ(order, (std::vector<std::uint32_t>{sim::CMD_REP_OUTGAME, sim::CMD_AS_REP_QSTATUS}));
}

TEST(SimServer, AnotherProgramsPortIsReportedAsAStartFailure) {
    // Has to stay alive through the test, as it is what keeps the port taken.
    auto first = simtest::StartSimulator(Config());
    sim::CAgentSimulator second(Config(), simtest::ServerKeys());
    std::string error;
    EXPECT_FALSE(second.Start(first->Port(), error));
    // The message must name the port, so that a user can see which one is in use.
    EXPECT_NE(error.find(std::to_string(first->Port())), std::string::npos) << error;
}

} // namespace
