// vestibar-sim: the simulated agent server for development, tests and the demo. It reads the keys (and,
// unless --port is given, the port) of an installation folder and answers clients on 127.0.0.1 until it
// is interrupted.

#include "app/AgentKeys.h"
#include "app/Settings.h"
#include "net/KeySetup.h"
#include "platform/Text.h"
#include "tools/sim/AgentSimulator.h"
#include "tools/sim/ServerLayouts.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> g_stop{false};

extern "C" void OnStopSignal(int) {
    g_stop.store(true);
}

// "CMD=REST": the command code and the rest; false with a message when the code is not one.
bool SplitCodeValue(const std::string& text, std::uint32_t& code, std::string& rest, std::string& error) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        error = "\"" + text + "\" is not of the form CMD=VALUE";
        return false;
    }
    auto parsed = sim::ParseCommandCode(text.substr(0, equals));
    if (!parsed) {
        error = "\"" + text.substr(0, equals) + "\" is not a command code";
        return false;
    }
    code = *parsed;
    rest = text.substr(equals + 1);
    return true;
}

bool ParseInt(const std::string& text, std::int64_t& value) {
    try {
        std::size_t used = 0;
        value = std::stoll(text, &used, 0);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    CLI::App cli{"Simulated agent server on 127.0.0.1 for Vestibar clients."};
    std::string dir;
    int port = -1;
    std::vector<std::string> users, agentServers, updateServers, refusals, errorMessages, delays, drops,
        silents;
    std::string code, updateAddress;
    std::size_t split = 0;
    int splitInterval = 2;
    bool coalesce = false;
    int replyDelay = 0;
    int keepAlive = 0;
    std::uint32_t keepAliveChannel = 7;
    bool quiet = false;

    cli.add_option("--dir", dir, "installation folder: agent.ini (keys) and system.ini (port)")->required();
    cli.add_option("--port", port, "port on 127.0.0.1 (0 picks a free one; default: system.ini's port)");
    cli.add_option("--user", users,
                   "NAME:PASSWORD[:CLIENTID[:LOBBYFLAGS]], repeatable (default: demo users)");
    cli.add_option("--code", code, "every verification picture shows this code");
    cli.add_option("--update-address", updateAddress, "update address of the logon reply");
    cli.add_option("--agent-server", agentServers, "HOST:PORT listed in the logon reply, repeatable");
    cli.add_option("--update-server", updateServers, "update server of the update-server reply, repeatable");
    cli.add_option("--refuse", refusals, "CMD=CODE: the reply to CMD carries CODE, repeatable");
    cli.add_option("--error-msg", errorMessages, "CMD=CODE:TEXT: CMD_SV_ERROR_MSG instead of the reply");
    cli.add_option("--delay", delays, "CMD=MS: the reply to CMD waits MS milliseconds");
    cli.add_option("--drop", drops, "CMD: close the connection when CMD arrives");
    cli.add_option("--silent", silents, "CMD: never answer CMD");
    cli.add_option("--split", split, "cut every write into pieces of this many bytes");
    cli.add_option("--split-interval", splitInterval, "milliseconds between pieces");
    cli.add_flag("--coalesce", coalesce, "replies due together leave in one write");
    cli.add_option("--reply-delay", replyDelay, "milliseconds every write is held, key exchange included");
    cli.add_option("--keepalive", keepAlive, "milliseconds between keep-alives on secured connections");
    cli.add_option("--keepalive-channel", keepAliveChannel, "channel field of the keep-alives");
    cli.add_flag("--quiet", quiet, "no line per command");
    CLI11_PARSE(cli, argc, argv);

    auto fail = [](const std::string& message) {
        std::cerr << "vestibar-sim: " << message << "\n";
        return 2;
    };

    app::ScopedModuleFolder folder(dir);
    const app::AgentKeysResult keyFile = app::ReadInstalledAgentKeys();
    if (!keyFile.Ok()) {
        return fail(keyFile.message);
    }
    if (port < 0) {
        port = app::SystemIni::AgentPort();
    }
    if (port < 0 || port > 65535) {
        return fail("no port: give --port or set [agent server] port in system.ini");
    }

    sim::SimConfig config;
    config.users = users.empty() ? sim::DefaultUsers() : std::vector<sim::SimUser>{};
    for (const std::string& text : users) {
        std::vector<std::string> parts;
        std::size_t from = 0;
        for (std::size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1) {
            parts.push_back(text.substr(from, colon - from));
        }
        parts.push_back(text.substr(from));
        std::int64_t clientId = 1000 + static_cast<std::int64_t>(config.users.size()) + 1;
        std::int64_t flags = 3;
        if (parts.size() < 2 || parts.size() > 4 || (parts.size() > 2 && !ParseInt(parts[2], clientId)) ||
            (parts.size() > 3 && !ParseInt(parts[3], flags))) {
            return fail("--user \"" + text + "\" is not NAME:PASSWORD[:CLIENTID[:LOBBYFLAGS]]");
        }
        config.users.push_back({parts[0], parts[1], static_cast<std::int32_t>(clientId), 1,
                                static_cast<std::int32_t>(flags), ""});
    }
    if (!code.empty()) {
        config.fixedCode = code;
    }
    if (!updateAddress.empty()) {
        config.updateAddress = updateAddress;
    }
    if (!updateServers.empty()) {
        config.updateServers = updateServers;
    }
    if (!agentServers.empty()) {
        config.agentServers.clear();
        for (const std::string& text : agentServers) {
            const auto colon = text.rfind(':');
            std::int64_t serverPort = 0;
            if (colon == std::string::npos || !ParseInt(text.substr(colon + 1), serverPort) ||
                serverPort < 0 || serverPort > 65535) {
                return fail("--agent-server \"" + text + "\" is not HOST:PORT");
            }
            config.agentServers.push_back({text.substr(0, colon), static_cast<std::uint16_t>(serverPort)});
        }
    }
    std::string error;
    for (const std::string& text : refusals) {
        std::uint32_t cmd = 0;
        std::string rest;
        std::int64_t value = 0;
        if (!SplitCodeValue(text, cmd, rest, error) || !ParseInt(rest, value)) {
            return fail(error.empty() ? "--refuse \"" + text + "\" is not CMD=CODE" : error);
        }
        config.refusals[cmd] = static_cast<std::int32_t>(value);
    }
    for (const std::string& text : errorMessages) {
        std::uint32_t cmd = 0;
        std::string rest;
        std::int64_t value = 0;
        std::size_t colon = std::string::npos;
        if (!SplitCodeValue(text, cmd, rest, error) || (colon = rest.find(':')) == std::string::npos ||
            !ParseInt(rest.substr(0, colon), value)) {
            return fail(error.empty() ? "--error-msg \"" + text + "\" is not CMD=CODE:TEXT" : error);
        }
        config.errorMessages[cmd] = {static_cast<std::int32_t>(value), rest.substr(colon + 1)};
    }
    for (const std::string& text : delays) {
        std::uint32_t cmd = 0;
        std::string rest;
        std::int64_t value = 0;
        if (!SplitCodeValue(text, cmd, rest, error) || !ParseInt(rest, value) || value < 0) {
            return fail(error.empty() ? "--delay \"" + text + "\" is not CMD=MS" : error);
        }
        config.delaysMs[cmd] = static_cast<int>(value);
    }
    for (auto [list, target] : {std::pair{&drops, &config.dropOn}, std::pair{&silents, &config.silentOn}}) {
        for (const std::string& text : *list) {
            auto cmd = sim::ParseCommandCode(text);
            if (!cmd) {
                return fail("\"" + text + "\" is not a command code");
            }
            target->insert(*cmd);
        }
    }
    config.splitBytes = split;
    config.splitIntervalMs = splitInterval;
    config.coalesce = coalesce;
    config.replyDelayMs = std::max(0, replyDelay);
    config.keepAliveMs = keepAlive;
    config.keepAliveChannel = keepAliveChannel;

    std::shared_ptr<sim::CSimKeys> keys = sim::MakeSimKeys(net::ToKeyMaterial(keyFile.keys), error);
    if (!keys) {
        return fail(error);
    }
    sim::CAgentSimulator simulator(std::move(config), std::move(keys));
    std::mutex outputLock;
    if (!quiet) {
        simulator.SetLog([&](const std::string& line) {
            std::lock_guard guard(outputLock);
            std::cout << line << std::endl;
        });
    }
    if (!simulator.Start(static_cast<std::uint16_t>(port), error)) {
        return fail(error);
    }
    {
        std::lock_guard guard(outputLock);
        std::cout << "vestibar-sim: agent server on 127.0.0.1:" << simulator.Port() << std::endl;
    }
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    while (!g_stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    simulator.Stop();
    std::cout << "vestibar-sim: stopped" << std::endl;
    return 0;
}
