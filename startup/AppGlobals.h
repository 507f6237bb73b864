#pragma once
// The process-wide objects of `start`, in their order of construction. main owns the one instance;
// it outlives the run and is destroyed in reverse order after it.

#include "app/AgentKeys.h"
#include "dialog/ClientObjects.h"
#include "startup/RunParts.h"

#include <memory>
#include <optional>

namespace startup {

struct AppGlobals : dialog::CClientObjects {
    // The live update and the agent socket; empty until those parts are plugged in.
    std::unique_ptr<ILoggerUser> updater;
    std::unique_ptr<IAgentSocket> agentSocket;
    // agent.ini as read when the agent socket was made, for the run's check of it; empty when no one
    // has read it, and the run reads it itself.
    std::optional<app::AgentKeysResult> agentKeys;
};

} // namespace startup
