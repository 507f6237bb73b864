#pragma once
// A throw-away installation folder for one test: ModulePath points at it while the object lives.

#include "app/Settings.h"
#include "tests/platform/ScratchFolder.h"
#include "xml/XmlDoc.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace testing_support {

class Installation {
public:
    // Holds the demo's agent key file from the start, as every installation needs one.
    Installation() : scope_(folder_.Path().string()) {
        std::filesystem::copy_file(std::filesystem::path(VESTIBAR_SOURCE_DIR) / "demo" / "agent.ini",
                                   Root() / "agent.ini");
    }

    const std::filesystem::path& Root() const { return folder_.Path(); }
    std::string Folder() const { return Root().string() + "/"; }

    void Write(const std::string& relative, std::string_view text) const {
        const std::filesystem::path path = Root() / relative;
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
    void Remove(const std::string& relative) const { std::filesystem::remove(Root() / relative); }

private:
    platform::testing::ScratchFolder folder_;
    // Declared after the folder: ModulePath points at it only while it exists.
    app::ScopedModuleFolder scope_;
};

} // namespace testing_support
