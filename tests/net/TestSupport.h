#pragma once
// Keys, sinks and independent cipher helpers shared by the transport tests.

#include "net/Cipher.h"
#include "net/KeySetup.h"
#include "net/PacketCodec.h"
#include "net/Sinks.h"
#include "tools/sim/AgentCodec.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nettest {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(std::string_view hex);
std::string ToHex(std::span<const std::uint8_t> bytes);
inline Bytes FromText(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Triple DES EDE in ECB (or CBC) through libcrypto's EVP interface, independent of the classes under test.
Bytes EvpDes3(std::span<const std::uint8_t> key24, std::span<const std::uint8_t> data, bool encrypt,
              std::span<const std::uint8_t> cbcIv = {});

inline constexpr std::string_view kHeaderKey = "Hk7#pL2qW9zX4mN8vB1cR6tY";

net::AgentKeyMaterial TestKeys();
// Body key as the key set-up derives it from TestKeys().
Bytes TestBodyKey();

// Process-wide server key, generated once.
const sim::CServerRsaKey& ServerKey();

// Records every packet; can be told to refuse.
class CRecordingSink : public net::CPacketSink {
public:
    bool OnPacket(std::span<const std::uint8_t> command) override {
        packets.emplace_back(command.begin(), command.end());
        return accept;
    }
    std::vector<Bytes> packets;
    bool accept = true;
};

// Collects written bytes; every call is kept separately as well.
class CCaptureSink : public net::CByteSink {
public:
    bool SendBytes(std::span<const std::uint8_t> bytes) override {
        calls.emplace_back(bytes.begin(), bytes.end());
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        return result;
    }
    Bytes Take() {
        Bytes out;
        out.swap(stream);
        calls.clear();
        return out;
    }
    std::vector<Bytes> calls;
    Bytes stream;
    bool result = true;
};

// Keyed header and body ciphers for one test.
struct CTestCiphers {
    CTestCiphers();
    net::CDes3Cipher header;
    net::CDes3Cipher body;
};

// A client codec and a server codec joined in memory, with the buffering the agent socket does.
struct CCodecPair {
    CCodecPair();
    // Moves bytes both ways until neither side has anything to say; false if either side rejects data.
    bool Pump();
    // Runs the whole key exchange; true when both ends are secured.
    bool Connect();

    CTestCiphers ciphers;
    net::CPacketCodec client;
    sim::CAgentServerCodec server;
    CCaptureSink toServer;
    CCaptureSink toClient;
    CRecordingSink clientPackets;
    CRecordingSink serverPackets;
    Bytes clientBuffer;
    Bytes serverBuffer;
};

// Appends bytes to a socket-style buffer, lets the codec consume what it can, keeps the rest.
template <class Codec>
int Feed(Codec& codec, Bytes& buffer, std::span<const std::uint8_t> bytes, net::CPacketSink& packets,
         net::CByteSink& out) {
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    int used = codec.Receive(buffer, packets, out);
    if (used < 0) {
        buffer.clear();
    } else {
        buffer.erase(buffer.begin(), buffer.begin() + used);
    }
    return used;
}

} // namespace nettest
