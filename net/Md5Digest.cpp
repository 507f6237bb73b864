#include "net/Cipher.h"

#include <openssl/evp.h>

namespace net {

namespace {

// Fetched once for the process: looking the digest up by name on every call cost more than digesting a
// challenge answer.
const EVP_MD* Md5() {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md;
}

} // namespace

int CMd5Digest::Encrypt(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) const {
    if (output.size() < kDigestSize) {
        return -1;
    }
    unsigned int length = 0;
    const EVP_MD* md = Md5();
    if (md == nullptr || EVP_Digest(input.data(), input.size(), output.data(), &length, md, nullptr) != 1 ||
        length != kDigestSize) {
        return -1;
    }
    return static_cast<int>(kDigestSize);
}

std::array<std::uint8_t, CMd5Digest::kDigestSize> CMd5Digest::Digest(std::span<const std::uint8_t> input) {
    std::array<std::uint8_t, kDigestSize> digest{};
    CMd5Digest().Encrypt(input, digest);
    return digest;
}

} // namespace net
