// taroque FOLDER: gives the local user groups full access to FOLDER and everything below it.

#include "cli/CommandLine.h"
#include "tools/taroque/Taroque.h"
#include "ui/Desktop.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

// Started on its own, from a terminal, a packaging script or the desktop through an elevation prompt:
// the messages go to standard error, and into a message box when someone can see it.
class NoticeMessages final : public taroque::IMessageSink {
public:
    void Show(std::string_view text) override { ui::ShowNotice("taroque", text); }
};

} // namespace

int main(int argc, char** argv) {
    // The folder and a wrong count of arguments are the helper's own; only the help and the version are
    // the parser's. A folder named like an option is reached as ./--help.
    CLI::App cli{"Gives the local user groups full access to FOLDER and everything below it."};
    cli::Prepare(cli, "taroque", "FOLDER");
    cli.footer("Exit codes: 0 done, 1 the folder could not be changed, 2 wrong command "
               "line.");
    if (const std::optional<int> exitCode = cli::Parse(cli, argc, argv)) {
        return *exitCode;
    }
    NoticeMessages messages;
    const int exitCode = taroque::Run(cli.remaining(), messages);
    if (exitCode == taroque::kExitParameters) {
        std::fputs("usage: taroque FOLDER\n", stderr);
    }
    return exitCode;
}
