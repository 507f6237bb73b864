// sim-update-server: serves an update tree from a folder on 127.0.0.1 until its input ends.

#include "cli/CommandLine.h"
#include "tools/sim/UpdateServer.h"
#include "update/SignedVersionFile.h"
#include "update/TreeSigning.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// "PATH=NUMBER" into its two halves; false when malformed.
bool SplitRule(const std::string& rule, std::string& path, long long& number) {
    // The last '=' splits the rule, so a path may hold one itself: "a=b.txt=404" gives the path
    // "a=b.txt" and the number 404. A rule without a path is refused.
    const std::size_t equals = rule.rfind('=');
    if (equals == std::string::npos || equals == 0) {
        return false;
    }
    path = rule.substr(0, equals);
    try {
        // stoll throws when the text after '=' is empty, does not start with a number or does not
        // fit a long long; the catch turns each of these into a malformed rule.
        number = std::stoll(rule.substr(equals + 1));
    } catch (...) {
        return false;
    }
    // Negative numbers must not get through, because the byte count for --cut is cast to an
    // unsigned type, where -1 would become a huge count.
    return number >= 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App cli{"Serves the update files of a folder over HTTP on 127.0.0.1 until standard input ends."};
    cli::Prepare(cli, "sim-update-server");
    std::string folder;
    int port = 0;
    std::vector<std::string> statuses;
    std::vector<std::string> noLength;
    std::vector<std::string> zeroLength;
    std::vector<std::string> cuts;
    std::vector<std::string> delays;
    std::size_t rate = 0;
    std::string signKey;
    int replyDelay = 0;
    cli.add_option("DIR", folder, "folder with the update files")->required()->check(CLI::ExistingDirectory);
    cli.add_option("--port", port, "port to listen on (0: any free one)")->check(CLI::Range(0, 65535));
    cli.add_option("--status", statuses, "PATH=CODE: answer PATH with that status");
    cli.add_option("--no-length", noLength, "PATH: send PATH without Content-Length");
    cli.add_option("--zero-length", zeroLength, "PATH: send Content-Length 0 and no body for PATH");
    cli.add_option("--cut", cuts, "PATH=N: close the connection after N bytes of PATH");
    cli.add_option("--delay", delays, "PATH=MS: wait MS milliseconds before answering PATH");
    cli.add_option("--rate", rate, "send every file at about this many bytes a second (0: no limit)");
    cli.add_option(
        "--sign-key", signKey,
        "sign the folder's version files with this key file (vestibar-admin keygen) before serving, "
        "as vestibar-admin sign-tree does; the folder is changed in place");
    cli.add_option("--reply-delay", replyDelay, "hold every reply this many milliseconds")
        ->check(CLI::Range(0, 600000));
    if (const std::optional<int> exitCode = cli::Parse(cli, argc, argv)) {
        return *exitCode;
    }

    if (!signKey.empty()) {
        const std::optional<update::PrivateKey> key = update::ReadSigningKeyFile(signKey);
        if (!key) {
            std::cerr << "not a private key file written by vestibar-admin keygen: " << signKey << "\n";
            return 2;
        }
        for (const std::string& problem :
             update::SignTree(folder, *key, update::NowSeconds() + 86400).problems) {
            std::cerr << problem << "\n";
        }
    }
    sim::UpdateServer server(folder);
    server.SetRate(rate);
    server.SetReplyDelay(replyDelay);
    std::string path;
    long long number = 0;
    for (const std::string& rule : statuses) {
        if (!SplitRule(rule, path, number)) {
            std::cerr << "bad --status " << rule << "\n";
            return 2;
        }
        server.SetStatus(path, static_cast<int>(number));
    }
    for (const std::string& rule : cuts) {
        if (!SplitRule(rule, path, number)) {
            std::cerr << "bad --cut " << rule << "\n";
            return 2;
        }
        server.CutAfter(path, static_cast<std::size_t>(number));
    }
    for (const std::string& rule : delays) {
        if (!SplitRule(rule, path, number)) {
            std::cerr << "bad --delay " << rule << "\n";
            return 2;
        }
        server.SetDelay(path, static_cast<int>(number));
    }
    for (const std::string& p : noLength) {
        server.SetLength(p, sim::UpdateServer::Length::Missing);
    }
    for (const std::string& p : zeroLength) {
        server.SetLength(p, sim::UpdateServer::Length::Zero);
    }
    if (!server.Start(static_cast<std::uint16_t>(port))) {
        std::cerr << "cannot listen on 127.0.0.1\n";
        return 1;
    }
    std::cout << server.BaseUrl() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
