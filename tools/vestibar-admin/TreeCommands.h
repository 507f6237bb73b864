#pragma once
// The operators' commands for signed update trees: signing every version file of a tree, and checking a
// tree as the client will.

#include "update/Signature.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace admin {

// The private key of a key file written by keygen (the seed, then its public key, in hexadecimal);
// nothing for any other file, a public key file or a damaged one.
std::optional<update::PrivateKey> ReadPrivateKeyFile(std::string_view keyFile);

// Signs every version.ini below `tree` with the key in `keyFile`, valid for `expiresDays` days from now:
// one line per signed version file on `out`, each problem on `err`. True when nothing went wrong.
bool SignTreeCommand(std::string_view tree, std::string_view keyFile, int expiresDays, std::ostream& out,
                     std::ostream& err);

// Checks the tree as a client that trusts `trust` (hexadecimal public keys) would: one line per refused
// file on `out`, then whether the client would accept it all. True when it would.
bool VerifyTreeCommand(std::string_view tree, const std::vector<std::string>& trust, std::ostream& out);

} // namespace admin
