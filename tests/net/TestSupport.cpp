/*
 * Builds the fixed keys, ciphers and in-memory connection that the transport tests run on.
 * TestBodyKey derives its key from TestKeys, CTestCiphers keys both ciphers from that and the
 * header key, and CCodecPair hands the ciphers to a client and a server codec. Connect starts the
 * key exchange and lets Pump carry the captured bytes across until both capture sinks are empty.
 * Failed set-up throws, so a test stops before it works with unusable keys.
 */
#include "tests/net/TestSupport.h"

#include <memory>
#include <openssl/evp.h>
#include <stdexcept>

namespace nettest {

// Reads two digits per byte and drops an odd last one: "0a1" gives just 0x0A. Comparing i + 1 with
// the size also keeps an empty text out of the loop without a subtraction that would wrap.
Bytes FromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string ToHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

Bytes EvpDes3(std::span<const std::uint8_t> key24, std::span<const std::uint8_t> data, bool encrypt,
              std::span<const std::uint8_t> cbcIv) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    const EVP_CIPHER* type = cbcIv.empty() ? EVP_des_ede3_ecb() : EVP_des_ede3_cbc();
    // The 16 extra bytes are room for what the cipher calls may write; the resize below cuts the
    // result to the n1 + n2 bytes really produced.
    Bytes out(data.size() + 16);
    int n1 = 0;
    int n2 = 0;
    // With padding off, the data must be a whole number of 8-byte blocks; a leftover part makes
    // the final call fail, which ends in the throw.
    if (EVP_CipherInit_ex(ctx.get(), type, nullptr, key24.data(), cbcIv.empty() ? nullptr : cbcIv.data(),
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n1, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
        throw std::runtime_error("EVP triple DES failed");
    }
    out.resize(static_cast<std::size_t>(n1) + static_cast<std::size_t>(n2));
    return out;
}

net::AgentKeyMaterial TestKeys() {
    net::AgentKeyMaterial keys;
    keys.header = std::string(kHeaderKey);
    keys.seed = "s3Ed-Value-For-Tests-0123Z";
    keys.piece1 = "P1-triple-des-key-24char";
    keys.piece2 = "p2-des!!";
    keys.piece3 = "p3cbcKey+IVector";
    keys.challenge = {{{7, 10, 5}, {3, 1000003, 77}, {65537, 4294967295U, 4294967295U}, {1, 2, 0}}};
    return keys;
}

Bytes TestBodyKey() {
    Bytes key(24);
    if (!net::DeriveBodyKey(TestKeys(), key)) {
        throw std::runtime_error("body key derivation failed");
    }
    return key;
}

const sim::CServerRsaKey& ServerKey() {
    // The lambda runs on the first call alone, and later calls return the same object. If it
    // throws, the static stays uninitialised and the next call tries again.
    static const sim::CServerRsaKey key = [] {
        auto generated = sim::CServerRsaKey::Generate(1024);
        if (!generated) {
            throw std::runtime_error("RSA key generation failed");
        }
        return std::move(*generated);
    }();
    return key;
}

CTestCiphers::CTestCiphers() {
    auto headerKey = FromText(kHeaderKey);
    auto bodyKey = TestBodyKey();
    if (!net::SetUpProcessKeys(header, headerKey, body, bodyKey)) {
        throw std::runtime_error("keys refused");
    }
}

// ciphers is declared before the codecs, so it is already keyed when their constructors receive
// its two members.
CCodecPair::CCodecPair()
    : client(0, ciphers.header, ciphers.body, TestKeys().challenge),
      server(ciphers.header, ciphers.body, TestKeys().challenge, ServerKey()) {}

// Take empties a capture before the bytes are fed, so replies land in the other sink and keep the
// loop going. An incomplete packet stays in the receiver's buffer and does not count as a failure.
bool CCodecPair::Pump() {
    while (!toServer.stream.empty() || !toClient.stream.empty()) {
        if (!toServer.stream.empty()) {
            Bytes bytes = toServer.Take();
            if (Feed(server, serverBuffer, bytes, serverPackets, toClient) < 0) {
                return false;
            }
        }
        if (!toClient.stream.empty()) {
            Bytes bytes = toClient.Take();
            if (Feed(client, clientBuffer, bytes, clientPackets, toServer) < 0) {
                return false;
            }
        }
    }
    return true;
}

bool CCodecPair::Connect() {
    return client.StartKeyExchange(toServer) && Pump() &&
           client.State() == net::CPacketCodec::kStateSecured &&
           server.GetStage() == sim::CAgentServerCodec::Stage::Secured;
}

} // namespace nettest
