#pragma once
// What the simulated agent server knows and how it misbehaves on request: its users, the values it hands
// out at logon, its lobby, and the switches for refusals, error messages, delays, dropped connections,
// split or coalesced packets and keep-alives.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

struct SimUser {
    std::string name;
    std::string password;
    std::int32_t clientId = 0;
    std::int32_t systemId = 1;
    std::int32_t lobbyFlags = 3; // bit 0 "lclobby", bit 1 "p2plobby"
    std::string certificate;     // empty: one is made up per logon
};

struct SimServerAddress {
    std::string host;
    std::uint16_t port = 0; // 0: the simulator's own port
};

struct SimErrorMessage {
    std::int32_t code = 0;
    std::string text;
};

struct SimDealer {
    std::int32_t id = 0;
    std::string name; // UTF-8
};

struct SimConfig {
    std::vector<SimUser> users;
    // Every picture shows this code instead of four random digits.
    std::optional<std::string> fixedCode;
    std::string updateAddress = "http://127.0.0.1:47002/";
    // The agent servers listed in the logon reply; empty gives an empty list.
    std::vector<SimServerAddress> agentServers{{"127.0.0.1", 0}};
    std::vector<std::string> updateServers{"http://127.0.0.1:47002/"};

    // Logon refusals: the reply carries result 1 and one of these codes as its value.
    std::int32_t unknownUserCode = 120101;
    std::int32_t wrongPasswordCode = 120102;
    std::int32_t wrongCodeCode = 120103;

    // Request code -> status (or logon error code) put into the reply instead of success.
    std::map<std::uint32_t, std::int32_t> refusals;
    // Request code -> CMD_SV_ERROR_MSG sent instead of the reply.
    std::map<std::uint32_t, SimErrorMessage> errorMessages;
    // Request code -> milliseconds before the reply leaves.
    std::map<std::uint32_t, int> delaysMs;
    // Request codes on which the server closes the connection instead of answering.
    std::set<std::uint32_t> dropOn;
    // Request codes the server reads but never answers.
    std::set<std::uint32_t> silentOn;

    // Every write is cut into pieces of this many bytes, one piece per splitIntervalMs (0: whole).
    std::size_t splitBytes = 0;
    int splitIntervalMs = 2;
    // All replies to one request (and everything else due at the same moment) leave in one write.
    bool coalesce = false;
    // Every write to a client leaves this many milliseconds after it was made, in order (0: at once);
    // unlike delaysMs it holds the key-exchange steps too, as a network's transit time would.
    int replyDelayMs = 0;

    // A SYS_SYN every keepAliveMs on a secured connection (0: only when asked); its channel field.
    int keepAliveMs = 0;
    std::uint32_t keepAliveChannel = 7;

    // Lobby: dealers per game, queue entries per table, road results per table.
    std::map<std::int32_t, std::vector<SimDealer>> dealers{
        {10001, {{1, "Dealer Alice"}, {2, "Dealer Bo"}}},
        {60001, {{7, "Dealer Chen"}}},
    };
    int queueEntriesPerTable = 7;
    int queueEntriesPerReply = 3;
    int roadResults = 12;
    int roadResultsPerReply = 8;
    std::int64_t amount = 1000000;
    std::int64_t amount2 = 2500;
};

// The default user table of the demo installation and of `vestibar-sim` without --user.
std::vector<SimUser> DefaultUsers();

} // namespace sim
