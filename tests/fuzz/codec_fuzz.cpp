// Feeds the packet codec arbitrary bytes in arbitrary splits, buffered the way the agent socket buffers
// them. The first byte picks the form: raw stream bytes, or commands framed by the server codec so that
// the key-exchange steps see well-formed packets with arbitrary contents.

#include "net/Command.h"
#include "net/PacketCodec.h"
#include "tools/sim/AgentCodec.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

class CNullSinks : public net::CByteSink, public net::CPacketSink {
public:
    bool SendBytes(std::span<const std::uint8_t> bytes) override {
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        return true;
    }
    bool OnPacket(std::span<const std::uint8_t> command) override {
        volatile std::uint8_t sum = 0;
        for (std::uint8_t b : command) {
            sum = static_cast<std::uint8_t>(sum + b); // touches every delivered byte
        }
        return command.size() % 3 != 1;
    }
    std::vector<std::uint8_t> stream;
};

struct CKeys {
    net::CDes3Cipher header;
    net::CDes3Cipher body;
    net::ChallengeTable table{{{7, 10, 5}, {3, 1000003, 77}, {65537, 97, 11}, {1, 2, 0}}};
    sim::CServerRsaKey rsa = *sim::CServerRsaKey::Generate(512);
    CKeys() {
        const std::uint8_t headerKey[] = "FuzzHeaderKey-24-chars!!";
        const std::uint8_t bodyKey[] = "FuzzBodyKey-24-chars!!!!";
        net::SetUpProcessKeys(header, std::span(headerKey, 24), body, std::span(bodyKey, 24));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CKeys keys;
    if (size < 2) {
        return 0;
    }
    const std::uint8_t form = data[0];
    std::span<const std::uint8_t> input(data + 1, size - 1);
    CNullSinks sinks;
    net::CPacketCodec codec(0, keys.header, keys.body, keys.table);
    std::vector<std::uint8_t> stream;
    if ((form & 1) == 0) {
        stream.assign(input.begin(), input.end());
    } else {
        // Records: 1 byte mode, 2 bytes length, then the command.
        sim::CAgentServerCodec server(keys.header, keys.body, keys.table, keys.rsa);
        std::size_t at = 0;
        while (at + 3 <= input.size()) {
            auto mode = static_cast<net::BodyKey>(input[at] % 3);
            std::size_t length =
                static_cast<std::size_t>(input[at + 1]) | static_cast<std::size_t>(input[at + 2]) << 8;
            at += 3;
            length = std::min(length, input.size() - at);
            std::vector<std::uint8_t> command(input.begin() + static_cast<std::ptrdiff_t>(at),
                                              input.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
            server.Send(command, mode, sinks);
        }
        stream.swap(sinks.stream);
        codec.StartKeyExchange(sinks);
    }
    // Chunk sizes come from the form byte, so the fuzzer explores splits along with contents.
    std::vector<std::uint8_t> buffer;
    std::size_t step = 1 + (form >> 1) * 7U;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        std::size_t n = std::min(step, stream.size() - at);
        buffer.insert(buffer.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                      stream.begin() + static_cast<std::ptrdiff_t>(at + n));
        int used = codec.Receive(buffer, sinks, sinks);
        if (used < 0) {
            buffer.clear();
        } else {
            buffer.erase(buffer.begin(), buffer.begin() + used);
        }
        sinks.stream.clear();
    }
    return 0;
}
