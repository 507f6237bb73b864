#include "net/Cipher.h"
#include "net/OpenSslFree.h"

#include <openssl/bn.h>
#include <openssl/rsa.h>

namespace net {

namespace {

constexpr std::size_t kFieldSize = 128;
constexpr unsigned kMinKeyBits = 512;

} // namespace

struct CRsaPublicKey::Key {
    std::unique_ptr<RSA, RsaFree> rsa;
    unsigned bits = 0;
};

CRsaPublicKey::CRsaPublicKey() = default;
CRsaPublicKey::~CRsaPublicKey() = default;

// The key's own RSA object rather than a provider key: a connection encrypts one block with a key it has
// just received, and building a provider key and operation context for it cost more than the
// encryption itself.
bool CRsaPublicKey::SetKey(int /*type*/, std::span<const std::uint8_t> key) {
    if (key.size() < kBlobSize) {
        return false;
    }
    unsigned bits = static_cast<unsigned>(key[0]) | static_cast<unsigned>(key[1]) << 8;
    std::unique_ptr<BIGNUM, BnFree> n(BN_bin2bn(key.data() + 2, kFieldSize, nullptr));
    std::unique_ptr<BIGNUM, BnFree> e(BN_bin2bn(key.data() + 2 + kFieldSize, kFieldSize, nullptr));
    std::unique_ptr<RSA, RsaFree> rsa(RSA_new());
    if (!n || !e || !rsa || BN_is_zero(n.get()) || BN_is_zero(e.get()) ||
        RSA_set0_key(rsa.get(), n.get(), e.get(), nullptr) != 1) {
        return false;
    }
    // The RSA object owns both numbers now.
    static_cast<void>(n.release());
    static_cast<void>(e.release());
    auto loaded = std::make_unique<Key>();
    loaded->rsa = std::move(rsa);
    loaded->bits = bits;
    m_key = std::move(loaded);
    return true;
}

int CRsaPublicKey::Encrypt(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) const {
    if (!m_key || m_key->bits < kMinKeyBits) {
        return -1;
    }
    std::size_t k = (m_key->bits + 7) / 8;
    std::size_t block = k - 11;
    std::size_t blocks = (input.size() + block - 1) / block;
    if (output.size() < k * blocks || k * blocks > static_cast<std::size_t>(INT32_MAX)) {
        return -1;
    }
    // A blob whose stated size does not match its modulus would produce blocks of another size than the
    // caller sized the output for; such a key is refused here rather than overrunning.
    if (static_cast<std::size_t>(RSA_size(m_key->rsa.get())) != k) {
        return -1;
    }
    for (std::size_t i = 0; i < blocks; ++i) {
        std::size_t from = i * block;
        std::size_t take = std::min(block, input.size() - from);
        if (RSA_public_encrypt(static_cast<int>(take), input.data() + from, output.data() + i * k,
                               m_key->rsa.get(), RSA_PKCS1_PADDING) != static_cast<int>(k)) {
            return -1;
        }
    }
    return static_cast<int>(k * blocks);
}

} // namespace net
