#include "net/Cipher.h"

#include <openssl/evp.h>

namespace net {

int CMd5Digest::Encrypt(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) const {
    if (output.size() < kDigestSize) {
        return -1;
    }
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), output.data(), &length, EVP_md5(), nullptr) != 1 ||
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
