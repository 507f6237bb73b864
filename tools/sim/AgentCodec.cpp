/*
 * Holds the server's side of the key exchange and the packet framing around it. Receive decrypts a
 * header and its body, verifies the check value, and gives the command first to HandleExchange and
 * then to the sink. HandleExchange advances m_stage up to Secured and answers through Send; an
 * answer or key that comes at the wrong stage or fails its test goes to SendError, which puts the
 * stage back to the start. The stage also selects the key for incoming bodies, so it must change
 * in step with the client.
 */
#include "tools/sim/AgentCodec.h"

#include "net/OpenSslFree.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace sim {

using namespace net;

// Kept out of the header, so that users of the class need no OpenSSL types.
struct CServerRsaKey::Key {
    // The key's own RSA object decrypts the connection keys: an operation context per connection cost a
    // large part of the decryption again.
    std::unique_ptr<RSA, RsaFree> rsa;
    unsigned bits = 0;
    // Read out of the key once: every connection's key exchange sends it, and reading the key's numbers
    // back costs as much as framing the whole reply.
    std::array<std::uint8_t, kKeyBlobSize> blob{};
};

// These members are defined here because unique_ptr needs the complete Key to delete it. A
// moved-from object holds no Key, and Blob, BlockSize and Decrypt must not be called on it.
CServerRsaKey::CServerRsaKey(std::unique_ptr<Key> key) : m_key(std::move(key)) {}
CServerRsaKey::CServerRsaKey(CServerRsaKey&&) noexcept = default;
CServerRsaKey& CServerRsaKey::operator=(CServerRsaKey&&) noexcept = default;
CServerRsaKey::~CServerRsaKey() = default;

std::optional<CServerRsaKey> CServerRsaKey::Generate(unsigned bits) {
    if (bits < 512 || bits > 1024) {
        return std::nullopt; // the blob holds at most a 1024-bit modulus
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> generated(EVP_RSA_gen(bits));
    auto key = std::make_unique<Key>();
    key->bits = bits;
    // EVP_PKEY_get1_RSA adds a reference, so the RSA object outlives the EVP_PKEY that is freed at
    // the end of this function. A failed generation leaves rsa null and is refused below.
    key->rsa.reset(generated ? EVP_PKEY_get1_RSA(generated.get()) : nullptr);
    if (!key->rsa) {
        return std::nullopt;
    }
    // The bit count goes first, low byte first: 1024 is 0x0400 and becomes 00 04. The modulus
    // follows at 2 and the exponent at 130, both big-endian and padded with leading zeros to 128
    // bytes, which makes 258 in all. A 512-bit modulus thus has 64 zero bytes before it.
    key->blob[0] = static_cast<std::uint8_t>(bits);
    key->blob[1] = static_cast<std::uint8_t>(bits >> 8);
    const BIGNUM* n = nullptr;
    const BIGNUM* e = nullptr;
    RSA_get0_key(key->rsa.get(), &n, &e, nullptr);
    if (n != nullptr && e != nullptr) {
        BN_bn2binpad(n, key->blob.data() + 2, 128);
        BN_bn2binpad(e, key->blob.data() + 130, 128);
    }
    return CServerRsaKey(std::move(key));
}

std::array<std::uint8_t, kKeyBlobSize> CServerRsaKey::Blob() const {
    return m_key->blob;
}

// Rounds up to whole bytes: 1024 bits give 128, 1023 bits also give 128.
std::size_t CServerRsaKey::BlockSize() const {
    return (m_key->bits + 7) / 8;
}

std::optional<std::vector<std::uint8_t>> CServerRsaKey::Decrypt(std::span<const std::uint8_t> block) const {
    std::vector<std::uint8_t> plain(BlockSize());
    if (block.size() != plain.size()) {
        return std::nullopt;
    }
    // The output buffer is as long as the modulus, which is more than PKCS #1 v1.5 padding can
    // leave as plain text. The real length is known only now, hence the resize below.
    const int length = RSA_private_decrypt(static_cast<int>(block.size()), block.data(), plain.data(),
                                           m_key->rsa.get(), RSA_PKCS1_PADDING);
    if (length < 0) {
        return std::nullopt;
    }
    plain.resize(static_cast<std::size_t>(length));
    return plain;
}

// The challenge table is copied into the codec; the two ciphers and the RSA key are held by
// reference.
CAgentServerCodec::CAgentServerCodec(const CCipher& headerCipher, const CCipher& bodyCipher,
                                     const ChallengeTable& challenge, const CServerRsaKey& key)
    : m_headerCipher(headerCipher), m_bodyCipher(bodyCipher), m_table(challenge), m_rsa(key) {}

// A short challenge is filled up with zeros and a long one is cut. The fixed flag is not cleared
// again, so later hash requests get this same challenge too.
void CAgentServerCodec::SetChallenge(std::span<const std::uint8_t> challenge, std::uint32_t index) {
    std::fill(m_challenge.begin(), m_challenge.end(), std::uint8_t{0});
    std::copy_n(challenge.begin(), std::min(challenge.size(), m_challenge.size()), m_challenge.begin());
    m_index = index;
    m_challengeFixed = true;
}

bool CAgentServerCodec::Send(std::span<std::uint8_t> command, BodyKey mode, CByteSink& out) const {
    if (command.size() > kMaxCommandSize) {
        return false;
    }
    // Changes the caller's buffer. The length has to be written before XorCheck runs, because the
    // check value covers this field as well.
    if (command.size() >= kCommandHeaderSize) {
        WriteLe32(command, kOffDataLen, static_cast<std::uint32_t>(command.size() - kCommandHeaderSize));
    }
    const CCipher* cipher = &m_bodyCipher;
    if (mode == BodyKey::Header) {
        cipher = &m_headerCipher;
    } else if (mode == BodyKey::Connection) {
        cipher = &m_connectionCipher;
    }
    // The body is rounded up to whole 8-byte cipher blocks: 61 bytes give 68 / 8 * 8 = 64. The
    // body length field carries this rounded size, while the command's own length field keeps the
    // exact one.
    std::vector<std::uint8_t> packet(kPacketHeaderSize + (command.size() + 7) / 8 * 8);
    std::span<std::uint8_t> header(packet.data(), kPacketHeaderSize);
    WriteLe32(header, kOffMagic, kPacketMagic);
    WriteLe32(header, kOffCheck, XorCheck(command));
    WriteLe32(header, kOffBodyLen, static_cast<std::uint32_t>(packet.size() - kPacketHeaderSize));
    WriteLe32(header, kOffMode, static_cast<std::uint32_t>(mode));
    // The header is encrypted in place, so this must follow the last write to its fields. If
    // either encryption fails, nothing is sent.
    if (cipher->Encrypt(command, std::span(packet).subspan(kPacketHeaderSize)) < 0 ||
        m_headerCipher.Encrypt(header, header) != static_cast<int>(kPacketHeaderSize)) {
        return false;
    }
    return out.SendBytes(packet);
}

bool CAgentServerCodec::Send(std::span<std::uint8_t> command, CByteSink& out) const {
    return Send(command, m_stage == Stage::Secured ? BodyKey::Connection : BodyKey::Body, out);
}

// May return with a header consumed but its body still incomplete. The decrypted header then waits
// in m_header, and the next call must begin with the first body byte, so the caller has to drop
// exactly the returned number of bytes.
int CAgentServerCodec::Receive(std::span<const std::uint8_t> data, CPacketSink& sink, CByteSink& out) {
    // The result is an int, so no more than INT_MAX bytes are looked at in one call.
    const std::size_t len = std::min<std::size_t>(data.size(), INT_MAX);
    std::size_t pos = 0;
    std::vector<std::uint8_t> body;
    for (;;) {
        if (!m_headerPending) {
            if (len - pos < kPacketHeaderSize) {
                return static_cast<int>(pos);
            }
            if (m_headerCipher.Decrypt(data.subspan(pos, kPacketHeaderSize), m_header) < 0) {
                return -1;
            }
            m_headerPending = true;
            pos += kPacketHeaderSize;
        }
        std::uint32_t bodyLen = ReadLe32(m_header, kOffBodyLen);
        // A refused packet takes its header with it: the caller drops what it had buffered.
        if (bodyLen >= kReceiveArea) {
            m_headerPending = false;
            return -1;
        }
        // Compared with the bytes left rather than as pos + bodyLen, so a large length cannot wrap
        // around.
        if (bodyLen > len - pos) {
            return static_cast<int>(pos);
        }
        // The server ignores the client's mode field: the stage decides the key.
        const CCipher& cipher =
            m_stage == Stage::Secured ? static_cast<const CCipher&>(m_connectionCipher) : m_bodyCipher;
        body.assign(bodyLen, 0);
        if (cipher.Decrypt(data.subspan(pos, bodyLen), body) != static_cast<int>(bodyLen) ||
            XorCheck(body) != ReadLe32(m_header, kOffCheck)) {
            m_headerPending = false;
            return -1;
        }
        pos += bodyLen;
        m_headerPending = false;
        // The size test comes first because HandleExchange and the sink read fields of the command
        // header. The sink runs after the exchange step, when the reply is already sent and the
        // stage advanced. The next packet in the same buffer is then decrypted with the key of the
        // new stage.
        if (body.size() < kCommandHeaderSize || !HandleExchange(body, out) || !sink.OnPacket(body)) {
            return -1;
        }
    }
}

// Puts the exchange back to its start, so the client has to ask for a new challenge. The result is
// that of sending: once the refusal has gone out, Receive carries on.
bool CAgentServerCodec::SendError(std::uint32_t cmdId, CByteSink& out) {
    std::array<std::uint8_t, kErrorMsgMinSize> error{};
    WriteLe32(error, kOffCmd, CMD_SV_ERROR_MSG);
    WriteLe32(error, kOffCmdId, cmdId);
    WriteLe32(error, kErrorCodeOffset, static_cast<std::uint32_t>(m_errorCode));
    constexpr std::string_view text = "key exchange refused";
    std::copy(text.begin(), text.end(), error.begin() + kErrorTextOffset);
    m_stage = Stage::AwaitHashRequest;
    return Send(error, BodyKey::Header, out);
}

bool CAgentServerCodec::HandleExchange(std::span<const std::uint8_t> body, CByteSink& out) {
    const std::uint32_t cmdId = ReadLe32(body, kOffCmdId);
    switch (ReadLe32(body, kOffCmd)) {
    case CMD_SV_REQ_DATA_TO_HASH: {
        // A random byte modulo 4 gives each index 0 to 3 equally often, since 256 is a multiple of
        // 4; 203 gives 3.
        if (!m_challengeFixed) {
            RAND_bytes(m_challenge.data(), static_cast<int>(m_challenge.size()));
            std::uint8_t pick = 0;
            RAND_bytes(&pick, 1);
            m_index = pick % 4U;
        }
        std::array<std::uint8_t, kDataToHashRepSize> reply{};
        WriteLe32(reply, kOffCmd, CMD_SV_REP_DATA_TO_HASH);
        WriteLe32(reply, kOffCmdId, cmdId);
        std::copy(m_challenge.begin(), m_challenge.end(), reply.begin() + kChallengeOffset);
        WriteLe32(reply, kTransformIndexOffset, m_index);
        // Set from whatever stage came before, so a hash request also restarts a finished exchange
        // and moves incoming bodies back to the body cipher.
        m_stage = Stage::AwaitAnswer;
        return Send(reply, BodyKey::Body, out);
    }
    case CMD_SV_REQ_CHECK_HASH: {
        if (m_stage != Stage::AwaitAnswer || body.size() < kAnswerOffset + kAnswerSize) {
            return SendError(cmdId, out);
        }
        auto expected = ChallengeAnswer(m_challenge, m_index, m_table);
        if (!std::equal(expected.begin(), expected.end(), body.begin() + kAnswerOffset)) {
            return SendError(cmdId, out);
        }
        std::array<std::uint8_t, kCheckHashRepSize> reply{};
        WriteLe32(reply, kOffCmd, CMD_SV_REP_CHECK_HASH);
        WriteLe32(reply, kOffCmdId, cmdId);
        auto blob = m_rsa.Blob();
        std::copy(blob.begin(), blob.end(), reply.begin() + kKeyBlobOffset);
        m_stage = Stage::AwaitConnectionKey;
        return Send(reply, BodyKey::Body, out);
    }
    case CMD_SV_REQ_ACCEPT_KEY2: {
        // The wrapped key is one RSA block, 128 bytes for a 1024-bit key. This test keeps the
        // subspan below within the body.
        if (m_stage != Stage::AwaitConnectionKey || body.size() < kWrappedKeyOffset + m_rsa.BlockSize()) {
            return SendError(cmdId, out);
        }
        auto key = m_rsa.Decrypt(body.subspan(kWrappedKeyOffset, m_rsa.BlockSize()));
        // The order matters: the key is looked at only if decryption worked, and SetKey only sees
        // a key of the right size.
        if (!key || key->size() != kConnectionKeySize || !m_connectionCipher.SetKey(kKeyTypeDes3, *key)) {
            return SendError(cmdId, out);
        }
        std::copy(key->begin(), key->end(), m_connectionKey.begin());
        std::array<std::uint8_t, kAcceptKeyRepSize> reply{};
        WriteLe32(reply, kOffCmd, CMD_SV_REP_ACCEPT_KEY2);
        WriteLe32(reply, kOffCmdId, cmdId);
        m_stage = Stage::Secured;
        // This reply is already encrypted with the new connection key, so the client must switch
        // keys before it reads it.
        return Send(reply, BodyKey::Connection, out);
    }
    default:
        return true;
    }
}

} // namespace sim
