/*
 * Runs the client packet codec against a simulated server codec in memory and checks the three
 * rounds of request and reply that end with a shared connection key. Each side writes into a
 * capture sink and the tests carry the bytes across by hand, so they can inspect, hold back or
 * replace a reply. The client's state goes up by one with each reply it accepts, from 0 to 3.
 * Tests of a half-finished exchange first bring the pair to a state, then feed the client a reply
 * framed by the server codec, so that the framing is valid and only the content or its timing is
 * wrong.
 */
#include "net/Command.h"
#include "net/PacketCodec.h"
#include "tests/net/TestSupport.h"

#include <gtest/gtest.h>
#include <memory>

using namespace net;
using namespace nettest;

namespace {

struct Opened {
    Bytes header;
    Bytes body;
};

// Splits a wire stream holding one packet into its decrypted header and body.
Opened Open(const Bytes& wire, std::span<const std::uint8_t> bodyKey) {
    Opened p;
    // The first 24 bytes are the header, under the header key whatever key the body uses. All the
    // rest is taken as one body, so the stream must not hold a second packet.
    p.header = EvpDes3(FromText(kHeaderKey), std::span(wire).first(24), false);
    p.body = EvpDes3(bodyKey, std::span(wire).subspan(24), false);
    return p;
}

// Needs the header alone, so it works without knowing which key the body is under.
std::uint32_t Mode(const Bytes& wire) {
    return ReadLe32(EvpDes3(FromText(kHeaderKey), std::span(wire).first(24), false), kOffMode);
}

class KeyExchangeTest : public ::testing::Test {
protected:
    // Held by pointer so that the table tests can swap in a fresh pair for each case.
    std::unique_ptr<CCodecPair> pair = std::make_unique<CCodecPair>();

    // Hands what the client wrote to the server; returns the server's answer.
    Bytes ToServer() {
        // Taking the bytes empties the sink, so the client's next request starts a new stream.
        Bytes bytes = pair->toServer.Take();
        EXPECT_EQ(Feed(pair->server, pair->serverBuffer, bytes, pair->serverPackets, pair->toClient),
                  static_cast<int>(bytes.size()));
        // This is a copy, and the reply also stays in toClient. Callers take it out afterwards, or
        // the next reply would be appended to it.
        return pair->toClient.stream;
    }
    // Returns the number of bytes the client used, or -1 if it refused them. An accepted reply can
    // also make the client write its next request to toServer.
    int ToClient(const Bytes& bytes) {
        return Feed(pair->client, pair->clientBuffer, bytes, pair->clientPackets, pair->toServer);
    }
    // Drives the exchange until the client is in the given state, the server's next reply withheld.
    void AdvanceTo(int state) {
        ASSERT_TRUE(pair->client.StartKeyExchange(pair->toServer));
        // Each round carries one request over and one reply back, which moves the client up by
        // one. For state 2 that is two rounds, after which the third request is waiting in
        // toServer.
        for (int s = 0; s < state; ++s) {
            Bytes reply = ToServer();
            pair->toClient.Take();
            ASSERT_EQ(ToClient(reply), static_cast<int>(reply.size()));
        }
        ASSERT_EQ(pair->client.State(), state);
        // The server takes the client's last request (so it holds any new key), its reply is dropped.
        ToServer();
        pair->toClient.Take();
    }
    // Lets the server codec do the framing, so a refusal points to the command's id, size or
    // timing. BodyKey::Connection needs a server that already holds the connection key, as it does
    // after AdvanceTo(2).
    Bytes Crafted(std::uint32_t cmd, std::size_t size, BodyKey mode) {
        Bytes command(size, 0);
        WriteLe32(command, kOffCmd, cmd);
        // Without a real key the client would fail this step for a reason other than the one under
        // test. The size must leave room for the blob, as std::copy does not check it.
        if (cmd == CMD_SV_REP_CHECK_HASH) {
            auto blob = ServerKey().Blob();
            std::copy(blob.begin(), blob.end(), command.begin() + kKeyBlobOffset);
        }
        CCaptureSink wire;
        EXPECT_TRUE(pair->server.Send(command, mode, wire));
        return wire.stream;
    }
};

TEST_F(KeyExchangeTest, RunsTheSixStepsWithTheRightSizesModesAndIds) {
    const Bytes bodyKey = TestBodyKey();
    ASSERT_TRUE(pair->client.StartKeyExchange(pair->toServer));
    EXPECT_EQ(pair->client.State(), 0);

    struct Step {
        std::uint32_t request;
        std::size_t requestSize;
        std::size_t requestBody;
        std::uint32_t reply;
        std::uint32_t replyMode;
        std::size_t replyBody;
        int stateAfter;
    };
    // Bodies are the command sizes raised to a multiple of 8: 52 becomes 56, 68 becomes 72 and 180
    // becomes 184. Only the last reply has mode 2, because the connection key exists from the
    // third request on.
    const Step steps[] = {{CMD_SV_REQ_DATA_TO_HASH, 52, 56, CMD_SV_REP_DATA_TO_HASH, 1, 184, 1},
                          {CMD_SV_REQ_CHECK_HASH, 68, 72, CMD_SV_REP_CHECK_HASH, 1, 312, 2},
                          {CMD_SV_REQ_ACCEPT_KEY2, 180, 184, CMD_SV_REP_ACCEPT_KEY2, 2, 56, 3}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.request);
        // Copied here because ToServer() empties the sink.
        Bytes request = pair->toServer.stream;
        EXPECT_EQ(Mode(request), 0U) << "the client always writes mode 0";
        Opened req = Open(request, bodyKey);
        ASSERT_EQ(req.body.size(), s.requestBody);
        EXPECT_EQ(ReadLe32(req.body, kOffCmd), s.request);
        // The length field leaves out the 20-byte command header, so the 52-byte request states
        // 32.
        EXPECT_EQ(ReadLe32(req.body, kOffDataLen), s.requestSize - 20);
        const std::uint32_t id = ReadLe32(req.body, kOffCmdId);
        EXPECT_LT(id, 32768U);

        Bytes reply = ToServer();
        pair->toClient.Take();
        EXPECT_EQ(Mode(reply), s.replyMode);
        EXPECT_EQ(reply.size(), 24 + s.replyBody);
        // Accepting the reply also produces the request that the next round reads from toServer.
        ASSERT_EQ(ToClient(reply), static_cast<int>(reply.size()));
        EXPECT_EQ(pair->client.State(), s.stateAfter);
        ASSERT_FALSE(pair->clientPackets.packets.empty());
        const Bytes& delivered = pair->clientPackets.packets.back();
        EXPECT_EQ(ReadLe32(delivered, kOffCmd), s.reply) << "exchange replies reach the packet sink too";
        EXPECT_EQ(ReadLe32(delivered, kOffCmdId), id) << "the server echoes the id";
    }
    EXPECT_TRUE(pair->toServer.stream.empty());
    EXPECT_EQ(pair->server.GetStage(), sim::CAgentServerCodec::Stage::Secured);
}

TEST_F(KeyExchangeTest, SecuredClientEncryptsWithTheConnectionKeyAndStillWritesModeZero) {
    ASSERT_TRUE(pair->Connect());
    Bytes command(44, 0);
    WriteLe32(command, kOffCmd, 0x1000001);
    command[30] = 0x7A;
    ASSERT_TRUE(pair->client.Send(command, pair->toServer));
    // Copied, not taken, so that Pump() below still has the packet to deliver.
    Bytes wire = pair->toServer.stream;
    EXPECT_EQ(Mode(wire), 0U);
    // The mode field does not name the key in this direction: the header says 0, yet the body
    // opens with the connection key.
    Bytes connectionKey(pair->server.ConnectionKey().begin(), pair->server.ConnectionKey().end());
    Bytes body = Open(wire, connectionKey).body;
    // The 44 bytes travel with zero fill up to 48, and the receiver gets the fill too.
    command.resize(48, 0);
    EXPECT_EQ(body, command);
    ASSERT_TRUE(pair->Pump());
    EXPECT_EQ(pair->serverPackets.packets.back(), command);

    // Each exchange draws its own key.
    CCodecPair second;
    ASSERT_TRUE(second.Connect());
    EXPECT_NE(second.server.ConnectionKey(), pair->server.ConnectionKey());
}

TEST_F(KeyExchangeTest, SecuredClientDecodesAllThreeKeyModesAndShortBodies) {
    ASSERT_TRUE(pair->Connect());
    // Connect() leaves the exchange replies in the sink; clearing them makes the indexes below
    // start at 0.
    pair->clientPackets.packets.clear();
    for (BodyKey mode : {BodyKey::Header, BodyKey::Body, BodyKey::Connection}) {
        Bytes command(36, 0);
        // The id carries the mode's number, so the loop below checks order and key choice
        // together.
        WriteLe32(command, kOffCmd, 0x3300000 + static_cast<std::uint32_t>(mode));
        ASSERT_TRUE(pair->server.Send(command, mode, pair->toClient));
    }
    // Shorter than the 20-byte command header but two whole blocks, so it arrives without fill.
    Bytes shortCommand(16, 0x42);
    ASSERT_TRUE(pair->server.Send(shortCommand, BodyKey::Connection, pair->toClient));
    ASSERT_TRUE(pair->Pump());
    ASSERT_EQ(pair->clientPackets.packets.size(), 4U);
    for (std::uint32_t m = 0; m < 3; ++m) {
        EXPECT_EQ(ReadLe32(pair->clientPackets.packets[m], kOffCmd), 0x3300000 + m);
    }
    EXPECT_EQ(pair->clientPackets.packets[3], shortCommand) << "no minimum length once secured";
}

TEST_F(KeyExchangeTest, WrongAnswerBringsTheErrorReplyUnderTheHeaderKey) {
    CTestCiphers ciphers;
    ChallengeTable other = TestKeys().challenge;
    other[2].c -= 1;
    // Fixes the challenge to entry 2, the one changed above; with another entry both sides would
    // still agree on the answer.
    pair->server.SetChallenge(Bytes(128, 0x5C), 2);
    CPacketCodec client(0, ciphers.header, ciphers.body, other);
    ASSERT_TRUE(client.StartKeyExchange(pair->toServer));
    Bytes clientBuffer;
    // Round 0 brings the challenge and moves the client to state 1. Round 1 carries its wrong
    // answer over and the error reply back, which the client consumes as a valid packet.
    for (int round = 0; round < 2; ++round) {
        Bytes bytes = pair->toServer.Take();
        ASSERT_GE(Feed(pair->server, pair->serverBuffer, bytes, pair->serverPackets, pair->toClient), 0);
        Bytes reply = pair->toClient.Take();
        if (round == 1) {
            EXPECT_EQ(Mode(reply), 0U);
        }
        ASSERT_EQ(Feed(client, clientBuffer, reply, pair->clientPackets, pair->toServer),
                  static_cast<int>(reply.size()));
    }
    EXPECT_EQ(client.State(), 1) << "the exchange does not advance";
    ASSERT_EQ(pair->clientPackets.packets.size(), 2U);
    const Bytes& error = pair->clientPackets.packets[1];
    EXPECT_EQ(ReadLe32(error, kOffCmd), CMD_SV_ERROR_MSG);
    EXPECT_GE(error.size(), kErrorMsgMinSize);
    EXPECT_TRUE(pair->toServer.stream.empty()) << "nothing is sent after the error";
}

TEST_F(KeyExchangeTest, RepliesBelowTheirMinimumLengthAreRejected) {
    struct Case {
        int state;
        std::uint32_t reply;
        BodyKey mode;
        std::size_t tooShort;
        std::size_t longEnough;
    };
    // Lengths are command sizes; bodies are these raised to a multiple of 8.
    const Case cases[] = {{0, CMD_SV_REP_DATA_TO_HASH, BodyKey::Body, 176, 184},
                          {1, CMD_SV_REP_CHECK_HASH, BodyKey::Body, 304, 310},
                          {2, CMD_SV_REP_ACCEPT_KEY2, BodyKey::Connection, 48, 52}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        pair = std::make_unique<CCodecPair>();
        AdvanceTo(c.state);
        pair->clientPackets.packets.clear();
        EXPECT_EQ(ToClient(Crafted(c.reply, c.tooShort, c.mode)), -1);
        EXPECT_EQ(pair->client.State(), c.state);
        EXPECT_TRUE(pair->clientPackets.packets.empty());
        EXPECT_TRUE(pair->toServer.stream.empty()) << "a failed step sends nothing";
        // Sent to the same client, to show that the refusal left the step open for a proper reply.
        Bytes ok = Crafted(c.reply, c.longEnough, c.mode);
        EXPECT_EQ(ToClient(ok), static_cast<int>(ok.size()));
        EXPECT_EQ(pair->client.State(), c.state + 1);
    }
}

TEST_F(KeyExchangeTest, RepliesOutOfTurnAreRejected) {
    struct Case {
        int state;
        std::uint32_t reply;
        std::size_t size;
    };
    // Each state is paired with the two replies that belong to other states, at sizes that are
    // long enough, so length cannot be the cause of the refusal.
    const Case cases[] = {{0, CMD_SV_REP_CHECK_HASH, 310},   {0, CMD_SV_REP_ACCEPT_KEY2, 56},
                          {1, CMD_SV_REP_DATA_TO_HASH, 184}, {1, CMD_SV_REP_ACCEPT_KEY2, 56},
                          {2, CMD_SV_REP_DATA_TO_HASH, 184}, {2, CMD_SV_REP_CHECK_HASH, 310}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " " << c.reply);
        pair = std::make_unique<CCodecPair>();
        AdvanceTo(c.state);
        // The body key is known to the client in every state, so the packet decodes and is refused
        // for its order.
        EXPECT_EQ(ToClient(Crafted(c.reply, c.size, BodyKey::Body)), -1);
        EXPECT_EQ(pair->client.State(), c.state);
        EXPECT_TRUE(pair->toServer.stream.empty());
    }
}

TEST_F(KeyExchangeTest, UnusableServerKeyFailsTheStep) {
    AdvanceTo(1);
    // Built by hand because Crafted() would put in a usable key. 310 bytes is a length this step
    // accepts.
    Bytes command(310, 0);
    WriteLe32(command, kOffCmd, CMD_SV_REP_CHECK_HASH);
    auto blob = ServerKey().Blob();
    blob[0] = 0; // a stated key size of 0 bits cannot carry the connection key
    blob[1] = 0;
    std::copy(blob.begin(), blob.end(), command.begin() + kKeyBlobOffset);
    CCaptureSink wire;
    ASSERT_TRUE(pair->server.Send(command, BodyKey::Body, wire));
    EXPECT_EQ(ToClient(wire.stream), -1);
    EXPECT_EQ(pair->client.State(), 1);
    EXPECT_TRUE(pair->toServer.stream.empty());
}

} // namespace
