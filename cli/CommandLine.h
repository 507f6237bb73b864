#pragma once
// What every program's command line shares: "--version" with the project's version, "--help" on standard
// output, and a wrong command line ending with exit code 2 and the usage on standard error.

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace cli {

// The project's version, as the build names it ("0.1.0").
const char* Version();

// Exit code of a wrong command line, as for every other program on the system.
inline constexpr int kUsageError = 2;

// A parser named `name` (the name its help, usage and version lines show) with "--version" set, and the
// hidden "--man-page" that prints the manual page made from the same help (the build installs it).
void Prepare(CLI::App& app, const std::string& name);
// The same for a program whose own arguments are passed on as they stand (`prefix_command`): the usage
// line names them as `arguments` says ("--lobby|--setup CONTROLFILE").
void Prepare(CLI::App& app, const std::string& name, const std::string& arguments);

// The manual page (roff, section 1) of a parser and its sub-commands: name, synopsis, description, the
// arguments and options with their help texts, and the footer.
std::string ManPage(CLI::App& app);

// Parses the command line: nullopt when the program goes on, otherwise the exit code to end with after
// the help or the version was printed on standard output or the problem and the usage of the
// (sub-)command on standard error.
std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv);

} // namespace cli
