// Throughput of the packet codec on a secured connection against bare triple DES over the same bytes.

#include "net/Command.h"
#include "net/PacketCodec.h"
#include "tools/sim/AgentCodec.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <openssl/evp.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
// A multiple of the 8-byte DES block (128 blocks), which the unpadded cipher below needs to
// process the whole buffer.
constexpr std::size_t kCommandSize = 1024;

Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Serves as both sinks of a codec, so one object can be passed twice to Receive. Sent bytes pile
// up in stream until the caller clears it; delivered commands are only counted by size, not kept.
class CVectorSink : public net::CByteSink, public net::CPacketSink {
public:
    bool SendBytes(std::span<const std::uint8_t> bytes) override {
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        return true;
    }
    bool OnPacket(std::span<const std::uint8_t> command) override {
        delivered += command.size();
        return true;
    }
    Bytes stream;
    std::size_t delivered = 0;
};

// A client codec secured against the server codec in memory, and one server packet to receive again and
// again.
struct CSecuredClient {
    net::CDes3Cipher header;
    net::CDes3Cipher body;
    net::ChallengeTable table{{{7, 10, 5}, {3, 1000003, 77}, {65537, 97, 11}, {1, 2, 0}}};
    sim::CServerRsaKey rsa = *sim::CServerRsaKey::Generate(1024);
    // Built in the constructor body, once the ciphers have their keys. Being declared after the
    // ciphers, table and RSA key, the codecs are also destroyed before them.
    std::unique_ptr<net::CPacketCodec> client;
    std::unique_ptr<sim::CAgentServerCodec> server;
    Bytes inbound;
    bool ok = false;

    CSecuredClient() {
        net::SetUpProcessKeys(header, Text("BenchHeaderKey-24-chars!"), body,
                              Text("BenchBodyKey--24-chars!!"));
        client = std::make_unique<net::CPacketCodec>(0, header, body, table);
        server = std::make_unique<sim::CAgentServerCodec>(header, body, table, rsa);
        CVectorSink toServer, toClient, sink;
        client->StartKeyExchange(toServer);
        // Each round passes the client's pending bytes to the server and the answer back. A stream
        // is cleared once consumed, so no handshake byte is fed in twice. Whether three rounds
        // were enough is checked through State() below.
        for (int round = 0; round < 3; ++round) {
            server->Receive(toServer.stream, sink, toClient);
            toServer.stream.clear();
            client->Receive(toClient.stream, sink, toServer);
            toClient.stream.clear();
        }
        Bytes command(kCommandSize, 0x5A);
        net::WriteLe32(command, net::kOffCmd, 0x3300002);
        CVectorSink packet;
        server->Send(command, packet);
        inbound = packet.stream;
        // A rejected packet would be cheaper than a decoded one and flatter the codec.
        CVectorSink check;
        // Holds only if the handshake finished, the packet was consumed to its last byte and
        // exactly 1024 command bytes came out. The benchmarks refuse to run otherwise.
        ok = client->State() == net::CPacketCodec::kStateSecured &&
             client->Receive(inbound, check, check) == static_cast<int>(inbound.size()) &&
             check.delivered == kCommandSize;
    }
};

struct CBareDes3 {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> enc{EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> dec{EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free};
    // Keys are set up once here, so the timed calls cover only the block work. The key is the same
    // 24-byte text that the codec's body cipher gets.
    CBareDes3() {
        Bytes key = Text("BenchBodyKey--24-chars!!");
        EVP_EncryptInit_ex(enc.get(), EVP_des_ede3_ecb(), nullptr, key.data(), nullptr);
        EVP_DecryptInit_ex(dec.get(), EVP_des_ede3_ecb(), nullptr, key.data(), nullptr);
        // With padding on, the decrypting update would hold back the last block for a final call.
        // With it off, 1024 bytes in give 1024 bytes out and no final call is needed.
        EVP_CIPHER_CTX_set_padding(enc.get(), 0);
        EVP_CIPHER_CTX_set_padding(dec.get(), 0);
    }
    // Both buffers must have the same length, a multiple of 8. Decrypting back into plain restores
    // the input, so each call works on the same data.
    void RoundTrip(Bytes& plain, Bytes& cipher) {
        int n = 0;
        EVP_EncryptUpdate(enc.get(), cipher.data(), &n, plain.data(), static_cast<int>(plain.size()));
        EVP_DecryptUpdate(dec.get(), plain.data(), &n, cipher.data(), static_cast<int>(cipher.size()));
        benchmark::DoNotOptimize(plain.data());
    }
};

void CodecRoundTrip(CSecuredClient& secured, Bytes& command, CVectorSink& sink) {
    // Clearing keeps the vector's capacity, so repeated sends do not allocate again once it is
    // large enough.
    sink.stream.clear();
    secured.client->Send(command, sink);
    // Decodes the server packet prepared at set-up, not the bytes just sent: the client cannot
    // play the server's part for its own output.
    benchmark::DoNotOptimize(secured.client->Receive(secured.inbound, sink, sink));
}

void BM_CodecSendReceive(benchmark::State& state) {
    CSecuredClient secured;
    if (!secured.ok) {
        state.SkipWithError("key exchange failed");
        return;
    }
    Bytes command(kCommandSize, 0x33);
    CVectorSink sink;
    // Reserved before timing starts, so that growth of the vector is not measured.
    sink.stream.reserve(4096);
    for (auto _ : state) {
        CodecRoundTrip(secured, command, sink);
    }
    // One command sent and one received make 2 * 1024 = 2048 bytes per iteration; only command
    // bytes count, not what the packet format adds.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kCommandSize));
}
BENCHMARK(BM_CodecSendReceive);

void BM_BareDes3EncryptDecrypt(benchmark::State& state) {
    CBareDes3 des3;
    Bytes plain(kCommandSize, 0x33), cipher(kCommandSize);
    for (auto _ : state) {
        des3.RoundTrip(plain, cipher);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kCommandSize));
}
BENCHMARK(BM_BareDes3EncryptDecrypt);

// Both in alternation within one run, so the ratio compares like with like on the same machine state.
void BM_CodecAgainstBareDes3(benchmark::State& state) {
    CSecuredClient secured;
    if (!secured.ok) {
        state.SkipWithError("key exchange failed");
        return;
    }
    CBareDes3 des3;
    Bytes command(kCommandSize, 0x33), plain(kCommandSize, 0x33), cipher(kCommandSize);
    CVectorSink sink;
    sink.stream.reserve(4096);
    using Clock = std::chrono::steady_clock;
    Clock::duration codecTime{}, bareTime{};
    // Each timed stretch covers 64 round trips, 64 * 2 * 1024 = 131072 bytes, which keeps the cost
    // of reading the clock small beside the work.
    constexpr int kBatch = 64;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            CodecRoundTrip(secured, command, sink);
        }
        auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            des3.RoundTrip(plain, cipher);
        }
        auto t2 = Clock::now();
        // The library's own time for this benchmark spans both batches, so the two shares are
        // summed separately here.
        codecTime += t1 - t0;
        bareTime += t2 - t1;
    }
    double bytes = static_cast<double>(state.iterations()) * kBatch * 2 * kCommandSize;
    double codecRate = bytes / std::chrono::duration<double>(codecTime).count();
    double bareRate = bytes / std::chrono::duration<double>(bareTime).count();
    state.counters["codec_Bps"] = codecRate;
    state.counters["des3_Bps"] = bareRate;
    // Both rates use the same byte count, so this equals bareTime / codecTime: 0.5 means the codec
    // takes twice as long as the bare cipher.
    state.counters["ratio"] = codecRate / bareRate;
}
BENCHMARK(BM_CodecAgainstBareDes3);

} // namespace

// Stands outside the unnamed namespace because the main it defines must be the global one.
BENCHMARK_MAIN();
