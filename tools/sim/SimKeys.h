#pragma once
// The keys the simulated agent server works with: header and body ciphers from the installation's key
// file, the challenge constants, and the server's own RSA key.

#include "net/Cipher.h"
#include "net/KeySetup.h"
#include "tools/sim/AgentCodec.h"

#include <memory>
#include <string>

namespace sim {

struct CSimKeys {
    net::CDes3Cipher header;
    net::CDes3Cipher body;
    net::ChallengeTable challenge{};
    std::unique_ptr<CServerRsaKey> rsa;
};

// Keys the ciphers and generates an RSA key; nullptr with a reason in `error` when that fails.
std::unique_ptr<CSimKeys> MakeSimKeys(const net::AgentKeyMaterial& material, std::string& error);

} // namespace sim
