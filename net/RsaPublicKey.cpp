#include "net/Cipher.h"
#include "net/OpenSslFree.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

namespace net {

namespace {

constexpr std::size_t kFieldSize = 128;
constexpr unsigned kMinKeyBits = 512;

} // namespace

struct CRsaPublicKey::Key {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey;
    unsigned bits = 0;
};

CRsaPublicKey::CRsaPublicKey() = default;
CRsaPublicKey::~CRsaPublicKey() = default;

bool CRsaPublicKey::SetKey(int /*type*/, std::span<const std::uint8_t> key) {
    if (key.size() < kBlobSize) {
        return false;
    }
    unsigned bits = static_cast<unsigned>(key[0]) | static_cast<unsigned>(key[1]) << 8;
    std::unique_ptr<BIGNUM, BnFree> n(BN_bin2bn(key.data() + 2, kFieldSize, nullptr));
    std::unique_ptr<BIGNUM, BnFree> e(BN_bin2bn(key.data() + 2 + kFieldSize, kFieldSize, nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> build(OSSL_PARAM_BLD_new());
    if (!n || !e || !build || BN_is_zero(n.get()) || BN_is_zero(e.get()) ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        return false;
    }
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return false;
    }
    auto loaded = std::make_unique<Key>();
    loaded->pkey.reset(raw);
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
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, m_key->pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        return -1;
    }
    for (std::size_t i = 0; i < blocks; ++i) {
        std::size_t from = i * block;
        std::size_t take = std::min(block, input.size() - from);
        std::size_t written = k;
        // A blob whose stated size does not match its modulus would produce blocks of another size than
        // the caller sized the output for; such a key is refused here rather than overrunning.
        if (static_cast<std::size_t>(EVP_PKEY_get_size(m_key->pkey.get())) != k ||
            EVP_PKEY_encrypt(ctx.get(), output.data() + i * k, &written, input.data() + from, take) != 1 ||
            written != k) {
            return -1;
        }
    }
    return static_cast<int>(k * blocks);
}

} // namespace net
