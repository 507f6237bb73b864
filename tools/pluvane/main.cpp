// pluvane --lobby|--setup CONTROLFILE: installs and registers a Flash control file.

#include "app/TraceLog.h"
#include "cli/CommandLine.h"
#include "platform/Process.h"
#include "tools/pluvane/Pluvane.h"
#include "ui/Desktop.h"
#include "update/FlashStep.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

constexpr const char* kArguments = "--lobby|--setup CONTROLFILE";

class SystemHost final : public pluvane::IPluvaneHost {
public:
    // The helper has no window of its own: its one message is a message box when someone can see it
    // (started from the desktop or after an elevation prompt), and always a line on standard error.
    void ShowMessage(std::string_view text) override { ui::ShowNotice("pluvane", text); }
    void RunAs(std::string_view program, std::string_view parameters) override {
        update::ShellRunAsTexts(program, parameters);
    }
};

} // namespace

int main(int argc, char** argv) {
    // The program's own command line (a switch and a file, each message of a wrong one in its own words)
    // goes to the helper as it stands; only the help and the version are the parser's.
    CLI::App cli{"Installs and registers a Flash control file: --lobby unconditionally, --setup only when "
                 "the file is newer than the installed control. The file is deleted afterwards."};
    cli::Prepare(cli, "pluvane", kArguments);
    cli.footer("Exit codes: 0 installed or already current, 1 failed, 2 "
               "wrong command line, 259 handed on to a copy with administrator rights.");
    if (const std::optional<int> exitCode = cli::Parse(cli, argc, argv)) {
        return *exitCode;
    }
    app::CTraceLogger logger;
    SystemHost host;
    const pluvane::Outcome outcome = pluvane::Run(cli.remaining(), logger, host);
    if (outcome == pluvane::Outcome::InvalidParameters || outcome == pluvane::Outcome::UnknownSwitch) {
        std::fprintf(stderr, "usage: pluvane %s\n", kArguments);
    }
    if (outcome == pluvane::Outcome::Relaunched) {
        // The still-active code, as a process that ends itself while running reports it.
        platform::TerminateCurrentProcess(static_cast<std::uint32_t>(pluvane::ExitCode(outcome)));
    }
    return pluvane::ExitCode(outcome);
}
