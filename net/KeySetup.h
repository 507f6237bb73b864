#pragma once
// The keys of the agent connection: the shared texts from the key file, the body key derived from them,
// the two process-wide ciphers, and the answer to the server's challenge.

#include "app/AgentKeys.h"
#include "net/Cipher.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace net {

// One of the four challenge transforms: (x div a) + (x mod b) + c. The fourth has c = 0.
struct ChallengeTransform {
    std::uint32_t a = 1;
    std::uint32_t b = 1;
    std::uint32_t c = 0;
};
using ChallengeTable = std::array<ChallengeTransform, 4>;

// The shared key texts as decoded from the key file (ASCII), and the challenge constants.
struct AgentKeyMaterial {
    std::string header; // 24 characters
    std::string seed;   // 26 characters
    std::string piece1; // 24 characters
    std::string piece2; // 8 characters
    std::string piece3; // 16 characters: DES key then initial vector
    ChallengeTable challenge{};
};

// The key file's texts and challenge numbers as the codec takes them.
AgentKeyMaterial ToKeyMaterial(const app::AgentKeys& keys);

inline constexpr std::size_t kDes3KeySize = 24;

// Derives the body key: the first 24 seed bytes run through triple DES (piece1), DES-ECB (piece2) and
// DES-CBC (piece3). Copies min(out.size(), 25) bytes (the key and a terminating zero) on success; on
// failure out is left as it was.
bool DeriveBodyKey(const AgentKeyMaterial& keys, std::span<std::uint8_t> out);

// Keys the header-key and body-key ciphers (triple DES, 24 bytes each).
bool SetUpProcessKeys(CCipher& headerCipher, std::span<const std::uint8_t> headerKey, CCipher& bodyCipher,
                      std::span<const std::uint8_t> bodyKey);

// The two process-wide ciphers; keyed once before the agent socket is used, only read afterwards.
CDes3Cipher& HeaderKeyCipher();
CDes3Cipher& BodyKeyCipher();

// MD5 of the minimal big-endian bytes of the transform's sum over the challenge read as one big-endian
// number; 16 zero bytes for an index outside 0..3, a sum longer than 256 bytes or a zero divisor.
std::array<std::uint8_t, 16> ChallengeAnswer(std::span<const std::uint8_t> challenge, std::uint32_t index,
                                             const ChallengeTable& table);

inline std::span<const std::uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace net
