/*
 * Gathers the simulator's keys in a fixed order, stopping at the first step that fails, so a
 * caller gets either a complete set or nullptr.
 */
#include "tools/sim/SimKeys.h"

#include <array>

namespace sim {

std::unique_ptr<CSimKeys> MakeSimKeys(const net::AgentKeyMaterial& material, std::string& error) {
    auto keys = std::make_unique<CSimKeys>();
    // Both ciphers are set up in one call, so the body key has to be derived first.
    std::array<std::uint8_t, net::kDes3KeySize> bodyKey{};
    if (!net::DeriveBodyKey(material, bodyKey)) {
        error = "the body key cannot be derived from the key pieces";
        return nullptr;
    }
    if (!net::SetUpProcessKeys(keys->header, net::AsBytes(material.header), keys->body, bodyKey)) {
        error = "the header key or the body key is refused";
        return nullptr;
    }
    keys->challenge = material.challenge;
    auto rsa = CServerRsaKey::Generate(1024);
    if (!rsa) {
        error = "no RSA key could be generated";
        return nullptr;
    }
    keys->rsa = std::make_unique<CServerRsaKey>(std::move(*rsa));
    return keys;
}

} // namespace sim
