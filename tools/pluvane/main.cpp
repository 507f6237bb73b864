// pluvane --lobby|--setup CONTROLFILE: installs and registers a Flash control file.

#include "app/TraceLog.h"
#include "platform/Process.h"
#include "tools/pluvane/Pluvane.h"
#include "update/FlashStep.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

class SystemHost final : public pluvane::IPluvaneHost {
public:
    // The helper has no window; its one message goes to standard error.
    void ShowMessage(std::string_view text) override {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    }
    void RunAs(std::string_view program, std::string_view parameters) override {
        update::ShellRunAsTexts(program, parameters);
    }
};

} // namespace

int main(int argc, char** argv) {
    app::CTraceLogger logger;
    SystemHost host;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const pluvane::Outcome outcome = pluvane::Run(args, logger, host);
    if (outcome == pluvane::Outcome::Relaunched) {
        // The still-active code, as a process that ends itself while running reports it.
        platform::TerminateCurrentProcess(static_cast<std::uint32_t>(pluvane::ExitCode(outcome)));
    }
    return pluvane::ExitCode(outcome);
}
