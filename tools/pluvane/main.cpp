// pluvane --lobby|--setup CONTROLFILE: installs and registers a Flash control file.

#include "app/TraceLog.h"
#include "platform/Process.h"
#include "tools/pluvane/Pluvane.h"
#include "ui/Desktop.h"
#include "update/FlashStep.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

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
    app::CTraceLogger logger;
    SystemHost host;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        // Asked for on a terminal: the answer goes there, not into a box. Still a wrong parameter count.
        std::fputs("Parameter is invalid!\nusage: pluvane --lobby|--setup CONTROLFILE\n", stderr);
        return pluvane::ExitCode(pluvane::Outcome::InvalidParameters);
    }
    const pluvane::Outcome outcome = pluvane::Run(args, logger, host);
    if (outcome == pluvane::Outcome::InvalidParameters) {
        std::fputs("usage: pluvane --lobby|--setup CONTROLFILE\n", stderr);
    }
    if (outcome == pluvane::Outcome::Relaunched) {
        // The still-active code, as a process that ends itself while running reports it.
        platform::TerminateCurrentProcess(static_cast<std::uint32_t>(pluvane::ExitCode(outcome)));
    }
    return pluvane::ExitCode(outcome);
}
