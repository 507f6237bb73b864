#include "app/Sha256.h"

#include <array>
#include <openssl/evp.h>

namespace app {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    failed_ = context_ == nullptr ||
              EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256::Add(std::span<const unsigned char> bytes) {
    if (!failed_ && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) != 1) {
        failed_ = true;
    }
    size_ += bytes.size();
}

void Sha256::Add(std::string_view bytes) {
    Add(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> Sha256::Hex() {
    std::array<unsigned char, 32> value{};
    unsigned int length = 0;
    if (failed_ || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), value.data(), &length) != 1 ||
        length != value.size()) {
        failed_ = true;
        return std::nullopt;
    }
    failed_ = true; // finalised: the context takes nothing more
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : value) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 15]);
    }
    return text;
}

} // namespace app
