#pragma once
// The restart program: after the client's main update downloaded a new copy of the client's own program
// file, the client writes a hand-off file and ends; this program waits for it to end, puts the new
// program file in place (only when nobody but its owner can write it and it still has the digest the
// update checked) and starts the client again.

#include <span>
#include <string>
#include <string_view>

namespace renovex {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitParameters = 2;

// Where the program's few messages go.
class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    virtual void Show(std::string_view text) = 0;
};

struct Options {
    // How long to wait for the old client to end before giving up.
    int waitMilliseconds = 60000;
};

// Runs the restart on the arguments after the program name: the hand-off file's path, which the client
// passes unquoted, so a path holding blanks arrives as several arguments and is joined again.
int Run(std::span<const std::string> args, IMessageSink& messages, const Options& options = {});

} // namespace renovex
