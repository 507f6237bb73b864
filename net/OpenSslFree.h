#pragma once
// Deleters that let std::unique_ptr own the libcrypto objects of the codec and of its test peers.

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace net {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
// The two users of a key's own RSA object (the low-level interface, deprecated in OpenSSL 3) are built
// with that warning off; the deleter keeps it off here so that no other includer has to.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct RsaFree {
    void operator()(RSA* p) const { RSA_free(p); }
};
#pragma GCC diagnostic pop
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct BnCtxFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};

} // namespace net
