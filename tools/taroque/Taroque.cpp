#include "tools/taroque/Taroque.h"

#include "app/Settings.h"
#include "app/SystemChecks.h"
#include "platform/Acl.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <array>
#include <cstdio>
#include <optional>

namespace taroque {

void WalkTree(const platform::AccessEntry& folder, const platform::AccessWalkHooks* hooks) {
    platform::WalkAccessTree(
        folder,
        [](const platform::AccessEntry& entry) {
            int ignored = 0;
            app::My_SetFolderSecurity(entry, &ignored);
        },
        hooks);
}

int Run(std::span<const std::string> args, IMessageSink& messages, const platform::AccessWalkHooks* hooks) {
    if (args.size() != 1) {
        messages.Show("Parameter count invalid!");
        return kExitParameters;
    }
    const std::string& path = args.front();
    std::string errorText;
    if (!app::FileExists(platform::Utf8ToWide(path))) {
        errorText = "Path is not exist!";
    } else {
        // The folder is opened once, without following a link, and walked from that descriptor: a folder
        // swapped for a link on the way is never followed out of the tree.
        int error = 0;
        const std::optional<platform::AccessEntry> root = platform::AccessEntry::Open(path, &error);
        if (root && app::My_SetFolderSecurity(*root, &error)) {
            WalkTree(*root, hooks);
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
