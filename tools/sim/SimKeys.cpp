#include "tools/sim/SimKeys.h"

#include <array>

namespace sim {

net::AgentKeyMaterial ToKeyMaterial(const app::AgentKeys& keys) {
    net::AgentKeyMaterial material;
    material.header = keys.header;
    material.seed = keys.seed;
    material.piece1 = keys.piece1;
    material.piece2 = keys.piece2;
    material.piece3 = keys.piece3;
    material.challenge[0] = {keys.t0[0], keys.t0[1], keys.t0[2]};
    material.challenge[1] = {keys.t1[0], keys.t1[1], keys.t1[2]};
    material.challenge[2] = {keys.t2[0], keys.t2[1], keys.t2[2]};
    material.challenge[3] = {keys.t3[0], keys.t3[1], 0};
    return material;
}

std::unique_ptr<CSimKeys> MakeSimKeys(const net::AgentKeyMaterial& material, std::string& error) {
    auto keys = std::make_unique<CSimKeys>();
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
