// taroque FOLDER: gives the local user groups full access to FOLDER and everything below it.

#include "tools/taroque/Taroque.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Started on its own, often from a terminal or a packaging script: the messages go to standard error.
class StderrMessages final : public taroque::IMessageSink {
public:
    void Show(std::string_view text) override {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    }
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    StderrMessages messages;
    return taroque::Run(args, messages);
}
