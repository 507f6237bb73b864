// Feeds the lobby protocol dispatcher arbitrary commands, one after another on one business object, so
// that records, queue lists and pending road requests carry over between them. Each command sits in a
// buffer of its exact size, so any read past its end is caught. The first byte picks the set-up: known
// dealers, waiting road requests, and whether command codes are drawn from the catalogue.

#include "protocol/AgentBusiness.h"
#include "protocol/Commands.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

// Touch ends by storing its sum here. A volatile store has to be carried out, so the compiler
// can't drop the sum or the reads behind it as dead code.
volatile std::uint8_t g_sink;

// Size counts bytes, so callers with vectors of larger elements multiply by the element size. With
// size 0 the loop never runs and the pointer isn't read, which covers empty strings and vectors.
void Touch(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    g_sink = sum;
}

class CTouchingObserver final : public protocol::CAgentObserver {
public:
    void OnTimeout(int, int) override {}
    void OnConnected(int) override {}
    void OnDisconnected(int) override {}
    void OnErrorMsg(int, std::string text) override { Touch(text.data(), text.size()); }
    void OnAcceptKey() override {}
    // The cast would turn a negative size into a huge count and send Touch far past the picture,
    // so the dispatcher has to pass the real, non-negative length.
    void OnCheckPic(int, int size, const std::uint8_t* picture) override {
        Touch(picture, static_cast<std::size_t>(size));
    }
    void OnLogon(int, int, std::string a, std::string b, std::vector<protocol::LogonEntry> entries) override {
        Touch(a.data(), a.size());
        Touch(b.data(), b.size());
        // The characters are touched through each entry's own text, since reading the vector's
        // storage would cover only the string objects.
        for (const auto& e : entries) {
            Touch(e.text.data(), e.text.size());
        }
    }
    void OnQueueStatus(int, const std::vector<int>& values) override {
        Touch(values.data(), values.size() * sizeof(int));
    }
    void OnDealerList(int, int, const std::vector<protocol::DealerEntry>& dealers) override {
        Touch(dealers.data(), dealers.size() * sizeof(protocol::DealerEntry));
    }
    void OnRoad(int, int, int, int, int, std::map<int, int> road) override {
        g_sink = static_cast<std::uint8_t>(road.size());
    }
    void OnQueueList(int, int, int, int, const std::vector<protocol::QueueEntry>& entries) override {
        Touch(entries.data(), entries.size() * sizeof(protocol::QueueEntry));
    }
    void OnLoginGame(int, int, const std::uint8_t* command, int length) override {
        Touch(command, static_cast<std::size_t>(length));
    }
    void OnOutGame(int) override {}
    void OnFtpServer(std::vector<std::string> servers) override {
        for (const auto& s : servers) {
            Touch(s.data(), s.size());
        }
    }
    void OnAmount(int, std::int64_t) override {}
};

class CFuzzBusiness final : public protocol::CAgentBusiness {
public:
    // The result depends on the length alone: a 20-byte command counts as sent, a 21-byte one as
    // failed. Both outcomes get exercised, and the same input still behaves the same on every run.
    bool SendCmd(std::span<std::uint8_t> command) override {
        Touch(command.data(), command.size());
        return command.size() % 2 == 0;
    }
};

// An input byte modulo the table's length picks the entry: with 16 entries, byte 18 gives index 2,
// CMD_SV_REP_DATA_TO_HASH. Adding, removing or reordering entries changes which command a saved
// input produces.
constexpr std::uint32_t kCodes[] = {
    protocol::SYS_SYN,
    protocol::CMD_SV_ERROR_MSG,
    protocol::CMD_SV_REP_DATA_TO_HASH,
    protocol::CMD_SV_REP_CHECK_HASH,
    protocol::CMD_SV_REP_ACCEPT_KEY2,
    protocol::CMD_SV_REP_CHECK_PIC,
    protocol::CMD_REP_LOGON,
    protocol::CMD_REP_OUTGAME,
    protocol::CMD_AS_REP_QSTATUS,
    protocol::CMD_AS_REP_QLIST,
    protocol::CMD_AS_REP_AMOUNT,
    protocol::CMD_AS_REP_DEALERLIST,
    protocol::CMD_AS_REP_LGAME_ADV,
    protocol::CMD_AS_REP_FTPSVR,
    protocol::CMD_AS_REP_LOGON_LCLOBBY,
    protocol::CMD_AS_REP_CS_REQUEST_ROAD,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    CFuzzBusiness business;
    CTouchingObserver observer;
    business.setObserver(&observer);
    // Each of the low four bits is a separate switch: 1 inserts dealers, 2 queues road requests, 4
    // overwrites command codes, 8 sends further requests after every command. A value of 5 gives
    // dealers and catalogue codes.
    const std::uint8_t setup = data[0];
    if (setup & 1) {
        for (int game : {10001, 10002, 50001, 60001, 0}) {
            business.insertDealer(game, 0);
            business.insertDealer(game, 1);
        }
    }
    if (setup & 2) {
        // Game 20001 isn't among the dealers inserted above, so one request names a game without a
        // dealer even when both bits are set.
        for (int game : {60001, 10001, 50001, 10002, 20001}) {
            business.requestRoad(game, 1);
        }
    }
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    while (rest.size() >= 2) {
        // The length is little-endian and wraps to 0..2047: bytes 5 and 8 make 2053, which becomes
        // 5.
        const std::size_t wanted = (rest[0] | rest[1] << 8) % 2048;
        rest = rest.subspan(2);
        // A record that promises more than is left takes the remainder, so the last command may be
        // short or empty.
        const std::size_t length = wanted < rest.size() ? wanted : rest.size();
        std::vector<std::uint8_t> command(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
        rest = rest.subspan(length);
        // The code occupies bytes 4 to 7, so a shorter command has no room for it and goes out
        // unchanged.
        if ((setup & 4) && command.size() >= 8) {
            const std::uint32_t code = kCodes[command[4] % std::size(kCodes)];
            // Writes the code low byte first. Byte 4 has already served as the table index, so
            // overwriting it here is harmless.
            for (int i = 0; i < 4; ++i) {
                command[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(code >> (8 * i));
            }
        }
        business.OnCommand(command);
        if (setup & 8) {
            // The last argument stays within 0..3, and the empty check keeps command[0] from being
            // read when the record had no body.
            business.requestLoginGame(0, 10001, 1, command.empty() ? 0 : command[0] % 4);
            business.requestRoad(60001, 1);
        }
    }
    (void)business.getLcLobbyNameW();
    (void)business.getCertificate();
    return 0;
}
