#pragma once
// The operators' side of signed version files: signing every version file of an update tree (its
// [sha256] filled from the files it lists, its serial raised, its expiry set, its ".sig" written), and
// checking a tree the way the client will, naming each file the client would refuse.

#include "update/Signature.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace update {

struct TreeSigningResult {
    bool ok = false;
    std::vector<std::string> signedFiles; // version files signed, relative to the tree, with their serial
    std::vector<std::string> problems;    // what could not be signed or listed, in words
};

// The private key of a key file written by `vestibar-admin keygen` (the seed, then its public key, in
// hexadecimal); nothing for any other file, a public key file or a damaged one.
std::optional<PrivateKey> ReadSigningKeyFile(std::string_view keyFile);

// Signs every file named "version.ini" below `tree`. Each gets the digests of the files it lets the
// client fetch ([hall] keys, "system.ini", the Flash file of [Flash] ocx) that are there beside it,
// relative to its own folder (a listed file that is missing is named as a problem), a serial above its
// earlier one and not below the current time in seconds, and `expires` (seconds since 1970).
TreeSigningResult SignTree(const std::string& tree, const PrivateKey& key, std::int64_t expires);

// Checks every version file below `tree` as the client would with `keys` trusted at `now`: its
// signature, serial and expiry, and the digest of every file it lists. One line per refusal, naming
// the check and the file (relative to the tree); empty when the client would accept everything.
std::vector<std::string> VerifyTree(const std::string& tree, std::span<const PublicKey> keys,
                                    std::int64_t now);

} // namespace update
