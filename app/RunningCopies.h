#pragma once
// Counts the running copies of the program; the last copy to end removes the downloaded version file. A
// copy that dies without its destructor is no longer counted.

#include "platform/ProcessCounter.h"

#include <string_view>

namespace app {

class CRunningCopies {
public:
    // Adds this copy to the counter shared by every process of the program file `identityPath` (the
    // running program when empty; tests name a file of their own).
    explicit CRunningCopies(std::string_view identityPath = {});
    // Takes this copy off; when no other copy runs, deletes ModulePath("version.ini").
    ~CRunningCopies();
    CRunningCopies(const CRunningCopies&) = delete;
    CRunningCopies& operator=(const CRunningCopies&) = delete;

private:
    platform::ProcessCounter counter_;
};

} // namespace app
