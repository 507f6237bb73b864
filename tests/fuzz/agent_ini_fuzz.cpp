// Reads arbitrary bytes as the agent key file. Checks the reader's promises: a file it accepts yields
// ASCII key texts of the fixed lengths and positive challenge numbers, and a refusal always names its reason.

#include "app/AgentKeys.h"
#include "platform/Text.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using fuzzing::Expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = (fuzzing::Scratch() / "agent.ini").string();
    fuzzing::WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
    const app::AgentKeysResult result = app::ReadAgentKeys(platform::Utf8ToWide(path));
    if (!result.Ok()) {
        Expect(!result.message.empty(), "a refused key file says why");
        return 0;
    }
    const app::AgentKeys& keys = result.keys;
    Expect(keys.header.size() == 24 && keys.seed.size() == 26 && keys.piece1.size() == 24 &&
               keys.piece2.size() == 8 && keys.piece3.size() == 16,
           "accepted keys have their fixed lengths");
    for (const auto& text : {keys.header, keys.seed, keys.piece1, keys.piece2, keys.piece3}) {
        for (char c : text) {
            Expect(c != '\0' && static_cast<unsigned char>(c) < 0x80, "accepted keys are ASCII without NUL");
        }
    }
    for (const auto* numbers : {&keys.t0, &keys.t1, &keys.t2}) {
        for (std::uint32_t n : *numbers) {
            Expect(n != 0, "accepted challenge numbers are positive");
        }
    }
    Expect(keys.t3[0] != 0 && keys.t3[1] != 0, "accepted challenge numbers are positive");
    return 0;
}
