// vestibar-admin: the operators' tool for preparing and checking client installations.

#include "tools/vestibar-admin/AdminCommands.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    CLI::App cli{"Prepares and checks installations of the Vestibar client."};
    cli.require_subcommand(1);

    std::string in;
    std::string out;
    CLI::App* scramble =
        cli.add_subcommand("scramble", "Scramble a plain description file for installation.");
    scramble->add_option("IN", in, "plain file")->required();
    scramble->add_option("OUT", out, "scrambled file to write")->required();
    CLI::App* unscramble =
        cli.add_subcommand("unscramble", "Turn an installed description file back into plain text.");
    unscramble->add_option("IN", in, "scrambled file")->required();
    unscramble->add_option("OUT", out, "plain file to write")->required();

    std::string folder;
    CLI::App* check =
        cli.add_subcommand("check-install", "Run the start-up checks of the client on an installation.");
    check->add_option("DIR", folder, "installation folder")->required();

    CLI11_PARSE(cli, argc, argv);

    if (scramble->parsed() || unscramble->parsed()) {
        return admin::ScrambleFile(in, out, std::cerr) ? 0 : 1;
    }
    if (check->parsed()) {
        return admin::CheckInstall(folder, std::cout) ? 0 : 1;
    }
    return 2;
}
