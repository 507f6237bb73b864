/*
 * Sets the access rights on one path and then on what lies below it. Run checks the argument count
 * and that the path exists, changes the named path itself, and starts WalkTree only once that has
 * succeeded. WalkTree calls itself for each subfolder and drops the results, so the exit code
 * depends on the first path alone.
 */
#include "tools/taroque/Taroque.h"

#include "app/Settings.h"
#include "app/SystemChecks.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace taroque {
namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

} // namespace

void WalkTree(const std::string& folder) {
    std::string prefix = folder;
    // Names are appended straight to the prefix, so it has to end in a separator: "a/b" becomes
    // "a/b/" and its entry "c" is "a/b/c".
    if (prefix.empty() || !IsSeparator(prefix.back())) {
        prefix.push_back('/');
    }
    for (const std::string& name : platform::ListFolder(prefix)) {
        const std::string entry = prefix + name;
        std::error_code error;
        const std::filesystem::file_status status =
            std::filesystem::symlink_status(platform::NativePath(entry), error);
        if (error || std::filesystem::is_symlink(status)) {
            continue;
        }
        int ignored = 0;
        app::My_SetFolderSecurity(entry, &ignored);
        if (std::filesystem::is_directory(status)) {
            WalkTree(entry);
        }
    }
}

int Run(std::span<const std::string> args, IMessageSink& messages) {
    if (args.size() != 1) {
        messages.Show("Parameter count invalid!");
        return kExitParameters;
    }
    const std::string& path = args.front();
    std::string errorText;
    if (!app::FileExists(platform::Utf8ToWide(path))) {
        errorText = "Path is not exist!";
    } else {
        int error = 0;
        if (app::My_SetFolderSecurity(path, &error)) {
            WalkTree(path);
            return kExitOk;
        }
        std::array<char, 96> text{};
        std::snprintf(text.data(), text.size(), "My_SetFolderSecurity() Failed! ErrorCode = %d", error);
        errorText = text.data();
    }
    messages.Show("Set file right failed!\n" + errorText);
    return kExitFailed;
}

} // namespace taroque
