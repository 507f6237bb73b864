#pragma once
// Shared pieces of the simulator tests: one key set for client and server, the Qt application object,
// and a small blocking client built on the client codec that talks to the simulator over loopback.

#include "net/Cipher.h"
#include "net/KeySetup.h"
#include "net/PacketCodec.h"
#include "net/Sinks.h"
#include "tools/sim/AgentSimulator.h"
#include "tools/sim/ServerLayouts.h"
#include "tools/sim/SimKeys.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QTcpSocket;

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

// The key texts and challenge numbers both ends use.
net::AgentKeyMaterial Keys();
// The server's keys (its RSA key generated once for the whole test program).
std::shared_ptr<const sim::CSimKeys> ServerKeys();
// A QCoreApplication for the program's main thread, made on first use.
void EnsureQtApplication();

// Starts a simulator on a free port of 127.0.0.1, stopped when the object goes.
std::unique_ptr<sim::CAgentSimulator> StartSimulator(sim::SimConfig config);

// A command after the header: its little-endian int at `offset`.
std::int32_t Int(std::span<const std::uint8_t> command, std::size_t offset);
std::uint32_t Code(std::span<const std::uint8_t> command);

// Reads the four digits back out of a verification picture file (by the ink colour and the digit dot
// patterns); nullopt when the file does not load as an image or a digit is not recognised.
std::optional<std::string> ReadPictureCode(std::span<const std::uint8_t> file);

// Client side for tests: a blocking socket, the client codec and what arrived, in order.
class CTestClient : private net::CPacketSink, private net::CByteSink {
public:
    CTestClient();
    ~CTestClient() override;

    bool Connect(std::uint16_t port);
    // The whole key exchange; true once the codec is secured.
    bool KeyExchange();
    // Frames and sends one command (nDataLen is set by the codec).
    bool Send(sim::Command command);
    // Reads until a command with this code arrived (earlier ones stay in Received()); nullopt when the
    // connection closed or nothing came for `limitMs`.
    std::optional<Bytes> WaitFor(std::uint32_t code, int limitMs = 5000);
    // Reads until the peer closes; true when it did within the limit.
    bool WaitForClose(int limitMs = 5000);

    const std::vector<Bytes>& Received() const { return m_received; }
    // Number of reads that delivered bytes, and how many of them held more than one whole packet.
    int Reads() const { return m_reads; }
    int ReadsWithSeveralPackets() const { return m_readsWithSeveral; }
    int State() const { return m_codec.State(); }
    // When set, a received SYS_SYN is answered with its header copied and the channel cleared.
    bool echoKeepAlive = false;
    // When set, the next packet sent has one body byte flipped (its check word no longer matches).
    bool spoilNextBody = false;

private:
    bool OnPacket(std::span<const std::uint8_t> command) override;
    bool SendBytes(std::span<const std::uint8_t> bytes) override;
    bool ReadOnce(int limitMs);

    net::CDes3Cipher m_header;
    net::CDes3Cipher m_body;
    net::CPacketCodec m_codec;
    std::unique_ptr<QTcpSocket> m_socket;
    Bytes m_buffer;
    std::vector<Bytes> m_received;
    std::size_t m_seen = 0;
    int m_reads = 0;
    int m_readsWithSeveral = 0;
    int m_packetsThisRead = 0;
    bool m_closed = false;
};

} // namespace simtest
