#pragma once
// The agent server's half of the packet framing and key exchange: its own RSA key, the challenge it sets
// and checks, and packets in the server's direction. The simulator and the transport tests speak to the
// client codec through it.

#include "net/Cipher.h"
#include "net/Command.h"
#include "net/KeySetup.h"
#include "net/Sinks.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sim {

// An RSA key pair of the server; its public half travels as the 258-byte key blob.
class CServerRsaKey {
public:
    static std::optional<CServerRsaKey> Generate(unsigned bits = 1024);
    CServerRsaKey(CServerRsaKey&&) noexcept;
    CServerRsaKey& operator=(CServerRsaKey&&) noexcept;
    ~CServerRsaKey();

    std::array<std::uint8_t, net::kKeyBlobSize> Blob() const;
    // PKCS #1 v1.5 decryption of one block; nullopt when the block does not decrypt.
    std::optional<std::vector<std::uint8_t>> Decrypt(std::span<const std::uint8_t> block) const;
    std::size_t BlockSize() const;

private:
    struct Key;
    explicit CServerRsaKey(std::unique_ptr<Key> key);
    std::unique_ptr<Key> m_key;
};

class CAgentServerCodec {
public:
    enum class Stage { AwaitHashRequest, AwaitAnswer, AwaitConnectionKey, Secured };

    // Ciphers and key must outlive the codec.
    CAgentServerCodec(const net::CCipher& headerCipher, const net::CCipher& bodyCipher,
                      const net::ChallengeTable& challenge, const CServerRsaKey& key);

    // Decodes the client's packets, answers the key-exchange steps through out and hands every command
    // (exchange commands included) to sink. Returns bytes consumed, or -1 for invalid data.
    int Receive(std::span<const std::uint8_t> data, net::CPacketSink& sink, net::CByteSink& out);

    // Frames one command in the server's direction with the key that mode names; sets nDataLen.
    bool Send(std::span<std::uint8_t> command, net::BodyKey mode, net::CByteSink& out) const;
    // Ordinary commands: mode 2 once secured, mode 1 before.
    bool Send(std::span<std::uint8_t> command, net::CByteSink& out) const;

    // Fixes the next challenge instead of drawing a random one (index outside 0..3 allowed).
    void SetChallenge(std::span<const std::uint8_t> challenge, std::uint32_t index);
    void SetErrorCode(std::int32_t code) { m_errorCode = code; }

    Stage GetStage() const { return m_stage; }
    const std::array<std::uint8_t, net::kConnectionKeySize>& ConnectionKey() const { return m_connectionKey; }

private:
    bool HandleExchange(std::span<const std::uint8_t> body, net::CByteSink& out);
    bool SendError(std::uint32_t cmdId, net::CByteSink& out);

    const net::CCipher& m_headerCipher;
    const net::CCipher& m_bodyCipher;
    const net::ChallengeTable m_table;
    const CServerRsaKey& m_rsa;
    net::CDes3Cipher m_connectionCipher;
    std::array<std::uint8_t, net::kConnectionKeySize> m_connectionKey{};
    Stage m_stage = Stage::AwaitHashRequest;
    std::array<std::uint8_t, net::kChallengeSize> m_challenge{};
    std::uint32_t m_index = 0;
    bool m_challengeFixed = false;
    std::int32_t m_errorCode = 1;
    std::array<std::uint8_t, net::kPacketHeaderSize> m_header{};
    bool m_headerPending = false;
};

} // namespace sim
