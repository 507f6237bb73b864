// vestibar-admin: the operators' tool for preparing and checking client installations.

#include "cli/CommandLine.h"
#include "tools/vestibar-admin/AdminCommands.h"
#include "tools/vestibar-admin/Probe.h"
#include "tools/vestibar-admin/SkinCommands.h"
#include "tools/vestibar-admin/TreeCommands.h"
#include "tools/vestibar-admin/Verify.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    CLI::App cli{"Prepares and checks installations of the Vestibar client."};
    cli::Prepare(cli, "vestibar-admin");
    cli.set_help_all_flag("--help-all", "print the help of every sub-command");
    cli.footer("Exit codes: 0 done (check-install: the installation would start), 1 failed, 2 wrong command "
               "line.");
    cli.require_subcommand(1);

    std::string in;
    std::string out;
    CLI::App* scramble =
        cli.add_subcommand("scramble", "Scramble a plain description file for installation.");
    scramble->add_option("IN", in, "plain file (- for standard input)")->required();
    scramble->add_option("OUT", out, "scrambled file to write (- for standard output)")->required();
    CLI::App* unscramble =
        cli.add_subcommand("unscramble", "Turn an installed description file back into plain text.");
    unscramble->add_option("IN", in, "scrambled file (- for standard input)")->required();
    unscramble->add_option("OUT", out, "plain file to write (- for standard output)")->required();

    std::string folder;
    CLI::App* check =
        cli.add_subcommand("check-install", "Run the start-up checks of the client on an installation.");
    check->add_option("DIR", folder, "installation folder")->required();

    admin::ProbeOptions probeOptions;
    std::string user;
    std::string code;
    CLI::App* probe = cli.add_subcommand(
        "probe", "Connect to the installation's agent server, fetch the verification picture and log on.");
    probe->add_option("DIR", probeOptions.folder, "installation folder")->required();
    probe->add_option("--user", user, "user name to log on with (without it the probe stops at the picture)");
    CLI::Option* password = probe->add_option(
        "--password", probeOptions.password,
        "password, or - for one line of standard input (asked without echo on a terminal when missing)");
    probe->add_option("--password-file", probeOptions.passwordFile, "file whose first line is the password")
        ->excludes(password);
    probe->add_option("--code", code, "verification code (read from standard input when missing)");
    probe->add_flag("--json", probeOptions.json, "one JSON object per line");

    std::optional<int> subLobby;
    std::vector<std::string> servers;
    std::vector<std::string> trust;
    CLI::App* update =
        cli.add_subcommand("update", "Run the live update of an installation without a window.");
    update->add_option("DIR", folder, "installation folder")->required();
    update->add_option("--sublobby", subLobby, "update this sub-lobby kind instead of the client");
    update->add_option("--server", servers, "update server base address (in order)")->required();
    update->add_option("--trust", trust, "also trust version files signed by this public key (hexadecimal)");
    bool updateJson = false;
    update->add_flag("--json", updateJson, "one JSON object per line");

    admin::VerifyOptions verifyOptions;
    CLI::App* verify = cli.add_subcommand(
        "verify", "Check an installation against its signed version file; with --repair fetch what differs.");
    verify->add_option("DIR", verifyOptions.folder, "installation folder")->required();
    verify->add_option("--sublobby", verifyOptions.subLobby,
                       "check this sub-lobby kind instead of the client");
    verify->add_option("--server", verifyOptions.servers, "update server base address (in order)")
        ->required();
    verify->add_option("--trust", verifyOptions.trust,
                       "also trust version files signed by this public key (hexadecimal)");
    verify->add_flag("--repair", verifyOptions.repair,
                     "fetch every file that differs, with every check of an update");
    verify->add_flag("--json", verifyOptions.json, "one JSON object per line");
    verify->footer(
        "Exit codes: 0 the installation matches, 1 it differs or cannot be checked, 2 wrong command line.");

    std::string keyName;
    CLI::App* keygen = cli.add_subcommand("keygen", "Write a new signing key pair NAME.key and NAME.pub.");
    keygen->add_option("NAME", keyName, "file name without extension")->required();
    bool replaceKey = false;
    keygen->add_flag("--force", replaceKey, "replace an existing NAME.key");

    std::string keyFile;
    std::vector<std::string> files;
    CLI::App* sign = cli.add_subcommand("sign", "Write FILE.sig for each file, signed with the private key.");
    sign->add_option("--key", keyFile, "private key file written by keygen")->required();
    sign->add_option("FILE", files, "files to sign")->required();

    std::string tree;
    int expiresDays = 30;
    CLI::App* signTree = cli.add_subcommand(
        "sign-tree",
        "Sign every version.ini of an update tree: digests, a raised serial, an expiry, its .sig.");
    signTree->add_option("TREE", tree, "update tree folder")->required();
    signTree->add_option("--key", keyFile, "private key file written by keygen")->required();
    signTree->add_option("--expires-days", expiresDays, "days until the signed version files expire (30)");
    std::vector<std::string> verifyTrust;
    CLI::App* verifyTree = cli.add_subcommand(
        "verify-tree", "Check an update tree as the client would and name every refused file.");
    verifyTree->add_option("TREE", tree, "update tree folder")->required();
    verifyTree->add_option("--trust", verifyTrust, "trust this public key (hexadecimal) as the client would");

    CLI::App* lint = cli.add_subcommand(
        "lint-skin", "Check that the description files hold every text, look and picture the client reads.");
    lint->add_option("DIR", folder, "installation folder")->required();
    std::string renderOut;
    CLI::App* render = cli.add_subcommand(
        "render", "Render the skinned controls with the installation's looks and texts as PNG files.");
    render->add_option("DIR", folder, "installation folder")->required();
    render->add_option("--out", renderOut, "folder for the PNG files")->required();

    if (argc < 2) {
        // A usage error, as for any other wrong command line, but with the list of what there is to run.
        std::cerr << cli.help() << "A sub-command is needed; SUB --help tells its options.\n";
        return cli::kUsageError;
    }
    if (const std::optional<int> exitCode = cli::Parse(cli, argc, argv)) {
        return *exitCode;
    }

    if (lint->parsed()) {
        return admin::LintSkin(folder, std::cout) ? 0 : 1;
    }
    if (render->parsed()) {
        return admin::RenderSkin(folder, renderOut, std::cout) ? 0 : 1;
    }

    if (update->parsed()) {
        return admin::RunUpdate(folder, subLobby, servers, trust, {std::cout, std::cerr, updateJson}) ? 0 : 1;
    }
    if (verify->parsed()) {
        return admin::RunVerify(verifyOptions, std::cout, std::cerr);
    }
    if (keygen->parsed()) {
        return admin::WriteKeyPair(keyName, replaceKey, std::cout, std::cerr) ? 0 : 1;
    }
    if (signTree->parsed()) {
        return admin::SignTreeCommand(tree, keyFile, expiresDays, std::cout, std::cerr) ? 0 : 1;
    }
    if (verifyTree->parsed()) {
        return admin::VerifyTreeCommand(tree, verifyTrust, std::cout) ? 0 : 1;
    }
    if (sign->parsed()) {
        return admin::SignFiles(keyFile, files, std::cerr) ? 0 : 1;
    }

    if (scramble->parsed()) {
        return admin::ScrambleFile(in, out, std::cerr) ? 0 : 1;
    }
    if (unscramble->parsed()) {
        return admin::UnscrambleFile(in, out, std::cerr) ? 0 : 1;
    }
    if (check->parsed()) {
        return admin::CheckInstall(folder, std::cout) ? 0 : 1;
    }
    if (probe->parsed()) {
        if (!user.empty()) {
            probeOptions.user = user;
        }
        if (!code.empty()) {
            probeOptions.code = code;
        }
        return admin::RunProbe(probeOptions, std::cout, std::cerr);
    }
    return 2;
}
