#pragma once
// The folder rights helper: opens a folder tree (or one file) to the local user groups, so that the
// client can later update its own files in place without administrator rights.

#include "platform/Acl.h"

#include <span>
#include <string>
#include <string_view>

namespace taroque {

// Where the helper's few messages go; it has no window of its own.
class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    virtual void Show(std::string_view text) = 0;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitParameters = 2;

// Runs the helper on its arguments (those after the program name) and answers the exit code. A message
// is shown only when something goes wrong; failures on entries below the folder are passed over. The
// folder itself must not be a link (ELOOP). `hooks`: where a test steps into the walk.
int Run(std::span<const std::string> args, IMessageSink& messages,
        const platform::AccessWalkHooks* hooks = nullptr);

// Gives every entry below `folder`, depth first, the same access list as the folder; symbolic links are
// neither changed nor followed, so the walk never leaves the tree, even when an entry is swapped for a
// link while it runs: every entry is opened from its folder's descriptor without following a link and
// changed on its own descriptor.
void WalkTree(const platform::AccessEntry& folder, const platform::AccessWalkHooks* hooks = nullptr);

} // namespace taroque
