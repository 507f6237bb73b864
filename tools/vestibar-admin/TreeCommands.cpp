#include "tools/vestibar-admin/TreeCommands.h"

#include "platform/FileSystem.h"
#include "update/SignedVersionFile.h"
#include "update/TreeSigning.h"

#include <algorithm>

namespace admin {

std::optional<update::PrivateKey> ReadPrivateKeyFile(std::string_view keyFile) {
    return update::ReadSigningKeyFile(keyFile);
}

bool SignTreeCommand(std::string_view tree, std::string_view keyFile, int expiresDays, std::ostream& out,
                     std::ostream& err) {
    const std::optional<update::PrivateKey> key = ReadPrivateKeyFile(keyFile);
    if (!key) {
        err << "not a private key file written by keygen: " << keyFile << "\n";
        return false;
    }
    if (expiresDays < 1) {
        err << "--expires-days must be at least 1\n";
        return false;
    }
    const update::TreeSigningResult result = update::SignTree(
        std::string(tree), *key, update::NowSeconds() + static_cast<std::int64_t>(expiresDays) * 86400);
    for (const std::string& line : result.signedFiles) {
        out << "signed: " << line << "\n";
    }
    for (const std::string& problem : result.problems) {
        err << "problem: " << problem << "\n";
    }
    return result.ok;
}

bool VerifyTreeCommand(std::string_view tree, const std::vector<std::string>& trust, std::ostream& out) {
    update::TrustedKeys trusted = update::DefaultTrustedKeys();
    if (trusted.environmentMalformed) {
        out << "problem: " << update::kTrustVariable << " is not a list of public keys\n";
        return false;
    }
    for (const std::string& text : trust) {
        const auto keys = update::ParsePublicKeys(text);
        if (!keys) {
            out << "problem: not a public key: " << text << "\n";
            return false;
        }
        trusted.keys.insert(trusted.keys.end(), keys->begin(), keys->end());
    }
    if (trusted.keys.empty()) {
        out << "problem: no key is trusted (give --trust KEY); a client without one installs no code\n";
        return false;
    }
    const std::vector<std::string> refusals =
        update::VerifyTree(std::string(tree), trusted.keys, update::NowSeconds());
    for (const std::string& line : refusals) {
        out << "refused: " << line << "\n";
    }
    out << (refusals.empty() ? "a client trusting these keys would accept this tree\n"
                             : "a client trusting these keys would refuse the files named above\n");
    return refusals.empty();
}

} // namespace admin
