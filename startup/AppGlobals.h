#pragma once
// The process-wide objects of `start`, in their order of construction. main owns the one instance;
// it outlives the run and is destroyed in reverse order after it.

#include "dialog/ClientObjects.h"
#include "startup/RunParts.h"

#include <memory>

namespace startup {

struct AppGlobals : dialog::CClientObjects {
    // The live update and the agent socket; empty until those parts are plugged in.
    std::unique_ptr<ILoggerUser> updater;
    std::unique_ptr<IAgentSocket> agentSocket;
};

} // namespace startup
