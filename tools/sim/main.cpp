// vestibar-sim: the simulated agent server for development, tests and the demo. It reads the keys (and,
// unless --port is given, the port) of an installation folder and answers clients on 127.0.0.1 until it
// is interrupted; beside it, on request, the operator web service and an update server.

#include "app/AgentKeys.h"
#include "app/Settings.h"
#include "cli/CommandLine.h"
#include "net/KeySetup.h"
#include "platform/Text.h"
#include "tools/sim/AgentSimulator.h"
#include "tools/sim/ServerLayouts.h"
#include "tools/sim/UpdateServer.h"
#include "tools/sim/WebService.h"
#include "update/SignedVersionFile.h"
#include "update/TreeSigning.h"

#include <QCoreApplication>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Written by the signal handler and polled by the wait loop at the end of main; everything else
// about stopping happens on the main thread.
std::atomic<bool> g_stop{false};

// Only sets the flag: a signal can arrive in the middle of any call, perhaps while print holds its
// lock, so stopping servers or writing output from here could deadlock.
extern "C" void OnStopSignal(int) {
    g_stop.store(true);
}

// "CMD=REST": the command code and the rest; false with a message when the code is not one.
bool SplitCodeValue(const std::string& text, std::uint32_t& code, std::string& rest, std::string& error) {
    // Splits at the first '=', so the rest may itself contain '='. The outputs code and rest are
    // written only on success and error only on failure; callers use an error that is still empty
    // to tell a bad value from a bad command code.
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

// The whole text must be a number: "12ab" stops after two characters and is refused. Base 0 lets
// the prefix choose the base, so "0x10" is 16 and "010" is 8. Empty text and values beyond 64 bits
// make stoll throw, which also ends in false. After a false return, value may already have been
// overwritten.
bool ParseInt(const std::string& text, std::int64_t& value) {
    try {
        std::size_t used = 0;
        value = std::stoll(text, &used, 0);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

// "TYPE=REST" of a web switch: the request type and the rest; false when the type is not a number.
bool SplitType(const std::string& text, int& type, std::string& rest) {
    const auto equals = text.find('=');
    std::int64_t value = 0;
    // The range check keeps the cast to int below lossless. Types outside webtype are accepted as
    // long as they lie in 0 to 9999.
    if (equals == std::string::npos || !ParseInt(text.substr(0, equals), value) || value < 0 ||
        value > 9999) {
        return false;
    }
    type = static_cast<int>(value);
    rest = text.substr(equals + 1);
    return true;
}

// The port of [url] url when it names 127.0.0.1 or localhost over http; -1 otherwise.
int WebPortOf(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    const QString host = parsed.host();
    if (parsed.scheme() != "http" || (host != "127.0.0.1" && host != "localhost")) {
        return -1;
    }
    return parsed.port(80);
}

} // namespace

// Runs in four stages: read the options, check them and fill the configuration, start the
// requested servers, then wait for a signal. Bad arguments and failed starts leave through fail
// with exit code 2; an interrupted run returns 0.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    CLI::App cli{"Simulated agent server on 127.0.0.1 for Vestibar clients."};
    cli::Prepare(cli, "vestibar-sim");
    std::string dir;
    // -1 stands for "not given" here and for webPort and updatePort, because 0 is a real choice
    // that asks for a free port.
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
    bool web = false;
    bool webOnly = false;
    int webPort = -1;
    std::vector<std::string> webBonuses, webCodes, webClientIds, webBonusIds, webStatuses, webOmits,
        webDelays, webHttpStatuses, webBodies;
    std::vector<int> webOverlong;
    std::string webNotice;
    std::string updateTree;
    std::string updateSignKey;
    int updatePort = -1;
    std::size_t updateRate = 0;

    cli.add_option("--dir", dir, "installation folder: agent.ini (keys) and system.ini (ports)");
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
    // The operator web service.
    cli.add_flag("--web", web, "also run the web service, on the port of system.ini's [url] url");
    cli.add_option("--web-port", webPort, "run the web service on this port (0: a free one)");
    cli.add_flag("--web-only", webOnly, "run the web service (and update server) without the agent server");
    cli.add_option("--web-bonus", webBonuses,
                   "CLIENTID=ID,ID...: bonus ids waiting for a client, repeatable (default: two per user)");
    cli.add_option("--web-notice", webNotice, "the notice text for every language");
    cli.add_option("--web-code", webCodes, "TYPE=CODE: the documents of request TYPE carry this code");
    cli.add_option("--web-clientid", webClientIds, "TYPE=TEXT: answer TYPE with this clientid");
    cli.add_option("--web-bonusid", webBonusIds, "TYPE=TEXT: answer TYPE with this bonusid/popupbonusid");
    cli.add_option("--web-status", webStatuses, "TYPE=N: answer TYPE with this status");
    cli.add_option("--web-omit", webOmits,
                   "TYPE=ATTRIBUTE: leave the attribute (or cdata) out of TYPE's answer");
    cli.add_option("--web-delay", webDelays, "TYPE=MS: wait MS milliseconds before answering TYPE");
    cli.add_option("--web-overlong", webOverlong, "TYPE: pad TYPE's document beyond 2048 bytes, repeatable");
    cli.add_option("--web-http-status", webHttpStatuses, "TYPE=N: send TYPE's answer under HTTP status N");
    cli.add_option("--web-body", webBodies, "TYPE=TEXT: answer TYPE with this body instead");
    // The update server.
    cli.add_option("--update-tree", updateTree, "also serve this update tree over HTTP")
        ->check(CLI::ExistingDirectory);
    cli.add_option("--update-sign-key", updateSignKey,
                   "sign the tree's version files with this key file (vestibar-admin keygen) before serving, "
                   "as vestibar-admin sign-tree does; the tree is changed in place");
    cli.add_option("--update-port", updatePort,
                   "port of the update server (default: that of --update-address)");
    cli.add_option("--update-rate", updateRate,
                   "bytes a second the update server sends a file at (0: no limit)");
    cli.footer("Web request TYPEs: 5 help, 14 registration, 15 finance page, 19 agreement page, 20 notice, "
               "30 bonus count, 31 offer page, 32 confirmation. Each web request is printed as a line "
               "\"web: <request target>\" unless --quiet.");
    // A value here is an exit code and ends the program before any folder is read or any port
    // opened.
    if (const std::optional<int> exitCode = cli::Parse(cli, argc, argv)) {
        return *exitCode;
    }

    // Returns the exit code so that callers can write "return fail(...)". Leaving main this way
    // still runs the destructors of whatever has been set up so far.
    auto fail = [](const std::string& message) {
        std::cerr << "vestibar-sim: " << message << "\n";
        return 2;
    };

    // Any of the three switches turns the web service on, including --web-port 0. It must be
    // settled before the port lookup below, which tests web.
    web = web || webOnly || webPort >= 0;
    // The folder supplies the keys for the agent server and the [url] url for the web port. Only
    // when --web-only removes the first need and --web-port the second can it be left out;
    // --web-only alone still requires it.
    if (dir.empty() && (!webOnly || webPort < 0)) {
        return fail("--dir is required, unless --web-only is given with --web-port");
    }
    // The key and ini reads below take no path, so the folder has to be put in place before them.
    // The optional lives in main's scope, which keeps it in force until the program ends.
    std::optional<app::ScopedModuleFolder> folder;
    if (!dir.empty()) {
        folder.emplace(dir);
    }
    app::AgentKeysResult keyFile;
    if (!webOnly) {
        keyFile = app::ReadInstalledAgentKeys();
        if (!keyFile.Ok()) {
            return fail(keyFile.message);
        }
        // Any --port from 0 up wins over system.ini. The check after this covers both sources and
        // protects the later cast to 16 bits.
        if (port < 0) {
            port = app::SystemIni::AgentPort();
        }
        if (port < 0 || port > 65535) {
            return fail("no port: give --port or set [agent server] port in system.ini");
        }
    }
    // An explicit --web-port, 0 included, skips this lookup, so the configured URL may then name
    // any host.
    if (web && webPort < 0) {
        const std::string url = platform::WideToUtf8(app::SystemIni::Url());
        webPort = WebPortOf(url);
        if (webPort < 0) {
            return fail("[url] url \"" + url + "\" is not an http address on 127.0.0.1: give --web-port");
        }
    }
    // Without this limit the cast to 16 bits at the start would wrap: 65536 would become 0 and
    // quietly pick a free port.
    if (webPort > 65535) {
        return fail("--web-port must be below 65536");
    }

    sim::SimConfig config;
    // One --user is enough to replace the demo users entirely; the two lists are never mixed.
    config.users = users.empty() ? sim::DefaultUsers() : std::vector<sim::SimUser>{};
    for (const std::string& text : users) {
        std::vector<std::string> parts;
        std::size_t from = 0;
        // Cuts at every colon and leaves the last piece for the push after the loop: "ann:pw:1005"
        // gives "ann", "pw" and "1005". A password therefore cannot contain a colon, but it may be
        // empty, as in "ann:".
        for (std::size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1) {
            parts.push_back(text.substr(from, colon - from));
        }
        parts.push_back(text.substr(from));
        // Default ids follow the position in the list: the first user gets 1001, the second 1002.
        // Users with an explicit id count too, so a third user without one gets 1003 whatever the
        // first two chose.
        std::int64_t clientId = 1000 + static_cast<std::int64_t>(config.users.size()) + 1;
        std::int64_t flags = 3;
        // The size tests come first in each pair, so parts[2] and parts[3] are read only when they
        // exist, and the defaults above stay when they don't.
        if (parts.size() < 2 || parts.size() > 4 || (parts.size() > 2 && !ParseInt(parts[2], clientId)) ||
            (parts.size() > 3 && !ParseInt(parts[3], flags))) {
            return fail("--user \"" + text + "\" is not NAME:PASSWORD[:CLIENTID[:LOBBYFLAGS]]");
        }
        config.users.push_back({parts[0], parts[1], static_cast<std::int32_t>(clientId), 1,
                                static_cast<std::int32_t>(flags), ""});
    }
    // For this option and the ones after it, an empty value means "not given" and leaves the
    // default from SimConfig in place.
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
            // The last colon separates the port, so a host that contains colons itself stays
            // whole: "::1:5000" gives "::1" and 5000.
            const auto colon = text.rfind(':');
            std::int64_t serverPort = 0;
            if (colon == std::string::npos || !ParseInt(text.substr(colon + 1), serverPort) ||
                serverPort < 0 || serverPort > 65535) {
                return fail("--agent-server \"" + text + "\" is not HOST:PORT");
            }
            config.agentServers.push_back({text.substr(0, colon), static_cast<std::uint16_t>(serverPort)});
        }
    }
    // Shared by the loops below. It stays empty while they succeed, since the first failure ends
    // main, so a non-empty text always belongs to the argument being reported. The key setup and
    // the simulator's start reuse it later.
    std::string error;
    for (const std::string& text : refusals) {
        std::uint32_t cmd = 0;
        std::string rest;
        std::int64_t value = 0;
        if (!SplitCodeValue(text, cmd, rest, error) || !ParseInt(rest, value)) {
            return fail(error.empty() ? "--refuse \"" + text + "\" is not CMD=CODE" : error);
        }
        // The command code is the key, so when a command is given twice the last value counts.
        config.refusals[cmd] = static_cast<std::int32_t>(value);
    }
    for (const std::string& text : errorMessages) {
        std::uint32_t cmd = 0;
        std::string rest;
        std::int64_t value = 0;
        std::size_t colon = std::string::npos;
        // The order matters: rest is filled by the split, colon is found in rest, and only then is
        // the number before it parsed. The first colon ends the number, so with "5:a:b" after the
        // '=' the code is 5 and the text "a:b".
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
    // Both options are plain lists of command codes that end in a set, so one loop serves them.
    // The pairs hold pointers, which is what makes the inserts reach config and not a copy.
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

    // Log lines come from serving threads as well as from main, and the lock keeps them whole. It
    // is declared before the servers, so it is destroyed after them, even on an early return. Each
    // line is flushed, so a script reading a pipe sees the port lines at once.
    std::mutex outputLock;
    auto print = [&](const std::string& line) {
        std::lock_guard guard(outputLock);
        std::cout << line << std::endl;
    };

    // The web service knows the clients the agent server hands out, so that their bonus counts answer.
    sim::WebService webService;
    // Must run while config still holds its users; it is moved into the simulator further down.
    // The demo offers go in first, so that lists from --web-bonus are set after them.
    for (const sim::SimUser& user : config.users) {
        webService.SetBonuses(user.clientId, sim::DemoBonusIds(user.clientId));
    }
    for (const std::string& text : webBonuses) {
        const auto equals = text.find('=');
        std::int64_t clientId = 0;
        if (equals == std::string::npos || !ParseInt(text.substr(0, equals), clientId)) {
            return fail("--web-bonus \"" + text + "\" is not CLIENTID=ID,ID...");
        }
        std::vector<std::string> ids;
        const std::string list = text.substr(equals + 1);
        for (std::size_t from = 0; from < list.size();) {
            // Taking the minimum turns "no more commas" into the end of the list. Without it, npos
            // + 1 would wrap to 0 and the loop would never end. For "a,b" from goes 0, 2, 4 and
            // the ids are "a" and "b". An empty list adds no ids but still makes the client known
            // to the service.
            const std::size_t comma = std::min(list.find(',', from), list.size());
            ids.push_back(list.substr(from, comma - from));
            from = comma + 1;
        }
        webService.SetBonuses(static_cast<std::int32_t>(clientId), ids);
    }
    if (!webNotice.empty()) {
        webService.SetNotice("", webNotice);
    }
    // Collects the switches by request type, because several can shape the same answer: a code and
    // a delay for type 30 end in one rule, handed over once.
    std::map<int, sim::WebMisbehaviour> rules;
    // The name serves both as the text of error messages and as the selector in the chain below. A
    // new switch needs an entry here and a branch there, and a place in numeric if it takes a
    // number; a name without a branch falls through to the body.
    const std::pair<std::vector<std::string>*, const char*> switches[] = {
        {&webCodes, "--web-code"},
        {&webClientIds, "--web-clientid"},
        {&webBonusIds, "--web-bonusid"},
        {&webStatuses, "--web-status"},
        {&webOmits, "--web-omit"},
        {&webDelays, "--web-delay"},
        {&webHttpStatuses, "--web-http-status"},
        {&webBodies, "--web-body"}};
    for (const auto& [list, name] : switches) {
        const std::string option = name;
        for (const std::string& text : *list) {
            int type = 0;
            std::string rest;
            std::int64_t number = 0;
            const bool numeric = option == "--web-code" || option == "--web-status" ||
                                 option == "--web-delay" || option == "--web-http-status";
            // Text values are kept as they are, even when empty: "31=" for --web-body sets an
            // empty body, which is different from having no body rule.
            if (!SplitType(text, type, rest) || (numeric && !ParseInt(rest, number))) {
                return fail(option + " \"" + text + "\" is not TYPE=" + (numeric ? "NUMBER" : "TEXT"));
            }
            sim::WebMisbehaviour& rule = rules[type];
            if (option == "--web-code") {
                rule.code = static_cast<int>(number);
            } else if (option == "--web-clientid") {
                rule.clientId = rest;
            } else if (option == "--web-bonusid") {
                rule.bonusId = rest;
            } else if (option == "--web-status") {
                rule.status = static_cast<int>(number);
            } else if (option == "--web-omit") {
                // Omissions add up, so 30=code and 30=status leave out both attributes. The other
                // switches overwrite, and their last value for a type counts.
                rule.omit.insert(rest);
            } else if (option == "--web-delay") {
                rule.delayMs = static_cast<int>(std::max<std::int64_t>(0, number));
            } else if (option == "--web-http-status") {
                rule.httpStatus = static_cast<int>(number);
            } else {
                rule.body = rest;
            }
        }
    }
    for (const int type : webOverlong) {
        // Indexing creates a rule with correct defaults when no other switch named this type, so
        // padding can be its only change.
        rules[type].overlong = true;
    }
    // The reference is not const so that each rule can be moved out; the map is spent afterwards.
    for (auto& [type, rule] : rules) {
        webService.Misbehave(type, std::move(rule));
    }
    if (!quiet) {
        webService.SetLog(print);
    }

    if (!updateTree.empty() && updatePort < 0) {
        // config.updateAddress is the option's value or the SimConfig default. It has to be read
        // before config is moved into the simulator.
        updatePort = WebPortOf(config.updateAddress);
        if (updatePort < 0) {
            return fail("the update address is not an http address on 127.0.0.1: give --update-port");
        }
    }
    if (!updateSignKey.empty()) {
        const std::optional<update::PrivateKey> key = update::ReadSigningKeyFile(updateSignKey);
        if (!key || updateTree.empty()) {
            return fail(
                "--update-sign-key needs --update-tree and a key file written by vestibar-admin keygen");
        }
        // Signing comes before the update server starts, so no client can fetch a tree that is
        // half signed. The time passed is one day from now. Problems are printed and the start
        // goes on.
        const update::TreeSigningResult signedTree =
            update::SignTree(updateTree, *key, update::NowSeconds() + 86400);
        for (const std::string& problem : signedTree.problems) {
            std::cerr << "vestibar-sim: " << problem << "\n";
        }
    }
    // Constructed even without a tree, so that the Stop at the end needs no condition, but started
    // only when a tree was given.
    sim::UpdateServer updateServer(updateTree);
    updateServer.SetRate(updateRate);

    // Left empty with --web-only, where no keys were read to build it from.
    std::optional<sim::CAgentSimulator> simulator;
    if (!webOnly) {
        std::shared_ptr<sim::CSimKeys> keys = sim::MakeSimKeys(net::ToKeyMaterial(keyFile.keys), error);
        if (!keys) {
            return fail(error);
        }
        // From here on config and keys are moved from, so nothing below may read them.
        simulator.emplace(std::move(config), std::move(keys));
        if (!quiet) {
            simulator->SetLog(print);
        }
        if (!simulator->Start(static_cast<std::uint16_t>(port), error)) {
            return fail(error);
        }
        // Prints the port actually in use, which differs from the requested one when that was 0.
        print("vestibar-sim: agent server on 127.0.0.1:" + std::to_string(simulator->Port()));
    }
    if (web) {
        if (!webService.Start(static_cast<std::uint16_t>(webPort))) {
            return fail("cannot listen on 127.0.0.1:" + std::to_string(webPort) + " for the web service");
        }
        print("vestibar-sim: web service on " + webService.BaseUrl());
    }
    if (!updateTree.empty()) {
        // The upper limit is tested before the cast, as for the web port. A negative value cannot
        // get here, because the lookup above has replaced it or ended the program.
        if (updatePort > 65535 || !updateServer.Start(static_cast<std::uint16_t>(updatePort))) {
            return fail("cannot listen on 127.0.0.1:" + std::to_string(updatePort) +
                        " for the update server");
        }
        print("vestibar-sim: update server on " + updateServer.BaseUrl() + "/ serving " + updateTree);
    }
    // Installed once the servers run; until then an interrupt ends the process in the default way.
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    // Polls, so a signal is noticed within about 100 milliseconds. No Qt event loop runs on this
    // thread, so nothing in the program may depend on events delivered to it.
    while (!g_stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The servers are stopped before the final line is printed, and the simulator only if it was
    // created.
    if (simulator) {
        simulator->Stop();
    }
    webService.Stop();
    updateServer.Stop();
    print("vestibar-sim: stopped");
    return 0;
}
