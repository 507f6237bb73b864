#pragma once
// Counts the running copies of the program; the last copy to end removes the downloaded version file.

#include "platform/ProcessCounter.h"

namespace app {

class CRunningCopies {
public:
    // Adds this copy to the process-shared counter.
    CRunningCopies();
    // Takes this copy off; when the count reaches 0, deletes ModulePath("version.ini").
    ~CRunningCopies();
    CRunningCopies(const CRunningCopies&) = delete;
    CRunningCopies& operator=(const CRunningCopies&) = delete;

private:
    platform::ProcessCounter counter_;
};

} // namespace app
