#pragma once
// Turns agent commands into encrypted packets and a received byte stream back into commands, and runs the
// client side of the key exchange that gives each connection its own key.

#include "net/Cipher.h"
#include "net/Command.h"
#include "net/KeySetup.h"
#include "net/Sinks.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <span>

namespace net {

class CPacketCodec {
public:
    // Key-exchange progress: 0 exchange started, 1 answer sent, 2 connection key sent, 3 secured.
    static constexpr int kStateSecured = 3;

    // The header-key and body-key ciphers are shared (usually the process-wide ones) and must outlive the
    // codec; the challenge constants must match the server's.
    CPacketCodec(std::uint32_t channelId, const CCipher& headerCipher, const CCipher& bodyCipher,
                 const ChallengeTable& challenge);

    // Frames, encrypts and hands one packet to the sink; false when the command is too long (over 20449
    // bytes), cannot be encrypted, or the sink fails. Sets nDataLen and replaces a nonzero nChannel with
    // the codec's channel id in the caller's buffer. Safe to call from any thread.
    bool Send(std::span<std::uint8_t> command, CByteSink& sink);

    // Consumes the whole packets in data and returns the bytes consumed (the caller keeps the rest for
    // the next call), or -1 when the data is invalid. Calls must not overlap; the key-exchange replies go
    // to byteSink from inside this call.
    int Receive(std::span<const std::uint8_t> data, CPacketSink& packetSink, CByteSink& byteSink);

    // Starts a key exchange on a new connection: state 0, a stale half-read packet header from an earlier
    // stream is dropped, and the first exchange command is sent.
    bool StartKeyExchange(CByteSink& sink);

    // Forgets a half-read packet header, for a stream that broke off; takes effect at the next Receive.
    void DropPendingHeader() { m_dropPendingHeader.store(true); }

    int State() const { return m_state.load(std::memory_order_acquire); }

private:
    bool HandleExchange(std::span<const std::uint8_t> body, CByteSink& sink);
    bool AnswerChallenge(std::span<const std::uint8_t> body, CByteSink& sink);
    bool SendConnectionKey(std::span<const std::uint8_t> body, CByteSink& sink);
    int EncryptBody(std::span<const std::uint8_t> command, std::span<std::uint8_t> out) const;
    int DecryptBody(std::uint32_t mode, std::span<const std::uint8_t> body,
                    std::span<std::uint8_t> out) const;

    const std::uint32_t m_channelId;
    const CCipher& m_headerCipher;
    const CCipher& m_bodyCipher;
    const ChallengeTable m_challenge;
    std::atomic<int> m_state{0};
    std::atomic<bool> m_dropPendingHeader{false};
    // Senders read the connection key while a receive may be replacing it for a new exchange.
    mutable std::shared_mutex m_connectionKeyLock;
    CDes3Cipher m_connectionCipher;
    bool m_headerPending = false;
    std::array<std::uint8_t, kPacketHeaderSize> m_header{};
};

} // namespace net
