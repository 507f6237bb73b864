#pragma once
// vestibar-admin verify: an installation checked against its signed version file (every listed file's
// digest, missing files, the recorded versions), each difference named in words, and with repair the
// update that fetches what differs.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace admin {

struct VerifyOptions {
    std::string folder;
    std::optional<int> subLobby;
    std::vector<std::string> servers;
    std::vector<std::string> trust; // public keys trusted besides the build's and VESTIBAR_UPDATE_TRUST
    bool repair = false;
    bool json = false;
};

// 0 when the installation matches its signed version file (after the repair, with `repair`), 1 when it
// differs or cannot be checked, 2 for a key that is not one.
int RunVerify(const VerifyOptions& options, std::ostream& out, std::ostream& err);

} // namespace admin
