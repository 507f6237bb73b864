#pragma once
// A fresh folder under the build tree for one test, removed again when the test ends.

#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <string_view>

namespace platform::testing {

class ScratchFolder {
public:
    ScratchFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = std::to_string(std::random_device{}());
        if (info != nullptr) {
            leaf = std::string(info->test_suite_name()) + "." + info->name() + "." + leaf;
            for (char& c : leaf) {
                if (c == '/') {
                    c = '_';
                }
            }
        }
        path_ = std::filesystem::path(VESTIBAR_TEST_BIN_DIR) / "scratch" / leaf;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // A path inside the folder, as text.
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

} // namespace platform::testing
