#pragma once
// Ed25519 signatures of update metadata: over the whole file, kept as a detached file of 64 raw bytes
// next to it on the update server (see SignedVersionFile). The keys a client trusts are compiled into it
// or given by the person who starts it, so no download can change which signer it believes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace update {

using PublicKey = std::array<unsigned char, 32>;
using PrivateKey = std::array<unsigned char, 32>; // the Ed25519 seed
using SignatureBytes = std::array<unsigned char, 64>;

struct KeyPair {
    PrivateKey privateKey{};
    PublicKey publicKey{};
};

// The suffix of the detached signature next to a file, locally and on the server.
inline constexpr std::string_view kSignatureSuffix = ".sig";

std::optional<KeyPair> GenerateKeyPair();
std::optional<PublicKey> PublicKeyOf(const PrivateKey& privateKey);
std::optional<SignatureBytes> Sign(std::span<const unsigned char> message, const PrivateKey& privateKey);
// True when `signature` is a valid signature of `message` by `key`.
bool Verify(std::span<const unsigned char> message, std::span<const unsigned char> signature,
            const PublicKey& key);

// Lower-case hexadecimal, and back (nullopt for odd length or a non-hex character).
std::string ToHex(std::span<const unsigned char> bytes);
std::optional<std::vector<unsigned char>> FromHex(std::string_view text);
// A list of hexadecimal public keys separated by blanks, "," or ";"; nullopt when one is malformed.
std::optional<std::vector<PublicKey>> ParsePublicKeys(std::string_view text);
// The keys this build trusts (set when the program is built); empty when none were given, in which case
// only VESTIBAR_UPDATE_TRUST can make the updater install code.
const std::vector<PublicKey>& BuiltInPublicKeys();

} // namespace update
