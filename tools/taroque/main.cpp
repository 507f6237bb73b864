// taroque FOLDER: gives the local user groups full access to FOLDER and everything below it.

#include "tools/taroque/Taroque.h"
#include "ui/Desktop.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Started on its own, from a terminal, a packaging script or the desktop through an elevation prompt:
// the messages go to standard error, and into a message box when someone can see it.
class NoticeMessages final : public taroque::IMessageSink {
public:
    void Show(std::string_view text) override { ui::ShowNotice("taroque", text); }
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        // Asked for on a terminal: the answer goes there, not into a box. A folder of that name is
        // still reached as ./--help.
        std::fputs("Parameter count invalid!\nusage: taroque FOLDER\n", stderr);
        return taroque::kExitParameters;
    }
    NoticeMessages messages;
    const int exitCode = taroque::Run(args, messages);
    if (exitCode == taroque::kExitParameters) {
        std::fputs("usage: taroque FOLDER\n", stderr);
    }
    return exitCode;
}
