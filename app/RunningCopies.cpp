#include "app/RunningCopies.h"

#include "app/Settings.h"
#include "platform/FileSystem.h"

namespace app {

CRunningCopies::CRunningCopies(std::string_view identityPath) : counter_(identityPath) {}

CRunningCopies::~CRunningCopies() {
    // Without a shared counter no copy can tell whether it is the last one, and removing the file
    // under a copy that still runs is worse than leaving it behind.
    counter_.Leave([] { platform::RemoveFile(ModulePathNarrow("version.ini")); });
}

} // namespace app
