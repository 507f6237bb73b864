/*
 * Creates a uniquely named folder under the system's temp directory, passes its path to an
 * app::ScopedModuleFolder and deletes the whole tree again in the destructor. Tests fill it
 * through paths relative to the root, with missing parent folders created on the way.
 */
#pragma once
// A throw-away installation folder for one test: ModulePath points at it while the object lives.

#include "app/Settings.h"
#include "xml/XmlDoc.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace testing_support {

class Installation {
public:
    Installation() : root_(MakeRoot()), scope_(root_.string()) {}
    // The error_code overload keeps a filesystem error from throwing out of the destructor. This
    // body runs before scope_ is destroyed, so the folder goes first and the scope ends after it.
    ~Installation() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // A copy would delete the same folder a second time, under the feet of the other object.
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::string Folder() const { return root_.string() + "/"; }

    void Write(const std::string& relative, std::string_view text) const {
        const std::filesystem::path path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // A description file as the client stores it: scrambled.
    void WriteScrambled(const std::string& relative, std::string_view text) const {
        std::string bytes(text);
        xml::ScrambleInPlace(bytes);
        Write(relative, bytes);
    }
    void Remove(const std::string& relative) const { std::filesystem::remove(root_ / relative); }

private:
    static std::filesystem::path MakeRoot() {
        std::random_device random;
        const std::filesystem::path root =
            std::filesystem::temp_directory_path() /
            ("vestibar-run-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(root);
        return root;
    }

    // Must stay declared before scope_, which is initialised from it.
    std::filesystem::path root_;
    app::ScopedModuleFolder scope_;
};

} // namespace testing_support
