#pragma once
// Puts the recording stand-in program into a test's program folder under the name the client starts,
// and reads back what it recorded.

#include "tests/update/TempFolder.h"

#include <filesystem>
#include <string>

namespace updatetest {

inline void InstallStandIn(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path target = folder / name;
    std::filesystem::copy_file(std::filesystem::path(VESTIBAR_TEST_BIN_DIR) / "standin_recorder", target,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
}

// Empty when the stand-in never ran.
inline std::string StandInRecord(const std::filesystem::path& folder, const std::string& name) {
    return ReadFile(folder / (name + ".record"));
}

} // namespace updatetest
