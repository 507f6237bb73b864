#pragma once
// The update tests' scratch folder and the small file helpers they share.

#include "tests/platform/ScratchFolder.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

namespace updatetest {

// A fresh folder for one test, removed with everything in it.
using TempFolder = platform::testing::ScratchFolder;

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void WriteFile(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every path below `root`, relative to it, folders included.
inline std::set<std::string> Tree(const std::filesystem::path& root) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        names.insert(std::filesystem::relative(e.path(), root).generic_string());
    }
    return names;
}

} // namespace updatetest
