#pragma once
// The process-wide agent socket as the run sequence sees it: the run hands it its trace logger, closes it
// and waits for its threads at the end; the socket itself knows nothing of the run.

#include "protocol/AgentSocket.h"
#include "startup/RunParts.h"

#include <memory>
#include <utility>

namespace start {

class CAgentSocketAdapter final : public startup::IAgentSocket {
public:
    explicit CAgentSocketAdapter(std::unique_ptr<protocol::AgentSocket> socket)
        : socket_(std::move(socket)) {}

    protocol::AgentSocket& Socket() { return *socket_; }

    void SetLogger(app::CLogger* logger) override { socket_->setTraceLog(logger); }
    void Close() override { socket_->Close(); }
    void WaitForThreads(int milliseconds) override { socket_->WaitForWorkers(milliseconds); }

private:
    std::unique_ptr<protocol::AgentSocket> socket_;
};

} // namespace start
