/*
 * Makes and checks Ed25519 signatures through OpenSSL's EVP interface and turns bytes into
 * hexadecimal text and back. Keys travel as plain fixed-size arrays; a call that needs an EVP
 * object builds it, holds it in an owning pointer and frees it on return, so signing and checking
 * share no state. The built-in key list is different: it is parsed once, at first use, and kept.
 * Failures come back as nullopt, a null pointer or false, so a caller has to test each result
 * before using it.
 */
#include "update/Signature.h"

#include "platform/Parse.h"

#include <memory>
#include <openssl/evp.h>

#ifndef VESTIBAR_UPDATE_PUBLIC_KEYS
#define VESTIBAR_UPDATE_PUBLIC_KEYS ""
#endif

namespace update {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct KeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using ContextPtr = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

// Gives a null pointer when OpenSSL refuses the seed; PublicKeyOf and Sign test for that before
// they use the key.
KeyPtr PrivateKeyFrom(const PrivateKey& seed) {
    return KeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

using platform::HexValue;

} // namespace

std::optional<KeyPair> GenerateKeyPair() {
    std::unique_ptr<EVP_PKEY_CTX, KeyContextDeleter> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &raw) != 1) {
        return std::nullopt;
    }
    // Key generation hands ownership of the raw pointer to the caller, so it goes into a KeyPtr
    // before any later return could leak it.
    KeyPtr key(raw);
    KeyPair pair;
    // Each length goes in as the buffer's capacity and comes back as the number of bytes written,
    // so both are compared with the array size afterwards.
    std::size_t privateLength = pair.privateKey.size();
    std::size_t publicLength = pair.publicKey.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), pair.privateKey.data(), &privateLength) != 1 ||
        EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.data(), &publicLength) != 1 ||
        privateLength != pair.privateKey.size() || publicLength != pair.publicKey.size()) {
        return std::nullopt;
    }
    return pair;
}

std::optional<PublicKey> PublicKeyOf(const PrivateKey& privateKey) {
    const KeyPtr key = PrivateKeyFrom(privateKey);
    PublicKey result{};
    std::size_t length = result.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), result.data(), &length) != 1 ||
        length != result.size()) {
        return std::nullopt;
    }
    return result;
}

std::optional<SignatureBytes> Sign(std::span<const unsigned char> message, const PrivateKey& privateKey) {
    const KeyPtr key = PrivateKeyFrom(privateKey);
    const ContextPtr context(EVP_MD_CTX_new());
    SignatureBytes signature{};
    std::size_t length = signature.size();
    // The digest type stays null because Ed25519 does its own hashing. For the same reason the
    // message is signed in one EVP_DigestSign call and not in pieces.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
        length != signature.size()) {
        return std::nullopt;
    }
    return signature;
}

bool Verify(std::span<const unsigned char> message, std::span<const unsigned char> signature,
            const PublicKey& publicKey) {
    if (signature.size() != std::tuple_size_v<SignatureBytes>) {
        return false;
    }
    const KeyPtr key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    const ContextPtr context(EVP_MD_CTX_new());
    // The && order keeps a null key or context away from OpenSSL. Comparing with 1 makes an error
    // count as a failed check, just like a mismatch.
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

std::string ToHex(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        // The high half goes first: 0xA7 becomes "a7".
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

// Empty text has an even length and gives an empty vector, not nullopt, so callers that need a
// fixed size test it themselves.
std::optional<std::vector<unsigned char>> FromHex(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        // One bad digit discards the bytes decoded so far. For "a7" the values are 10 and 7, and
        // the byte is 10 * 16 + 7 = 167.
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return bytes;
}

std::optional<std::vector<PublicKey>> ParsePublicKeys(std::string_view text) {
    std::vector<PublicKey> keys;
    std::size_t start = 0;
    while (start < text.size()) {
        // The last key has no separator after it; min turns the npos into the text's length, and
        // the start then moves past the end and stops the loop.
        const std::size_t end = std::min(text.find_first_of(" \t\r\n,;", start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        start = end + 1;
        // Neighbouring separators, such as a comma and a blank, leave an empty piece between them.
        // It is no malformed key, so text made only of separators gives an empty list.
        if (piece.empty()) {
            continue;
        }
        const auto bytes = FromHex(piece);
        if (!bytes || bytes->size() != std::tuple_size_v<PublicKey>) {
            return std::nullopt;
        }
        PublicKey key{};
        std::copy(bytes->begin(), bytes->end(), key.begin());
        keys.push_back(key);
    }
    return keys;
}

const std::vector<PublicKey>& BuiltInPublicKeys() {
    // A malformed build setting trusts nobody rather than some of the keys.
    static const std::vector<PublicKey> keys =
        ParsePublicKeys(VESTIBAR_UPDATE_PUBLIC_KEYS).value_or(std::vector<PublicKey>{});
    return keys;
}

} // namespace update
