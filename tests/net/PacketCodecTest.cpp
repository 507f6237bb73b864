/*
 * Tests the packet codec's sending and receiving separately, each against libcrypto and not
 * against the other direction. Sent packets are decrypted and compared field by field, while
 * packets for receiving are assembled by hand so that any header field can be made wrong. Some
 * tests go through a buffer that keeps unused bytes between calls; others call Receive directly,
 * where the caller decides what happens to the rest. The return value is the number of bytes
 * consumed, 0 while more are needed and -1 for refused data.
 */
#include "net/PacketCodec.h"

#include "net/Command.h"
#include "tests/net/TestSupport.h"

#include <gtest/gtest.h>

using namespace net;
using namespace nettest;

namespace {

// Differs from the channel numbers the tests put into commands, so a replaced value can be told
// from a kept one.
constexpr std::uint32_t kChannel = 9;
constexpr std::uint32_t kSomeCommand = 0x1000002;

// Fills the payload with a changing pattern so that moved or lost bytes show up. Sizes below the
// command header stay all zero. The data length is set to a value that cannot be right, which
// reveals whether Send has written the field.
Bytes Command(std::size_t size, std::uint32_t cmd = kSomeCommand, std::uint32_t channel = 0) {
    Bytes command(size, 0);
    for (std::size_t i = kCommandHeaderSize; i < size; ++i) {
        command[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    if (size >= kCommandHeaderSize) {
        WriteLe32(command, kOffCmd, cmd);
        WriteLe32(command, kOffCmdId, 0x55);
        WriteLe32(command, kOffChannel, channel);
        WriteLe32(command, kOffDataLen, 0xFFFFFFFF);
    }
    return command;
}

// The check as XOR of every 32-bit word of the zero-extended command; the fill adds nothing.
std::uint32_t WordXor(Bytes bytes) {
    // Rounds up to whole blocks: 52 gives 59 / 8 * 8 = 56, while 40 stays 40. The parameter is a
    // copy, so the caller's command keeps its size.
    bytes.resize((bytes.size() + 7) / 8 * 8, 0);
    std::uint32_t x = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        x ^= ReadLe32(bytes, i);
    }
    return x;
}

// A packet made by hand: header fields as given, body encrypted with the key given.
Bytes RawPacket(std::uint32_t check, std::uint32_t bodyLen, std::uint32_t mode,
                std::span<const std::uint8_t> bodyKey, const Bytes& plainBody) {
    // Bytes for which no field is written stay zero.
    Bytes header(24, 0);
    WriteLe32(header, kOffMagic, kPacketMagic);
    WriteLe32(header, kOffCheck, check);
    WriteLe32(header, kOffBodyLen, bodyLen);
    WriteLe32(header, kOffMode, mode);
    Bytes packet = EvpDes3(FromText(kHeaderKey), header, true);
    // With no body the result is a bare header, whatever length it announces; the length limit
    // tests rely on this.
    if (!plainBody.empty()) {
        Bytes body = EvpDes3(bodyKey, plainBody, true);
        packet.insert(packet.end(), body.begin(), body.end());
    }
    return packet;
}

// The body is under the body key whatever mode is passed, so the packet is valid with mode 1 only.
// The check may be taken over the unfilled command because zero fill does not change it.
Bytes ValidPacket(const Bytes& command, std::uint32_t mode = 1) {
    Bytes plain = command;
    plain.resize((plain.size() + 7) / 8 * 8, 0);
    return RawPacket(WordXor(command), static_cast<std::uint32_t>(plain.size()), mode, TestBodyKey(), plain);
}

class PacketCodecTest : public ::testing::Test {
protected:
    CTestCiphers ciphers;
    // Must stay below ciphers: members are initialised in order of declaration, and this one uses
    // them.
    CPacketCodec codec{kChannel, ciphers.header, ciphers.body, TestKeys().challenge};
    CCaptureSink out;
    CRecordingSink packets;
    Bytes buffer;

    // Adds the bytes to those left over from earlier calls, which is what the tests with split
    // packets need.
    int Give(std::span<const std::uint8_t> bytes) { return Feed(codec, buffer, bytes, packets, out); }
};

TEST(XorCheck, FoldsTwoWordsPerZeroFilledBlock) {
    EXPECT_EQ(XorCheck(FromHex("0100000002000000")), 3U);
    // The words are 0x44332211 and, after zero fill, 0x00000055; their XOR is 0x44332244.
    EXPECT_EQ(XorCheck(FromHex("1122334455")), 0x44332244U);
    EXPECT_EQ(XorCheck(FromHex("0100000002000000040000000800000010")), 0x1FU);
    EXPECT_EQ(XorCheck({}), 0U);
}

TEST_F(PacketCodecTest, SendLaysOutHeaderAndBodyExactly) {
    struct Case {
        std::size_t size;
        std::uint32_t channelIn;
        std::uint32_t channelOut;
        std::uint32_t bodyLen;
    };
    // A channel of 0 is kept and a nonzero one is replaced by the codec's own. Sizes 20 and 21
    // both give a 24-byte body, and 20449 is raised to 20456.
    const Case cases[] = {{20, 0, 0, 24}, {21, 3, kChannel, 24}, {52, 7, kChannel, 56}, {20449, 0, 0, 20456}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Bytes command = Command(c.size, kSomeCommand, c.channelIn);
        ASSERT_TRUE(codec.Send(command, out));
        ASSERT_EQ(out.calls.size(), 1U) << "one sink call per packet";
        Bytes wire = out.Take();
        ASSERT_EQ(wire.size(), 24 + c.bodyLen);

        // The caller's command now carries the length and the channel id.
        EXPECT_EQ(ReadLe32(command, kOffDataLen), c.size - 20);
        EXPECT_EQ(ReadLe32(command, kOffChannel), c.channelOut);

        // The header is three independent ECB blocks under the header key.
        Bytes header;
        // Decrypting each block alone would give wrong text for the second and third if the header
        // were chained.
        for (std::size_t b = 0; b < 3; ++b) {
            Bytes block = EvpDes3(FromText(kHeaderKey), std::span(wire).subspan(b * 8, 8), false);
            header.insert(header.end(), block.begin(), block.end());
        }
        EXPECT_EQ(ReadLe32(header, kOffMagic), 0xA5F0U);
        // Computed over the command as Send left it, so the check must cover the length and
        // channel that Send fills in.
        EXPECT_EQ(ReadLe32(header, kOffCheck), WordXor(command));
        EXPECT_EQ(ReadLe32(header, kOffBodyLen), c.bodyLen);
        EXPECT_EQ(ReadLe32(header, kOffMode), 0U);
        EXPECT_EQ(ToHex(std::span(header).subspan(16)), "0000000000000000");

        Bytes body = EvpDes3(TestBodyKey(), std::span(wire).subspan(24), false);
        Bytes expected = command;
        expected.resize(c.bodyLen, 0);
        EXPECT_EQ(body, expected);
    }
}

// Send sets the length to 0 and the channel is 0 already, which leaves the two ids: 0x1234 XOR
// 0x55 = 0x1261. This tests the check without the WordXor helper.
TEST_F(PacketCodecTest, HeaderOnlyCommandHasAHandComputedCheck) {
    Bytes command = Command(20, 0x1234);
    ASSERT_TRUE(codec.Send(command, out));
    Bytes header = EvpDes3(FromText(kHeaderKey), std::span(out.stream).first(24), false);
    // Blocks (0, 0x1234), (0x55, 0), (nDataLen 0, fill 0).
    EXPECT_EQ(ReadLe32(header, kOffCheck), 0x1234U ^ 0x55U);
}

TEST_F(PacketCodecTest, LargestCommandIsSentOneMoreIsRefused) {
    Bytes largest = Command(kMaxCommandSize);
    EXPECT_TRUE(codec.Send(largest, out));
    EXPECT_EQ(out.Take().size(), 24U + 20456U);

    // The size is tested before Send edits the command, so the caller gets back exactly what it
    // passed in.
    Bytes tooLong = Command(kMaxCommandSize + 1);
    EXPECT_FALSE(codec.Send(tooLong, out));
    EXPECT_TRUE(out.calls.empty());
    EXPECT_EQ(ReadLe32(tooLong, kOffDataLen), 0xFFFFFFFFU) << "a refused command is left untouched";
}

TEST_F(PacketCodecTest, SendReportsTheSinkResult) {
    out.result = false;
    Bytes command = Command(40);
    EXPECT_FALSE(codec.Send(command, out));
    // A failing sink is called once, with no second try.
    EXPECT_EQ(out.calls.size(), 1U);
}

TEST_F(PacketCodecTest, OneByteAtATimeConsumesHeaderThenBody) {
    Bytes wire = ValidPacket(Command(52));
    ASSERT_EQ(wire.size(), 24U + 56U);
    std::vector<int> results;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        results.push_back(Give(std::span(wire).subspan(i, 1)));
    }
    // The first 23 bytes give 0 and the 24th completes the header, giving 24. The next 55 give 0
    // again and the last one completes the 56-byte body.
    std::vector<int> expected(wire.size(), 0);
    expected[23] = 24;
    expected.back() = 56;
    EXPECT_EQ(results, expected);
    ASSERT_EQ(packets.packets.size(), 1U);
    // The wrong data length arrives as it was sent: receiving neither corrects nor refuses it, so
    // a packet sink cannot take the field as checked against the body.
    Bytes command = Command(52);
    WriteLe32(command, kOffDataLen, 0xFFFFFFFF);
    command.resize(56, 0);
    EXPECT_EQ(packets.packets[0], command) << "delivered with its zero fill";
}

TEST_F(PacketCodecTest, PacketSplitOverThreeReceivesIsDeliveredOnceAtTheEnd) {
    Bytes wire = ValidPacket(Command(300));
    // The first cut falls inside the header and the second inside the body; the whole packet is 24
    // + 304 = 328 bytes.
    const std::size_t cuts[] = {0, 10, 150, wire.size()};
    for (std::size_t part = 0; part < 3; ++part) {
        EXPECT_GE(Give(std::span(wire).subspan(cuts[part], cuts[part + 1] - cuts[part])), 0);
        EXPECT_EQ(packets.packets.size(), part == 2 ? 1U : 0U);
    }
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(ReadLe32(packets.packets.at(0), kOffCmd), kSomeCommand);
}

TEST_F(PacketCodecTest, ThreePacketsInOneReceiveAreDeliveredInOrder) {
    Bytes wire;
    for (std::uint32_t cmd : {0x3300001U, 0x3300002U, 0x3300007U}) {
        // The ids give commands of 21, 22 and 27 bytes, so the bodies differ: 24, 24 and 32.
        Bytes packet = ValidPacket(Command(20 + cmd % 64, cmd));
        wire.insert(wire.end(), packet.begin(), packet.end());
    }
    Bytes partial = ValidPacket(Command(100));
    wire.insert(wire.end(), partial.begin(), partial.begin() + 30);
    int used = codec.Receive(wire, packets, out);
    // The three packets take 48 + 48 + 56 = 152 bytes. With 30 bytes of the fourth the input is
    // 182, of which 176 are used and 6 remain.
    EXPECT_EQ(used, static_cast<int>(wire.size() - 30 + 24))
        << "the next header is consumed and stays pending";
    ASSERT_EQ(packets.packets.size(), 3U);
    EXPECT_EQ(ReadLe32(packets.packets[0], kOffCmd), 0x3300001U);
    EXPECT_EQ(ReadLe32(packets.packets[1], kOffCmd), 0x3300002U);
    EXPECT_EQ(ReadLe32(packets.packets[2], kOffCmd), 0x3300007U);
}

TEST_F(PacketCodecTest, MalformedPacketsAreRejectedWithoutDelivery) {
    const Bytes body = [] {
        Bytes b = Command(40);
        return b;
    }();
    const Bytes key = TestBodyKey();
    struct Case {
        const char* name;
        Bytes wire;
    };
    Bytes sixteen(16, 0x21);
    // The 20480 case has no body at all, so its refusal must come from the header alone, without
    // waiting for more data. In the 36 case the body is complete and only the stated length is
    // wrong.
    const Case cases[] = {
        {"check mismatch", RawPacket(WordXor(body) ^ 1, 40, 1, key, body)},
        {"announces 20480", RawPacket(0, 20480, 1, key, {})},
        {"mode outside 0..2", RawPacket(WordXor(body), 40, 3, key, body)},
        {"length not whole blocks", RawPacket(WordXor(body), 36, 1, key, body)},
        {"20 bytes or less before the exchange", RawPacket(WordXor(sixteen), 16, 1, key, sixteen)},
    };
    const Bytes next = ValidPacket(Command(40));
    for (const Case& c : cases) {
        // A new codec and sink for each case keep one refusal from affecting the next.
        CPacketCodec fresh{kChannel, ciphers.header, ciphers.body, TestKeys().challenge};
        CRecordingSink sink;
        EXPECT_EQ(fresh.Receive(c.wire, sink, out), -1) << c.name;
        EXPECT_TRUE(sink.packets.empty()) << c.name;
        // The caller has thrown the refused bytes away: the next packet starts with its own header.
        EXPECT_EQ(fresh.Receive(next, sink, out), static_cast<int>(next.size())) << c.name;
        EXPECT_EQ(sink.packets.size(), 1U) << c.name;
    }
    // Just below the limit the codec waits for the body instead.
    Bytes big = RawPacket(0, 20472, 1, key, {});
    // 24 means that the header was accepted and consumed and its body is still awaited.
    EXPECT_EQ(codec.Receive(big, packets, out), 24);
}

TEST_F(PacketCodecTest, RefusingPacketSinkMakesTheDataInvalid) {
    packets.accept = false;
    Bytes wire = ValidPacket(Command(40));
    Bytes two = wire;
    two.insert(two.end(), wire.begin(), wire.end());
    // The sink records the command and then refuses it. The caller sees the same -1 as for
    // malformed data and the second packet is not looked at.
    EXPECT_EQ(codec.Receive(two, packets, out), -1);
    EXPECT_EQ(packets.packets.size(), 1U) << "stops at the refused command";
}

TEST_F(PacketCodecTest, ARefusedPacketLeavesNoHeaderPending) {
    Bytes command = Command(40);
    Bytes good = ValidPacket(command);
    Bytes bad = good;
    // Byte 30 lies in the first body block. The header stays intact and is read before the check
    // fails, which is the situation where it could be left pending.
    bad[30] ^= 0x01; // corrupt the body only
    EXPECT_EQ(codec.Receive(bad, packets, out), -1);
    // A header kept from the refused packet would take the next packet's header for its body.
    EXPECT_EQ(codec.Receive(good, packets, out), static_cast<int>(good.size()));
    ASSERT_EQ(packets.packets.size(), 1U);
    EXPECT_EQ(ReadLe32(packets.packets[0], kOffCmd), kSomeCommand);
}

TEST_F(PacketCodecTest, StartingAnExchangeDropsAHalfReadPacket) {
    Bytes wire = ValidPacket(Command(40));
    // The header is consumed and its body is now expected. The 6 body bytes after it are not kept,
    // since Receive is called directly.
    ASSERT_EQ(codec.Receive(std::span(wire).first(30), packets, out), 24);
    ASSERT_TRUE(codec.StartKeyExchange(out));
    // With the old header still pending, this packet's header would be read as body. An ordinary
    // command is also delivered while the exchange is under way.
    EXPECT_EQ(codec.Receive(wire, packets, out), static_cast<int>(wire.size()));
    EXPECT_EQ(packets.packets.size(), 1U);
}

TEST_F(PacketCodecTest, DecodesEachBodyWithTheKeyItsModeNames) {
    Bytes command = Command(60);
    Bytes plain = command;
    plain.resize(64, 0);
    Bytes underHeaderKey = RawPacket(WordXor(command), 64, 0, FromText(kHeaderKey), plain);
    Bytes underBodyKey = RawPacket(WordXor(command), 64, 1, TestBodyKey(), plain);
    Bytes crossed = RawPacket(WordXor(command), 64, 0, TestBodyKey(), plain);
    // 60 bytes are filled to 64, and with the 24-byte header that makes 88.
    EXPECT_EQ(codec.Receive(underHeaderKey, packets, out), 88);
    EXPECT_EQ(codec.Receive(underBodyKey, packets, out), 88);
    EXPECT_EQ(packets.packets.size(), 2U);
    CPacketCodec fresh{kChannel, ciphers.header, ciphers.body, TestKeys().challenge};
    // The mode alone selects the key: the body is decrypted with the header key and the check no
    // longer matches.
    EXPECT_EQ(fresh.Receive(crossed, packets, out), -1) << "mode 0 with a body under the body key";
    // Mode 2 before any connection key exists cannot be decrypted.
    CPacketCodec other{kChannel, ciphers.header, ciphers.body, TestKeys().challenge};
    EXPECT_EQ(other.Receive(RawPacket(WordXor(command), 64, 2, TestBodyKey(), plain), packets, out), -1);
}

} // namespace
