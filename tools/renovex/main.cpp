// renovex HANDOFF-FILE: waits for the client named in the hand-off file to end, puts its new program file
// in place and starts it again.

#include "cli/CommandLine.h"
#include "tools/renovex/Renovex.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

class StderrMessages final : public renovex::IMessageSink {
public:
    void Show(std::string_view text) override {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    }
};

} // namespace

int main(int argc, char** argv) {
    // The hand-off file's path arrives unquoted, possibly as several arguments, and goes to the restart
    // as it stands; only the help and the version are the parser's.
    CLI::App cli{"Waits for the client named in HANDOFF-FILE to end, puts its new program file in place and "
                 "starts it again."};
    cli::Prepare(cli, "renovex", "HANDOFF-FILE");
    cli.footer("Exit codes: 0 restarted, 1 failed, 2 wrong command line.");
    if (const std::optional<int> exitCode = cli::Parse(cli, argc, argv)) {
        return *exitCode;
    }
    StderrMessages messages;
    return renovex::Run(cli.remaining(), messages);
}
