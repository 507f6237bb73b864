#pragma once
// Deleters that let std::unique_ptr own the libcrypto objects of the codec and of its test peers.

#include <openssl/bn.h>
#include <openssl/evp.h>

namespace net {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct BnCtxFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};

} // namespace net
