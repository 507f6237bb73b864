// Sends arbitrary bytes as the verification picture of the agent server's picture reply: the reply
// goes through the protocol layer, and the picture it hands out is shown the way the login dialog shows
// it (at most the 3126 bytes its picture block holds, cut beyond that) in the picture control.

#include "protocol/AgentBusiness.h"
#include "protocol/Commands.h"
#include "tests/fuzz/PictureRun.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

// A 64 x 32 pixel, 8-bit bitmap file: the picture block the login dialog keeps.
constexpr std::size_t kPictureBlockBytes = 3126;
constexpr std::size_t kPictureOffset = 60;

class CShowingObserver final : public protocol::CAgentObserverBase {
public:
    void OnCheckPic(int, int size, const std::uint8_t* picture) override {
        const std::size_t kept = std::min(static_cast<std::size_t>(size), kPictureBlockBytes);
        const std::vector<std::uint8_t> block(picture, picture + kept);
        (void)fuzzing::ShowPicture(block, 3);
    }
};

class CNoSend final : public protocol::CAgentBusiness {
public:
    bool SendCmd(std::span<std::uint8_t>) override { return true; }
};

void PutI32(std::vector<std::uint8_t>& command, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        command[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> command(kPictureOffset, 0);
    command.insert(command.end(), data, data + size);
    PutI32(command, 4, protocol::CMD_SV_REP_CHECK_PIC);
    PutI32(command, 16, static_cast<std::uint32_t>(command.size() - 20));
    PutI32(command, 20, static_cast<std::uint32_t>(size)); // picture size
    PutI32(command, 24, 1);                                // value, unused by the dialog
    CNoSend business;
    CShowingObserver observer;
    business.setObserver(&observer);
    business.OnCommand(command);
    return 0;
}
