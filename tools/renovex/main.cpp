// renovex HANDOFF-FILE: waits for the client named in the hand-off file to end, puts its new program file
// in place and starts it again.

#include "tools/renovex/Renovex.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

class StderrMessages final : public renovex::IMessageSink {
public:
    void Show(std::string_view text) override {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    }
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    StderrMessages messages;
    return renovex::Run(args, messages);
}
