// Every request the client builds, byte for byte, against layouts written out by hand.

#include "platform/Secrets.h"
#include "protocol/Commands.h"
#include "tests/platform/OwnMemory.h"
#include "tests/protocol/TestSupport.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <string>

namespace protocoltest {
namespace {

// Stays at the four zero bytes a command carries at offsets 8..11 when its request id is 0.
const Bytes kNoRequestId = {0, 0, 0, 0};

// A queue list of two entries for (10001, 7), left unfinished so the record keeps it.
void TwoQueueEntries(Fixture& f) {
    // The dealer is inserted before the list arrives, so a record for (10001, 7) exists when the
    // command is handled.
    f.business.insertDealer(10001, 7);
    // The count at 100 is 2 and the entries start at 104, 24 bytes each: entry 0 covers 104..127,
    // entry 1 covers 128..151, which gives the size 104 + 2 * 24 = 152. The two 64-bit values of
    // entry 1, at 128 and 136, differ from those of entry 0, so a login request that picked the
    // wrong entry would show it.
    f.Dispatch(Command(protocol::CMD_AS_REP_QLIST, 152,
                       {{28, Le32(10001)},
                        {88, Le32(7)},
                        {100, Le32(2)},
                        {104, Le64(0x1111222233334444)},
                        {112, Le64(0x5555666677778888)},
                        {128, Le64(0x0102030405060708)},
                        {136, Le64(0x1112131415161718)},
                        {144, Le32(0xAABBCCDD)}}));
}

// Stores a road whose numbers 3 and 25 turn up again in the road request, at 28 and 30. Both game
// ids get the same record, so the difference between the two expected layouts comes from the game
// id alone: 10001 sends 3 and 25, 50002 sends 3 and 0.
void RoadInfo3And25(Fixture& f, int gameId) {
    f.business.insertDealer(gameId, 7);
    f.business._insertRoad(gameId, 7, {}, 3, 25, 0, 6, 1);
}

// One row of the table: an optional setup, the call under test and the whole command it must
// produce. A null setup means the request runs on a business that has seen no command and holds no
// inserted record.
struct RequestCase {
    const char* name;
    std::function<void(Fixture&)> setup;
    std::function<bool(protocol::CAgentBusiness&)> request;
    Bytes expected;   // bytes 8..11 (the request id) are taken from what was built
    // True for the requests whose id must be exactly 0; with false the id may be anything from 0
    // to 32767.
    bool fixedIdZero; // the request id must be 0 rather than random
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of RequestCase. Without it a failing case would be printed as a raw dump of the struct's bytes.
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

// The table is a function-local static, built on the first call, so it doesn't depend on the order
// in which globals are initialised.
const std::vector<RequestCase>& Cases() {
    using B = protocol::CAgentBusiness;
    // Command() leaves every byte zero that neither the header nor a piece sets, so an expected
    // layout also demands zeros in the gaps. An argument of 0 therefore needs no piece, and a
    // negative one appears as its two's complement: -2 is 0xFFFFFFFE. The cut cases overfill a
    // field to show that the text stops at its end: 60 characters of name keep 52, filling 32..83
    // right up to the password at 84, and "98765" keeps "9876" in 140..143.
    static const std::vector<RequestCase> cases = {
        {"CheckPic", nullptr, [](B& b) { return b.requestCheckPic(); }, Command(0x10040, 52), false},
        {"Logon", nullptr, [](B& b) { return b.requestLogon("player", "secret", "1234", 1, 77); },
         Command(0x1000001, 152,
                 {{28, Le32(77)},
                  {32, Text("player")},
                  {84, Text("secret")},
                  {136, Le32(1)},
                  {140, Text("1234")},
                  {144, Le32(2)}}),
         false},
        {"LogonTextsCutToTheirFields", nullptr,
         [](B& b) { return b.requestLogon(std::string(60, 'n'), std::string(52, 'p'), "98765", 0, -2); },
         Command(0x1000001, 152,
                 {{28, Le32(0xFFFFFFFE)},
                  {32, Text(std::string(52, 'n'))},
                  {84, Text(std::string(52, 'p'))},
                  {140, Text("9876")},
                  {144, Le32(2)}}),
         false},
        {"FtpServerCarriesTheStoredClientId",
         [](Fixture& f) {
             // The logon reply has to be handled first, because the request repeats the value this
             // reply carries at 32. 0x01020304 has four different bytes, so a swapped byte order
             // would fail.
             f.Dispatch(Command(protocol::CMD_REP_LOGON, 324, {{32, Le32(0x01020304)}}));
         },
         [](B& b) { return b.requestFtpServer(3); },
         Command(0x1100008, 32, {{20, Le32(3)}, {24, Le32(0x01020304)}}), true},
        {"LogonLcLobby", nullptr, [](B& b) { return b.requestLogonLcLobby(9, "hello"); },
         Command(0x1100009, 176, {{28, Text("hello")}, {156, Le32(9)}}), false},
        {"LogonLcLobbyTextCut", nullptr,
         [](B& b) { return b.requestLogonLcLobby(-1, std::string(200, 't')); },
         Command(0x1100009, 176, {{28, Text(std::string(128, 't'))}, {156, Le32(0xFFFFFFFF)}}), false},
        {"QueueStatus", nullptr, [](B& b) { return b.requestQueueStatus(); }, Command(0x1100001, 48), false},
        {"DealerList", nullptr, [](B& b) { return b.requestDealerList(10001); },
         Command(0x1100006, 36, {{20, Le32(10001)}}), false},
        {"TableList", nullptr, [](B& b) { return b.requestTableList(10001, 7); },
         Command(0x1100002, 48, {{20, Le32(10001)}, {24, Le32(7)}}), false},
        {"LoginGameTakesTheQueueEntryAtTheIndex", TwoQueueEntries,
         [](B& b) { return b.requestLoginGame(5, 10001, 7, 1); },
         Command(0x1100003, 116,
                 {{20, Le32(5)},
                  {24, Le32(10001)},
                  {28, Le64(0x0102030405060708)},
                  {36, Le64(0x1112131415161718)},
                  {100, Le32(7)},
                  {104, Le32(1)}}),
         false},
        {"LoginGameIndexPastTheList", TwoQueueEntries,
         [](B& b) { return b.requestLoginGame(5, 10001, 7, 2); },
         Command(0x1100003, 116, {{20, Le32(5)}, {24, Le32(10001)}, {100, Le32(7)}, {104, Le32(1)}}), false},
        {"LoginGameNegativeIndex", TwoQueueEntries, [](B& b) { return b.requestLoginGame(5, 10001, 7, -1); },
         Command(0x1100003, 116, {{20, Le32(5)}, {24, Le32(10001)}, {100, Le32(7)}, {104, Le32(1)}}), false},
        {"LoginGameWithoutRecord", nullptr, [](B& b) { return b.requestLoginGame(0, 20, 30, 0); },
         Command(0x1100003, 116, {{24, Le32(20)}, {100, Le32(30)}, {104, Le32(1)}}), false},
        {"RoadAsksFromTheStoredTotal", [](Fixture& f) { RoadInfo3And25(f, 10001); },
         [](B& b) { return b.requestRoad(10001, 7); },
         Command(0x110000C, 32, {{20, Le32(10001)}, {24, Le32(7)}, {28, Le16(3)}, {30, Le16(25)}}), false},
        {"RoadOfAWheelGameAsksFromTheStart", [](Fixture& f) { RoadInfo3And25(f, 50002); },
         [](B& b) { return b.requestRoad(50002, 7); },
         Command(0x110000C, 32, {{20, Le32(50002)}, {24, Le32(7)}, {28, Le16(3)}}), false},
        {"RoadWithoutRecord", nullptr, [](B& b) { return b.requestRoad(60001, 2); },
         Command(0x110000C, 32, {{20, Le32(60001)}, {24, Le32(2)}}), false},
        {"OutGame", nullptr, [](B& b) { return b.requestOutGame(); }, Command(0x1000004, 36), false},
        {"HeaderOnlyA", nullptr, [](B& b) { return b.requestHeaderOnly(protocol::HeaderOnlyRequest::A); },
         Command(0x1100005, 20), false},
        {"HeaderOnlyB", nullptr, [](B& b) { return b.requestHeaderOnly(protocol::HeaderOnlyRequest::B); },
         Command(0x110000A, 20), false},
        {"ValueText", nullptr, [](B& b) { return b.requestValueText(4, "abc"); },
         Command(0x110000B, 172, {{20, Le32(4)}, {24, Text("abc")}}), true},
        {"ValueTextCut", nullptr, [](B& b) { return b.requestValueText(4, std::string(130, 'v')); },
         Command(0x110000B, 172, {{20, Le32(4)}, {24, Text(std::string(128, 'v'))}}), true},
    };
    return cases;
}

// Each row of Cases() runs through both parameterised tests below, once with a send that succeeds
// and once with one that fails.
class RequestLayout : public ::testing::TestWithParam<RequestCase> {};

// Compares the complete command, header and length included, after copying in the one part that
// can't be known beforehand, the request id.
TEST_P(RequestLayout, BuildsExactBytes) {
    const RequestCase& c = GetParam();
    Fixture f;
    if (c.setup) {
        c.setup(f);
    }
    // Drops anything sent during the setup, so that the size check counts this request alone.
    f.business.sent.clear();
    ASSERT_TRUE(c.request(f.business));
    // Exactly one command per request. This has to be an ASSERT, since the next line indexes the
    // first element.
    ASSERT_EQ(f.business.sent.size(), 1u);
    const Bytes& built = f.business.sent[0];
    const std::uint32_t id = CmdIdOf(built);
    if (c.fixedIdZero) {
        EXPECT_EQ(id, 0u);
    } else {
        // 32767 is 0x7FFF, so the two upper id bytes at 10 and 11 must be zero. An id of 0 passes
        // as well.
        EXPECT_LE(id, 32767u);
    }
    // Works on a copy, because the parameter is const.
    Bytes expected = c.expected;
    const Bytes idBytes = Le32(id);
    // Takes the id from the built command itself, so bytes 8..11 match by construction; their
    // value is judged only by the checks above.
    std::copy(idBytes.begin(), idBytes.end(), expected.begin() + 8);
    EXPECT_EQ(built, expected);
}

TEST_P(RequestLayout, ReturnsWhatTheSendReturns) {
    const RequestCase& c = GetParam();
    Fixture f;
    if (c.setup) {
        c.setup(f);
    }
    // Set after the setup, so only the request meets the failing send. The success side is covered
    // by the ASSERT_TRUE in BuildsExactBytes.
    f.business.sendResult = false;
    EXPECT_FALSE(c.request(f.business));
}

// The case name becomes part of the test name, so it must be unique and consist of letters, digits
// and underscores; googletest rejects other names.
INSTANTIATE_TEST_SUITE_P(All, RequestLayout, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(RequestIds, AreFreshPerRequest) {
    Fixture f;
    for (int i = 0; i < 32; ++i) {
        f.business.requestCheckPic();
    }
    // The set folds equal ids together. Random ids may repeat within 32 requests, so the test asks
    // only for more than one distinct value, which a constant id could not give.
    std::set<std::uint32_t> ids;
    for (const Bytes& b : f.business.sent) {
        ids.insert(CmdIdOf(b));
    }
    EXPECT_GT(ids.size(), 1u);
}

TEST(RequestLogon, KeepsTheLoginNameEvenWhenTheSendFails) {
    Fixture f;
    // The name has to be kept although the request reports failure.
    f.business.sendResult = false;
    f.business.requestLogon("first", "pw", "1", 0, 0);
    EXPECT_EQ(f.business.getUserName(), "first");
    // 60 characters are more than the 52 the command has room for. The stored name must still be
    // the full one, so the cut may apply to the command only.
    f.business.requestLogon(std::string(60, 'x'), "pw", "1", 0, 0);
    EXPECT_EQ(f.business.getUserName(), std::string(60, 'x'));
}

// A connection that checks the request holds the password and keeps no copy of it.
class CCheckingBusiness final : public protocol::CAgentBusiness {
public:
    explicit CCheckingBusiness(std::string_view password) : password_(password) {}
    bool SendCmd(std::span<std::uint8_t> command) override {
        const std::string_view field(reinterpret_cast<const char*>(command.data()) + 84, password_.size());
        held = field == password_;
        return true;
    }
    bool held = false;

private:
    std::string_view password_;
};

TEST(RequestLogon, LeavesNoCopyOfThePasswordInMemoryOnceSent) {
    // Made at run time, so that no other copy of it exists in the program's data.
    const std::string needle =
        "pw-" + std::to_string(0x5eed0000u + static_cast<unsigned>(::getpid())) + "-x9";
    std::string password = needle;
    ASSERT_EQ(platform::testing::CountInOwnMemory(needle), 1); // the caller's copy: the search finds it
    CCheckingBusiness business(needle);
    EXPECT_TRUE(business.requestLogon("player", password, "1234", 0, 0));
    EXPECT_TRUE(business.held);
    platform::SecureClear(password);
    EXPECT_EQ(platform::testing::CountInOwnMemory(needle), 0);
}

TEST(RequestLoginGame, LogsTheRequestIdItSends) {
    Fixture f;
    // No record exists for (2, 3) here; the request is sent and logged all the same.
    f.business.requestLoginGame(1, 2, 3, 0);
    ASSERT_EQ(f.business.sent.size(), 1u);
    char line[80];
    // The id is printed in lower-case hex without leading zeros, and the expected line is made
    // from the id that was really sent. Even with eight hex digits the text needs 50 bytes, so 80
    // are enough.
    std::snprintf(line, sizeof line, "AgentBusiness requestLoginGame cmdid = 0x%x",
                  CmdIdOf(f.business.sent[0]));
    EXPECT_TRUE(f.trace.Has(line));
}

TEST(RequestTableList, EmptiesTheRecordsQueueListOrLogsAMissingRecord) {
    Fixture f;
    TwoQueueEntries(f);
    // Makes sure there is something to empty; otherwise the check after the request would prove
    // nothing.
    ASSERT_EQ(f.business.findRecord(10001, 7)->queueList.size(), 2u);
    f.business.requestTableList(10001, 7);
    EXPECT_TRUE(f.business.findRecord(10001, 7)->queueList.empty());
    // Must come before the request for the missing record, because the trace log keeps its lines
    // and would hold the message from then on.
    EXPECT_FALSE(f.trace.Has("CAgentBusiness requestTableList() error :: can not find GameID & DealerID"));

    // Dealer 8 was never inserted. The request logs the miss and creates no record, but it is
    // still sent, which is why two commands are counted at the end.
    f.business.requestTableList(10001, 8);
    EXPECT_TRUE(f.trace.Has("CAgentBusiness requestTableList() error :: can not find GameID & DealerID"));
    EXPECT_FALSE(f.business.findRecord(10001, 8).has_value());
    EXPECT_EQ(f.business.sent.size(), 2u);
}

} // namespace
} // namespace protocoltest
