#include "app/RunningCopies.h"

#include "app/Settings.h"
#include "platform/FileSystem.h"

namespace app {

CRunningCopies::CRunningCopies(std::string_view identityPath) : counter_(identityPath) {
    if (counter_.IsValid()) {
        counter_.Increment();
    }
}

CRunningCopies::~CRunningCopies() {
    // Without a shared counter no copy can tell whether it is the last one, and removing the file
    // under a copy that still runs is worse than leaving it behind.
    if (counter_.IsValid() && counter_.Decrement() == 0) {
        platform::RemoveFile(ModulePathNarrow("version.ini"));
    }
}

} // namespace app
