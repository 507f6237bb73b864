#pragma once
// What several fuzz targets share: a scratch folder of the fuzzing process for the files a target must
// put on disk, and a way to report a broken promise as a finding.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace fuzzing {

// A folder of this process below the temporary folder, removed when the process ends normally.
inline const std::filesystem::path& Scratch() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            const char* base = std::getenv("TMPDIR");
            path = std::filesystem::path(base != nullptr && *base != '\0' ? base : "/tmp") /
                   ("vestibar-fuzz-" + std::to_string(std::random_device{}()));
            std::filesystem::remove_all(path);
            std::filesystem::create_directories(path);
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static Folder folder;
    return folder.path;
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::abort();
    }
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    }
    std::fclose(f);
}

// A promise of the code under test did not hold: the input is a finding.
[[noreturn]] inline void Broken(const char* what) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

inline void Expect(bool holds, const char* what) {
    if (!holds) {
        Broken(what);
    }
}

} // namespace fuzzing
