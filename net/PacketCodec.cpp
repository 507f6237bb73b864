/*
 * Frames outgoing commands as an encrypted header followed by an encrypted body, and turns a
 * received stream back into checked commands. Sending chooses the body key from m_state, while
 * receiving takes it from the mode field of each header. Until the state reaches 3, Receive passes
 * every body through HandleExchange, whose steps answer through Send, so the exchange advances
 * from inside Receive. The connection cipher is used by senders and by Receive, which is why both
 * go through m_connectionKeyLock.
 */
#include "net/PacketCodec.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <openssl/rand.h>

namespace net {

namespace {

// Header area directly followed by the body area, so a packet leaves in one sink call.
constexpr std::size_t kSendArea = kPacketHeaderSize + kSendBodyArea;

// The zero fill leaves the channel field at 0, and Send replaces only a nonzero channel, so
// exchange commands go out without a channel id.
template <std::size_t N> std::array<std::uint8_t, N> NewCommand(std::uint32_t cmd) {
    std::array<std::uint8_t, N> command{};
    WriteLe32(command, kOffCmd, cmd);
    WriteLe32(command, kOffCmdId, NextCommandId());
    return command;
}

} // namespace

CPacketCodec::CPacketCodec(std::uint32_t channelId, const CCipher& headerCipher, const CCipher& bodyCipher,
                           const ChallengeTable& challenge)
    : m_channelId(channelId), m_headerCipher(headerCipher), m_bodyCipher(bodyCipher), m_challenge(challenge) {
}

int CPacketCodec::EncryptBody(std::span<const std::uint8_t> command, std::span<std::uint8_t> out) const {
    // Read once, so that both tests below judge the same value even if another thread moves the
    // state meanwhile.
    int state = State();
    if (state >= 0 && state < kStateSecured) {
        return m_bodyCipher.Encrypt(command, out);
    }
    if (state == kStateSecured) {
        // A shared lock lets several senders encrypt together but keeps SendConnectionKey from
        // replacing the key halfway through a body.
        std::shared_lock guard(m_connectionKeyLock);
        return m_connectionCipher.Encrypt(command, out);
    }
    return -1;
}

bool CPacketCodec::Send(std::span<std::uint8_t> command, CByteSink& sink) {
    if (command.size() > kMaxCommandSize) {
        return false;
    }
    // A command too short to hold the command header is still sent, but nothing is stamped into
    // it.
    if (command.size() >= kCommandHeaderSize) {
        WriteLe32(command, kOffDataLen, static_cast<std::uint32_t>(command.size() - kCommandHeaderSize));
        if (ReadLe32(command, kOffChannel) != 0) {
            WriteLe32(command, kOffChannel, m_channelId);
        }
    }
    std::array<std::uint8_t, kSendArea> packet;
    std::span<std::uint8_t> header(packet.data(), kPacketHeaderSize);
    std::fill(header.begin(), header.end(), std::uint8_t{0});
    WriteLe32(header, kOffMagic, kPacketMagic);
    // Taken after the length and channel are written and before encryption, because the receiving
    // side compares it with the decrypted body.
    WriteLe32(header, kOffCheck, XorCheck(command));
    // The body is encrypted before the header because its encrypted length, which can exceed the
    // command's, has to be written into the header first.
    int bodyLen = EncryptBody(command, std::span(packet).subspan(kPacketHeaderSize));
    if (bodyLen < 0) {
        return false;
    }
    WriteLe32(header, kOffBodyLen, static_cast<std::uint32_t>(bodyLen));
    // Encrypted in place and last: no header field can be set after this.
    if (m_headerCipher.Encrypt(header, header) != static_cast<int>(kPacketHeaderSize)) {
        return false;
    }
    return sink.SendBytes(std::span(packet.data(), kPacketHeaderSize + static_cast<std::size_t>(bodyLen)));
}

// A mode outside the three listed ends in -1, which can never equal a body length, so Receive
// refuses the packet even when its body is empty.
int CPacketCodec::DecryptBody(std::uint32_t mode, std::span<const std::uint8_t> body,
                              std::span<std::uint8_t> out) const {
    switch (static_cast<BodyKey>(mode)) {
    case BodyKey::Header:
        return m_headerCipher.Decrypt(body, out);
    case BodyKey::Body:
        return m_bodyCipher.Decrypt(body, out);
    case BodyKey::Connection: {
        std::shared_lock guard(m_connectionKeyLock);
        return m_connectionCipher.Decrypt(body, out);
    }
    }
    return -1;
}

int CPacketCodec::Receive(std::span<const std::uint8_t> data, CPacketSink& packetSink, CByteSink& byteSink) {
    // Other threads only raise the flag; m_headerPending itself is touched by Receive alone and so
    // needs no lock. The exchange makes each request count once.
    if (m_dropPendingHeader.exchange(false)) {
        m_headerPending = false;
    }
    // The result is an int, so one call looks at no more than INT_MAX bytes and leaves the rest to
    // the caller.
    const std::size_t len = std::min<std::size_t>(data.size(), INT_MAX);
    std::size_t pos = 0;
    std::array<std::uint8_t, kReceiveArea> work;
    // The caller throws away what it had buffered when a packet is refused; a header left pending would
    // make the first bytes that arrive next the body of a packet that is gone, and every packet after it
    // would be refused in turn.
    auto refuse = [this] {
        m_headerPending = false;
        return -1;
    };
    for (;;) {
        if (!m_headerPending) {
            if (len - pos < kPacketHeaderSize) {
                return static_cast<int>(pos);
            }
            if (m_headerCipher.Decrypt(data.subspan(pos, kPacketHeaderSize), m_header) !=
                static_cast<int>(kPacketHeaderSize)) {
                return -1;
            }
            // The header counts as consumed even when its body has not arrived. With a whole
            // header and 10 bytes of a 24-byte body, this call returns the header size, and the
            // next call must start with those 10 bytes.
            m_headerPending = true;
            pos += kPacketHeaderSize;
        }
        const std::uint32_t bodyLen = ReadLe32(m_header, kOffBodyLen);
        // Checked before the body span is made, since the length comes from the peer and work is a
        // fixed array.
        if (bodyLen >= kReceiveArea) {
            return refuse();
        }
        // pos never exceeds len, so the subtraction cannot wrap, whereas adding bodyLen to pos
        // would need its own overflow check.
        if (bodyLen > len - pos) {
            return static_cast<int>(pos);
        }
        std::span<std::uint8_t> body(work.data(), bodyLen);
        if (DecryptBody(ReadLe32(m_header, kOffMode), data.subspan(pos, bodyLen), body) !=
            static_cast<int>(bodyLen)) {
            return refuse();
        }
        if (XorCheck(body) != ReadLe32(m_header, kOffCheck)) {
            return refuse();
        }
        pos += bodyLen;
        m_headerPending = false;
        // The state is read anew for each packet, so one that follows the final exchange reply in
        // the same buffer already skips this branch. Exchange replies that are accepted also go on
        // to the packet sink.
        if (State() != kStateSecured) {
            if (bodyLen <= kCommandHeaderSize || !HandleExchange(body, byteSink)) {
                return refuse();
            }
        }
        if (!packetSink.OnPacket(body)) {
            return refuse();
        }
    }
}

// Each reply is accepted in one state only; a repeated or early one returns false and makes
// Receive fail. The size tests come before the calls because AnswerChallenge and SendConnectionKey
// cut their subspans without checking again.
bool CPacketCodec::HandleExchange(std::span<const std::uint8_t> body, CByteSink& sink) {
    const int state = State();
    switch (ReadLe32(body, kOffCmd)) {
    case CMD_SV_REP_DATA_TO_HASH:
        return state == 0 && body.size() >= kDataToHashRepSize && AnswerChallenge(body, sink);
    case CMD_SV_REP_CHECK_HASH:
        return state == 1 && body.size() >= kCheckHashRepSize && SendConnectionKey(body, sink);
    case CMD_SV_REP_ACCEPT_KEY2:
        if (state != 2 || body.size() <= kAcceptKeyRepSize) {
            return false;
        }
        // From here EncryptBody uses the connection key, which SendConnectionKey installed before
        // state 2 was reached.
        m_state.store(kStateSecured, std::memory_order_release);
        return true;
    default:
        // Anything else before the exchange completes (the server's error reply among it) is not a step
        // of the exchange and goes on to the packet sink unchanged.
        return true;
    }
}

bool CPacketCodec::AnswerChallenge(std::span<const std::uint8_t> body, CByteSink& sink) {
    auto answer = ChallengeAnswer(body.subspan(kChallengeOffset, kChallengeSize),
                                  ReadLe32(body, kTransformIndexOffset), m_challenge);
    auto command = NewCommand<kCheckHashReqSize>(CMD_SV_REQ_CHECK_HASH);
    std::copy(answer.begin(), answer.end(), command.begin() + kAnswerOffset);
    if (!Send(command, sink)) {
        return false;
    }
    // Stored only after a successful send. The server's answer cannot overtake it, because this
    // runs inside Receive and those calls do not overlap.
    m_state.store(1, std::memory_order_release);
    return true;
}

// Makes a random connection key, wraps it with the RSA key found in the server's reply, installs
// it locally and then sends it.
bool CPacketCodec::SendConnectionKey(std::span<const std::uint8_t> body, CByteSink& sink) {
    std::array<std::uint8_t, kConnectionKeySize> key;
    CRsaPublicKey rsa;
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1 ||
        !rsa.SetKey(0, body.subspan(kKeyBlobOffset, kKeyBlobSize))) {
        return false;
    }
    auto command = NewCommand<kAcceptKeyReqSize>(CMD_SV_REQ_ACCEPT_KEY2);
    if (rsa.Encrypt(key, std::span(command).subspan(kWrappedKeyOffset)) < 0) {
        return false;
    }
    {
        // Waits for senders still using the old key. The block ends before Send, because
        // EncryptBody takes the same lock in the secured state.
        std::unique_lock guard(m_connectionKeyLock);
        if (!m_connectionCipher.SetKey(kKeyTypeDes3, key)) {
            return false;
        }
    }
    if (!Send(command, sink)) {
        return false;
    }
    m_state.store(2, std::memory_order_release);
    return true;
}

bool CPacketCodec::StartKeyExchange(CByteSink& sink) {
    // Set before sending, so that the first command uses the body key even if the previous
    // connection had been secured.
    m_state.store(0, std::memory_order_release);
    m_dropPendingHeader.store(true);
    auto command = NewCommand<kDataToHashReqSize>(CMD_SV_REQ_DATA_TO_HASH);
    return Send(command, sink);
}

} // namespace net
