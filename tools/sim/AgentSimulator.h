#pragma once
// The simulated agent server: listens on 127.0.0.1, runs the framing and key exchange with every client
// that connects and answers its requests as the configuration says. It runs on a thread of its own with
// a Qt event loop, so tests and the `vestibar-sim` program drive it the same way.

#include "tools/sim/SimConfig.h"
#include "tools/sim/SimKeys.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class CAgentSimulator {
public:
    // One command as the server decoded it.
    struct Received {
        int connection = 0; // 1 for the first connection accepted, 2 for the next ...
        std::uint32_t code = 0;
        std::uint32_t cmdId = 0;
        std::uint32_t channel = 0;
        std::uint32_t dataLen = 0;
        std::vector<std::uint8_t> command; // 20 + nDataLen bytes
    };
    struct Stats {
        int connections = 0;
        int secured = 0;     // connections whose key exchange completed
        int packetsSent = 0; // packets framed towards clients
        int writes = 0;      // writes handed to the sockets
        int invalidData = 0; // times a client's bytes did not decode
    };
    using LogFunction = std::function<void(const std::string&)>;

    CAgentSimulator(SimConfig config, std::shared_ptr<const CSimKeys> keys);
    ~CAgentSimulator();
    CAgentSimulator(const CAgentSimulator&) = delete;
    CAgentSimulator& operator=(const CAgentSimulator&) = delete;

    // One line per connection, command and reply, on the server's thread; set before Start.
    void SetLog(LogFunction log);
    // Listens on 127.0.0.1:port (0 picks a free port). False with the reason in `error`.
    bool Start(std::uint16_t port, std::string& error);
    // Closes every connection and the listener; waits for the server's thread.
    void Stop();
    std::uint16_t Port() const;

    // A SYS_SYN to every secured connection now.
    void SendKeepAlive();
    // Closes every open connection from the server's side.
    void DropConnections();

    std::vector<Received> ReceivedCommands() const;
    Stats GetStats() const;
    // Waits until `done` holds for the commands received so far, at most `limit`; the result of `done`.
    bool WaitFor(const std::function<bool(const std::vector<Received>&, const Stats&)>& done,
                 std::chrono::milliseconds limit) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace sim
