#pragma once
// Questions asked on the terminal: whether standard input or output is one, and reading a secret line from it
// with the echo switched off, so that a password never shows on the screen.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

bool StandardInputIsTerminal();
// Whether standard output is a terminal: progress can then be redrawn in place instead of a line each.
bool StandardOutputIsTerminal();

// Reads one line from standard input, without its line end; nullopt at the end of the input. On a terminal
// `prompt` goes to standard error first and the typed characters are not echoed (the echo is back when
// this returns); elsewhere the line is read as it comes.
std::optional<std::string> ReadSecretLine(std::string_view prompt);

} // namespace platform
