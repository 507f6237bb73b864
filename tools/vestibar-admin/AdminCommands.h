#pragma once
// The work behind the sub-commands of vestibar-admin, kept apart from the command line so that it can
// be tested directly: scrambling description files and checking an installation folder.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace admin {

// Reads `in`, scrambles or unscrambles it and writes `out`; false with a message on `err` when a file
// cannot be read or written, or is the wrong way round (plain XML to unscramble, a scrambled file to
// scramble), in which case nothing is written. "-" is standard input for `in` and standard output for
// `out`.
bool ScrambleFile(std::string_view in, std::string_view out, std::ostream& err);
bool UnscrambleFile(std::string_view in, std::string_view out, std::ostream& err);

// Runs the start-up checks of `start` on the installation in `folder` and prints one finding per
// check, then whether the installation would start. True only when it would.
bool CheckInstall(std::string_view folder, std::ostream& out);

// Where the update's account goes: every event on `out`, a line each (or a JSON object each with `json`),
// flushed as it happens; failures on `err` instead.
struct UpdateOutput {
    std::ostream& out;
    std::ostream& err;
    bool json = false;
};

// Runs the main update (or, with `subLobby`, the update of that sub-lobby) of the installation in
// `folder` from `servers`, printing every notification, the progress of each download and the last
// error. Program files are accepted when signed by a key the build trusts or by one of `extraKeys`
// (hexadecimal public keys). True when the update ended without error.
bool RunUpdate(std::string_view folder, std::optional<int> subLobby, const std::vector<std::string>& servers,
               const std::vector<std::string>& extraKeys, const UpdateOutput& output);

// Writes a new signing key pair: `name`.key (the private key's seed followed by its public key, in
// hexadecimal, readable by the owner only) and `name`.pub (the public key, the form the build setting of
// trusted keys takes), and prints the public key. An existing `name`.key is only replaced when `replace` is
// set, since a lost signing key cannot be made again.
bool WriteKeyPair(std::string_view name, bool replace, std::ostream& out, std::ostream& err);

// Writes FILE.sig, the signature by the private key in `keyFile`, next to each file.
bool SignFiles(std::string_view keyFile, const std::vector<std::string>& files, std::ostream& err);

} // namespace admin
