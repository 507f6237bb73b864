#pragma once
// The highest serial accepted so far for each version file of each installation, kept outside the
// program folder (in the player's state folder), where no download can write and no settings refresh
// can reach it, so that an older validly signed version file is never accepted again.

#include <cstdint>
#include <string>
#include <string_view>

namespace update {

class KeptSerials {
public:
    // The store in `folder` (created owner-only when missing); empty: the player's own,
    // $XDG_STATE_HOME/vestibar/update-serials/.
    explicit KeptSerials(std::string folder = {});

    struct Kept {
        bool readable = false;    // false: the state file is there but unreadable or corrupt
        std::uint64_t serial = 0; // 0 for a version file never accepted (no state file)
        std::string problem;      // what is wrong, with the state file's path
    };
    // `installation` is the program folder, `versionFile` the version file's path on the servers
    // ("version.ini", "lclobby\\version.ini").
    Kept Load(std::string_view installation, std::string_view versionFile) const;
    // Keeps `serial` unless a higher one is kept already; false when it cannot be written.
    bool Raise(std::string_view installation, std::string_view versionFile, std::uint64_t serial) const;
    // The state file of that version file.
    std::string PathOf(std::string_view installation, std::string_view versionFile) const;

private:
    std::string folder_;
};

} // namespace update
