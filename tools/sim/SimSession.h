#pragma once
// The agent server's answers on one connection, without the network: what to send (and when) for every
// command the client sends, given the simulator's configuration. The connection layer carries them out.

#include "tools/sim/ServerLayouts.h"
#include "tools/sim/SimConfig.h"

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct SimAction {
    enum class Kind { Send, Close };
    Kind kind = Kind::Send;
    Command command; // for Send: the whole command, nDataLen set
    int delayMs = 0;
};

class CSimSession {
public:
    // ownPort stands for the agent-server entries of the logon reply that name no port.
    CSimSession(const SimConfig& config, std::uint16_t ownPort, std::uint32_t seed);

    // The replies to one received command (as decoded: it may carry zero fill past 20 + nDataLen).
    std::vector<SimAction> OnCommand(std::span<const std::uint8_t> command);
    // A keep-alive in the server's direction.
    Command KeepAlive();

    // The code of the last picture handed out and not yet used by a logon.
    const std::optional<std::string>& PendingCode() const { return m_code; }
    const std::optional<std::string>& LoggedOnUser() const { return m_user; }

private:
    std::vector<SimAction> Answer(std::uint32_t code, std::uint32_t cmdId,
                                  std::span<const std::uint8_t> command);
    Command Picture(std::uint32_t cmdId);
    Command Logon(std::uint32_t cmdId, std::span<const std::uint8_t> command);
    std::vector<Command> QueueList(std::uint32_t cmdId, std::span<const std::uint8_t> command);
    Command Road(std::uint32_t cmdId, std::span<const std::uint8_t> command);
    Command DealerList(std::uint32_t cmdId, std::span<const std::uint8_t> command);
    Command Amount(std::int32_t status);
    Command ErrorMessage(std::uint32_t cmdId, std::int32_t code, const std::string& text) const;
    std::optional<std::int32_t> Refusal(std::uint32_t code) const;
    const SimDealer* FindDealer(std::int32_t gameId, std::int32_t dealerId) const;

    const SimConfig& m_config;
    const std::uint16_t m_ownPort;
    std::mt19937 m_random;
    std::optional<std::string> m_code;
    std::optional<std::string> m_user;
    std::int32_t m_clientId = 0;
};

} // namespace sim
