// The dispatcher: every server command parsed from hand-built bytes, what the observer hears, what the
// accessors answer, the keep-alive echo, and the refusal of short and inconsistent commands.

#include "protocol/Commands.h"
#include "tests/protocol/TestSupport.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace protocoltest {
namespace {

using namespace protocol;

// Every command the server may send, at the shortest length the client acts on.
struct CatalogueCase {
    // Written as numbers rather than through the CMD_ constants, so a changed constant would fail
    // the test instead of changing along with it.
    std::uint32_t code;
    // Whole command length in bytes, the 20-byte header included.
    std::size_t minimum;
    // Serves as the expected trace line and as the suffix of the gtest case name, so it has to be
    // unique and may hold only letters, digits and underscores.
    const char* name;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in failure
// messages instead of a raw dump of the struct.
void PrintTo(const CatalogueCase& c, std::ostream* os) {
    *os << c.name;
}

// The table is a function-local static, built on the first call. Both instantiations below can
// therefore use it without depending on the order in which globals are initialised.
const std::vector<CatalogueCase>& CatalogueCases() {
    static const std::vector<CatalogueCase> cases = {
        {0x1, 20, "SYS_SYN"},
        {0x10000, 184, "CMD_SV_ERROR_MSG"},
        {0x10011, 20, "CMD_SV_REP_DATA_TO_HASH"},
        {0x10021, 310, "CMD_SV_REP_CHECK_HASH"},
        {0x10031, 52, "CMD_SV_REP_ACCEPT_KEY2"},
        {0x10041, 60, "CMD_SV_REP_CHECK_PIC"},
        {0x1000002, 324, "CMD_REP_LOGON"},
        {0x1000005, 24, "CMD_REP_OUTGAME"},
        {0x3300001, 40, "CMD_AS_REP_QSTATUS"},
        {0x3300002, 104, "CMD_AS_REP_QLIST"},
        {0x3300006, 52, "CMD_AS_REP_AMOUNT"},
        {0x3300007, 36, "CMD_AS_REP_DEALERLIST"},
        {0x3300009, 84, "CMD_AS_REP_LGAME_ADV"},
        {0x330000A, 20, "CMD_AS_REP_FTPSVR"},
        {0x330000B, 276, "CMD_AS_REP_LOGON_LCLOBBY"},
        {0x330000E, 41, "CMD_AS_REP_CS_REQUEST_ROAD"},
    };
    return cases;
}

// Picks the commands whose minimum lies beyond the 20-byte header. For a minimum of 20, one byte
// less would be a cut header, which is refused whatever the code says; the Refusal case
// ShorterThanAHeader covers that. Of the 16 catalogue rows, 13 remain.
std::vector<CatalogueCase> WithMinimumBeyondHeader() {
    std::vector<CatalogueCase> out;
    for (const auto& c : CatalogueCases()) {
        if (c.minimum > 20) {
            out.push_back(c);
        }
    }
    return out;
}

class Catalogue : public ::testing::TestWithParam<CatalogueCase> {};

// No field is set beyond what Command writes itself, so each handler has to accept a command of
// exactly the minimum length with no counts or sizes announced. The name must be the first trace
// line, ahead of anything the handler logs.
TEST_P(Catalogue, HandlesTheShortestCommandAndLogsItsName) {
    const CatalogueCase& c = GetParam();
    Fixture f;
    EXPECT_TRUE(f.Dispatch(Command(c.code, c.minimum)));
    // ASSERT, not EXPECT: front() on an empty vector is undefined behaviour.
    ASSERT_FALSE(f.trace.lines.empty());
    EXPECT_EQ(f.trace.lines.front(), c.name);
    EXPECT_TRUE(f.error.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(All, Catalogue, ::testing::ValuesIn(CatalogueCases()),
                         [](const auto& param) { return std::string(param.param.name); });

class CatalogueMinimum : public ::testing::TestWithParam<CatalogueCase> {};

// Together with the test above this pins each minimum from both sides: the length itself is
// accepted, one byte less is refused before the observer hears anything.
TEST_P(CatalogueMinimum, RefusesOneByteLess) {
    const CatalogueCase& c = GetParam();
    Fixture f;
    EXPECT_FALSE(f.Dispatch(Command(c.code, c.minimum - 1)));
    EXPECT_TRUE(f.observer.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(All, CatalogueMinimum, ::testing::ValuesIn(WithMinimumBeyondHeader()),
                         [](const auto& param) { return std::string(param.param.name); });

// Commands that are long enough on their face but announce more than they hold.
struct RefusalCase {
    const char* name;
    Bytes command;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// A refusal shows in two ways: Dispatch returns false, and no callback has run. Values may already
// have been stored by then; LogonReplyOfExactlyTheFixedPart shows that for the logon reply.
TEST_P(Refusal, IsRejectedWithoutTellingTheObserver) {
    Fixture f;
    EXPECT_FALSE(f.Dispatch(GetParam().command));
    EXPECT_TRUE(f.observer.calls.empty());
}

// Overwrites the little-endian data length at offset 16, which counts the bytes after the header.
// The command needs at least 20 bytes, or the copy would run past its end. It is taken by value,
// so the argument the caller passed stays as it was.
Bytes WithDataLength(Bytes command, std::uint32_t dataLength) {
    const Bytes n = Le32(dataLength);
    std::copy(n.begin(), n.end(), command.begin() + 16);
    return command;
}

// The sizes sit right at the limits. Picture data starts at 60, so 64 bytes hold 4 of the 5
// announced. A logon entry takes 143 bytes from 324 and would end at 467, one past 466. Data
// length 69 plus the header makes 89, against 88 received; with 0xFFFFFFFF a 32-bit sum would wrap
// to 19 and pass. One road result of 7 one-byte fields plus a flag byte needs 8 bytes, but 7
// follow offset 41. The count 0x7FFFFFFF would overflow a 32-bit product with the entry size.
INSTANTIATE_TEST_SUITE_P(
    All, Refusal,
    ::testing::Values(
        RefusalCase{"ShorterThanAHeader", Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        RefusalCase{"UnknownCode", Command(0x3300003, 64)},
        RefusalCase{"PictureLargerThanTheCommand", Command(CMD_SV_REP_CHECK_PIC, 64, {{20, Le32(5)}})},
        RefusalCase{"NegativePictureSize", Command(CMD_SV_REP_CHECK_PIC, 64, {{20, Le32(0xFFFFFFFF)}})},
        RefusalCase{"LogonEntryPastTheEnd", Command(CMD_REP_LOGON, 466, {{48, Le32(1)}})},
        RefusalCase{"LogonEntryCountOverflowing", Command(CMD_REP_LOGON, 324, {{48, Le32(0x7FFFFFFF)}})},
        RefusalCase{"NegativeLogonEntryCount", Command(CMD_REP_LOGON, 324, {{48, Le32(0xFFFFFFFF)}})},
        RefusalCase{"LoginGameLongerThanReceived", WithDataLength(Command(CMD_AS_REP_LGAME_ADV, 88), 69)},
        RefusalCase{"LoginGameHugeDataLength", WithDataLength(Command(CMD_AS_REP_LGAME_ADV, 88), 0xFFFFFFFF)},
        RefusalCase{"RoadDataPastTheEnd",
                    Command(CMD_AS_REP_CS_REQUEST_ROAD, 48, {{32, Le16(1)}, {34, Le16(7)}, {36, {1}}})}),
    [](const auto& param) { return std::string(param.param.name); });

// The code is logged in hexadecimal on the error channel, and nothing is sent back to the server.
TEST(Dispatch, UnknownCodeIsLoggedOnTheErrorChannel) {
    Fixture f;
    EXPECT_FALSE(f.Dispatch(Command(0x3300003, 20)));
    EXPECT_EQ(f.error.lines, std::vector<std::string>{"Error Unknown Cmd ncmd = 0x3300003"});
    EXPECT_TRUE(f.business.sent.empty());
}

// The echo is the bare 20-byte header. The words at 0, 4 and 8 come back unchanged, those at 12
// and 16 become zero, and the 12 payload bytes are dropped. Dispatch returns true even though the
// send fails, and the observer is not involved.
TEST(Dispatch, SynIsEchoedWithChannelAndLengthCleared) {
    Fixture f;
    f.business.sendResult = false; // the echo's fate does not matter to the command
    // The length word at 16 is 12, which fits the 32 bytes in all less the 20 of the header.
    const Bytes syn = Layout(32, {{0, Le32(5)},
                                  {4, Le32(1)},
                                  {8, Le32(0x1234)},
                                  {12, Le32(7)},
                                  {16, Le32(12)},
                                  {20, Le32(0xDEADBEEF)}});
    EXPECT_TRUE(f.Dispatch(syn));
    ASSERT_EQ(f.business.sent.size(), 1u);
    EXPECT_EQ(f.business.sent[0], Layout(20, {{0, Le32(5)}, {4, Le32(1)}, {8, Le32(0x1234)}}));
    EXPECT_TRUE(f.observer.calls.empty());
}

// The state before any reply: zero numbers and empty strings. Later tests read the same accessors
// after a command, and this shows that the values they find cannot be defaults.
TEST(Dispatch, AccessorsStartEmpty) {
    Fixture f;
    EXPECT_EQ(f.business.getUserName(), "");
    EXPECT_EQ(f.business.getClientId(), 0);
    EXPECT_EQ(f.business.getCertificate(), "");
    EXPECT_EQ(f.business.getSystemId(), 0);
    EXPECT_EQ(f.business.getLobbyFlags(), 0);
    EXPECT_EQ(f.business.getAmount(), 0);
    EXPECT_EQ(f.business.getAmount2(), 0);
    EXPECT_EQ(f.business.getLcLobbyName(), "");
    EXPECT_EQ(f.business.getLcLobbyNameW(), u"");
}

// The text field runs from 24 to 183 and is filled without a terminating zero. A reader that
// looked for the terminator alone would go on into "tail" at 184, so the length has to be capped
// at 160.
TEST(Dispatch, ErrorMessageFillingItsWholeFieldIsReadToTheFieldEnd) {
    Fixture f;
    EXPECT_TRUE(
        f.Dispatch(Command(CMD_SV_ERROR_MSG, 192,
                           {{20, Le32(120002)}, {24, Text(std::string(160, 'e'))}, {184, Text("tail")}})));
    EXPECT_EQ(f.observer.calls, std::vector<std::string>{"OnErrorMsg"});
    EXPECT_EQ(f.observer.errorCode, 120002);
    EXPECT_EQ(f.observer.errorText, std::string(160, 'e'));
}

// One observer sees all three replies. The two hash replies are accepted without a callback, which
// leaves OnAcceptKey as the single recorded call. The commands are longer than their minimums, so
// surplus bytes do no harm here.
TEST(Dispatch, KeyExchangeRepliesOnlyTheAcceptanceReachesTheObserver) {
    Fixture f;
    EXPECT_TRUE(f.Dispatch(Command(CMD_SV_REP_DATA_TO_HASH, 184)));
    EXPECT_TRUE(f.Dispatch(Command(CMD_SV_REP_CHECK_HASH, 312)));
    EXPECT_TRUE(f.Dispatch(Command(CMD_SV_REP_ACCEPT_KEY2, 56)));
    EXPECT_EQ(f.observer.calls, std::vector<std::string>{"OnAcceptKey"});
}

// The size at 20 is 6, so the picture is "BM1234" from offset 60; the "zz" after it and the "xxxx"
// before it must not appear. The value handed over comes from offset 24.
TEST(Dispatch, CheckPicHandsOverValueSizeAndThePictureBytes) {
    Fixture f;
    EXPECT_TRUE(
        f.Dispatch(Command(CMD_SV_REP_CHECK_PIC, 72,
                           {{20, Le32(6)}, {24, Le32(0x55)}, {56, Text("xxxx")}, {60, Text("BM1234zz")}})));
    EXPECT_EQ(f.observer.picValue, 0x55);
    EXPECT_EQ(f.observer.picture_, Text("BM1234"));
}

// Builds a logon reply with room for two entries. The fixed part ends at 324, and each entry takes
// 143 bytes: a 4-byte word, a 2-byte number and 137 bytes of text, so the second starts at 467 and
// ends at 610. The text fields of 128, 144 and 137 bytes are filled completely, without a
// terminator. Callers also ask for just 324 bytes, so Command has to cope with fields that lie
// past the requested size.
Bytes LogonReply(std::int32_t count, std::size_t size) {
    return Command(CMD_REP_LOGON, size,
                   {{20, Le32(1)},
                    {28, Le32(0x77)},
                    {32, Le32(4242)},
                    {40, Le32(31)},
                    {44, Le32(3)},
                    {48, Le32(static_cast<std::uint32_t>(count))},
                    {52, Text(std::string(128, 'f'))},
                    {180, Text(std::string(144, 'C'))},
                    {324, Le32(0xFFFFFFFF)},
                    {328, Le16(0xFFFE)},
                    {330, Text("http://update.example")},
                    {467, Le32(0)},
                    {471, Le16(9)},
                    {473, Text(std::string(137, 'z'))}});
}

// The observer gets the result, the value, both texts and the entries; client id, system id and
// flags are checked through the accessors. 0xFFFE must come out as 65534, so the entry's number is
// read unsigned. The word in front of it does not appear in the entry. The 616 bytes include 6
// beyond the second entry, which are ignored.
TEST(Dispatch, LogonReplyStoresTheValuesAndListsTheEntries) {
    Fixture f;
    EXPECT_TRUE(f.Dispatch(LogonReply(2, 616)));
    ASSERT_EQ(f.observer.logons.size(), 1u);
    const auto& logon = f.observer.logons[0];
    EXPECT_EQ(logon.result, 1);
    EXPECT_EQ(logon.value, 0x77);
    EXPECT_EQ(logon.first, std::string(128, 'f'));
    EXPECT_EQ(logon.second, std::string(144, 'C'));
    EXPECT_EQ(logon.entries,
              (std::vector<LogonEntry>{{"http://update.example", 0xFFFE}, {std::string(137, 'z'), 9}}));
    EXPECT_EQ(f.business.getClientId(), 4242);
    EXPECT_EQ(f.business.getCertificate(), std::string(144, 'C'));
    EXPECT_EQ(f.business.getSystemId(), 31);
    EXPECT_EQ(f.business.getLobbyFlags(), 3);
}

// With a count of 0, 324 bytes are a complete reply and the observer gets an empty list. The same
// length with a count of 1 is refused.
TEST(Dispatch, LogonReplyOfExactlyTheFixedPart) {
    Fixture f;
    EXPECT_TRUE(f.Dispatch(LogonReply(0, 324)));
    ASSERT_EQ(f.observer.logons.size(), 1u);
    EXPECT_TRUE(f.observer.logons[0].entries.empty());

    // A fresh fixture, so the values checked below can only come from the refused reply. A false
    // result from Dispatch therefore does not mean that the accessors are unchanged.
    Fixture g;
    EXPECT_FALSE(g.Dispatch(LogonReply(1, 324)));
    EXPECT_TRUE(g.observer.calls.empty());
    EXPECT_EQ(g.business.getClientId(), 4242); // stored before the list was found too long
    EXPECT_EQ(g.business.getCertificate(), std::string(144, 'C'));
    EXPECT_EQ(g.business.getSystemId(), 31);
    EXPECT_EQ(g.business.getLobbyFlags(), 3);
}

// Sends one reply that succeeds and one that is refused for its entry count, so that the log lines
// of both outcomes are searched.
TEST(Dispatch, CertificateNeverReachesALogLine) {
    Fixture f;
    const std::string certificate = "S3cr3tCert";
    f.Dispatch(Command(CMD_REP_LOGON, 324, {{180, Text(certificate)}}));
    f.Dispatch(Command(CMD_REP_LOGON, 324, {{180, Text(certificate)}, {48, Le32(1)}}));
    // Without this check the search below would pass even if the certificate had never been read.
    ASSERT_EQ(f.business.getCertificate(), certificate);
    for (const auto* log : {&f.trace, &f.error}) {
        for (const auto& line : log->lines) {
            EXPECT_EQ(line.find(certificate), std::string::npos) << line;
        }
    }
}

// The status is signed: 0xFFFFFFFB arrives as -5.
TEST(Dispatch, OutGameStatus) {
    Fixture f;
    EXPECT_TRUE(f.Dispatch(Command(CMD_REP_OUTGAME, 24, {{20, Le32(0xFFFFFFFB)}})));
    EXPECT_EQ(f.observer.calls, std::vector<std::string>{"OnOutGame"});
    EXPECT_EQ(f.observer.outGameStatus, -5);
}

// Announced counts are read only as far as the command goes.
struct ListCase {
    const char* name;
    // Signed, because a negative count is one of the cases.
    std::int32_t announced;
    std::size_t extra; // bytes after the fixed part
    // The smaller of the announced count and the whole ints in the extra bytes, or 0 for a
    // negative count.
    std::size_t expected;
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

class QueueStatusList : public ::testing::TestWithParam<ListCase> {};

// Unlike the commands in Refusal, a count that is too large does not fail this one: Dispatch still
// returns true and the list is cut to what the command holds.
TEST_P(QueueStatusList, ReadsTheIntsThatFit) {
    const ListCase& c = GetParam();
    Fixture f;
    Bytes cmd = Command(CMD_AS_REP_QSTATUS, 40 + c.extra,
                        {{20, Le32(2)}, {36, Le32(static_cast<std::uint32_t>(c.announced))}});
    // Fills whole ints only, so a partial one at the end keeps its initial bytes. Int i gets 10 +
    // i in its lowest byte and 0x80 in its highest; the first is 0x8000000A.
    for (std::size_t i = 0; i + 4 <= c.extra; i += 4) {
        cmd[40 + i] = static_cast<std::uint8_t>(10 + i / 4);
        cmd[43 + i] = 0x80; // negative values pass unchanged
    }
    EXPECT_TRUE(f.Dispatch(cmd));
    EXPECT_EQ(f.observer.queueStatus, 2);
    ASSERT_EQ(f.observer.queueValues.size(), c.expected);
    for (std::size_t i = 0; i < c.expected; ++i) {
        EXPECT_EQ(f.observer.queueValues[i], static_cast<std::int32_t>(0x80000000u | (10 + i)));
    }
}

// MoreThanHeld announces 5, but 8 bytes hold 2. PartialIntLeftOut announces 2, but 7 bytes hold
// one int and three stray bytes. Negative gives an empty list although two ints are there.
INSTANTIATE_TEST_SUITE_P(All, QueueStatusList,
                         ::testing::Values(ListCase{"AsAnnounced", 3, 12, 3},
                                           ListCase{"FewerThanHeld", 1, 12, 1},
                                           ListCase{"MoreThanHeld", 5, 8, 2},
                                           ListCase{"PartialIntLeftOut", 2, 7, 1},
                                           ListCase{"Negative", -1, 8, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

// Entries start at 36 and take 56 bytes each: a 4-byte dealer id and a 52-byte UTF-8 name. Two of
// them end at 148. The value at 24 and the game id at 28 apply to the whole list.
Bytes DealerList(std::int32_t announced, std::size_t size) {
    return Command(CMD_AS_REP_DEALERLIST, size,
                   {{20, Le32(static_cast<std::uint32_t>(announced))},
                    {24, Le32(99)},
                    {28, Le32(10001)},
                    {36, Le32(7)},
                    {40, Text("Caf\xC3\xA9 \xE4\xB8\xAD")},
                    {92, Le32(8)},
                    {96, Text(std::string(52, 'd'))}});
}

// Names arrive as UTF-8 and are handed over as 52 UTF-16 units. The first shrinks from 9 bytes to
// 6 units and the rest of its array must be zero. Each listed dealer also gets a record under its
// game and dealer id.
TEST(Dispatch, DealerListConvertsNamesAndCreatesRecords) {
    Fixture f;
    EXPECT_TRUE(f.Dispatch(DealerList(2, 148)));
    EXPECT_EQ(f.observer.dealerValue, 99);
    EXPECT_EQ(f.observer.dealerGame, 10001);
    ASSERT_EQ(f.observer.dealers.size(), 2u);
    EXPECT_EQ(f.observer.dealers[0].dealerId, 7);
    const std::u16string first(f.observer.dealers[0].name.data());
    EXPECT_EQ(first, u"Caf\u00E9 \u4E2D");
    for (std::size_t i = first.size(); i < 52; ++i) {
        EXPECT_EQ(f.observer.dealers[0].name[i], 0) << i;
    }
    EXPECT_EQ(f.observer.dealers[1].dealerId, 8);
    // 52 letters fill the array and leave no room for a terminator, so the name is compared by
    // range; reading it from data() as above would run past the end.
    EXPECT_EQ(std::u16string(f.observer.dealers[1].name.begin(), f.observer.dealers[1].name.end()),
              std::u16string(52, u'd'));
    EXPECT_TRUE(f.business.findRecord(10001, 7).has_value());
    EXPECT_TRUE(f.business.findRecord(10001, 8).has_value());
}

// At 147 bytes the second entry lacks its last byte. It is left out whole, and no record is made
// for it. A negative count reads no entry, but the observer is still called, with an empty list.
TEST(Dispatch, DealerListReadsOnlyTheEntriesItHolds) {
    Fixture f;
    EXPECT_TRUE(f.Dispatch(DealerList(2, 147)));
    ASSERT_EQ(f.observer.dealers.size(), 1u);
    EXPECT_FALSE(f.business.findRecord(10001, 8).has_value());

    Fixture g;
    EXPECT_TRUE(g.Dispatch(DealerList(-3, 148)));
    EXPECT_EQ(g.observer.calls, std::vector<std::string>{"OnDealerList"});
    EXPECT_TRUE(g.observer.dealers.empty());
}

// The record exists and holds road id 4 with next index 9 before the list names the same dealer.
// Had the list replaced the record, that pair would be gone. 92 bytes hold exactly one entry.
TEST(Dispatch, DealerListKeepsAnExistingRecord) {
    Fixture f;
    f.business.insertDealer(10001, 7);
    f.business._insertRoad(10001, 7, {}, 4, 9, 0, 6, 1);
    f.Dispatch(DealerList(1, 92));
    EXPECT_EQ(f.business._getRoadInfo(10001, 7), std::make_pair(4, 9));
}

// The status is at 20, the amounts are 8-byte signed values at 24 and 44. With status -1 the
// observer still gets the status and the amount from the command, here 5, while both accessors
// keep the earlier values.
TEST(Dispatch, AmountsAreStoredUnlessTheStatusIsMinusOne) {
    Fixture f;
    EXPECT_TRUE(f.Dispatch(
        Command(CMD_AS_REP_AMOUNT, 52, {{24, Le64(0x123456789ABCDEF0)}, {44, Le64(0xFFFFFFFFFFFFFF00)}})));
    EXPECT_EQ(f.business.getAmount(), 0x123456789ABCDEF0);
    EXPECT_EQ(f.business.getAmount2(), -256);
    EXPECT_EQ(f.observer.amountStatus, 0);
    EXPECT_EQ(f.observer.amountValue, 0x123456789ABCDEF0);

    // Uses the same fixture on purpose: there must be stored amounts for the second reply to leave
    // alone.
    EXPECT_TRUE(
        f.Dispatch(Command(CMD_AS_REP_AMOUNT, 52, {{20, Le32(0xFFFFFFFF)}, {24, Le64(5)}, {44, Le64(6)}})));
    EXPECT_EQ(f.observer.amountStatus, -1);
    EXPECT_EQ(f.observer.amountValue, 5);
    EXPECT_EQ(f.business.getAmount(), 0x123456789ABCDEF0);
    EXPECT_EQ(f.business.getAmount2(), -256);
}

// The observer gets the command up to its announced end, not all that was received: data length 71
// plus the 20-byte header gives 91 of the 96 bytes. The 0xAB at offset 90 is the last byte
// included.
TEST(Dispatch, LoginGameHandsOverTheWholeCommand) {
    Fixture f;
    const Bytes cmd =
        WithDataLength(Command(CMD_AS_REP_LGAME_ADV, 96, {{20, Le32(3)}, {80, Le32(44)}, {90, {0xAB}}}), 71);
    EXPECT_TRUE(f.Dispatch(cmd));
    EXPECT_EQ(f.observer.loginStatus, 3);
    EXPECT_EQ(f.observer.loginValue, 44);
    EXPECT_EQ(f.observer.loginCommand, Bytes(cmd.begin(), cmd.begin() + 91));
}

struct FtpCase {
    const char* name;
    Bytes command;
    // The names in slot order, up to the first empty slot.
    std::vector<std::string> expected;
};

void PrintTo(const FtpCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpServerList : public ::testing::TestWithParam<FtpCase> {};

// The callback is expected in each case, even when no server was read.
TEST_P(FtpServerList, TakesEntriesUpToTheFirstEmptyOne) {
    Fixture f;
    EXPECT_TRUE(f.Dispatch(GetParam().command));
    EXPECT_EQ(f.observer.calls, std::vector<std::string>{"OnFtpServer"});
    EXPECT_EQ(f.observer.ftpServers, GetParam().expected);
}

// Slots start at 32 and are 128 bytes apart, five in all, so a sixth at 672 is not read. An empty
// slot ends the list: with "a" in the first and "c" in the third, "c" is lost. The last entry of
// AllFive fills its slot without a terminator. A command of 164 bytes ends 4 bytes into the second
// slot, and those 4 still count as a name.
INSTANTIATE_TEST_SUITE_P(
    All, FtpServerList,
    ::testing::Values(
        FtpCase{"EmptyFirst", Command(CMD_AS_REP_FTPSVR, 672, {{160, Text("b")}}), {}},
        FtpCase{"StopsAtTheGap", Command(CMD_AS_REP_FTPSVR, 672, {{32, Text("a")}, {288, Text("c")}}), {"a"}},
        FtpCase{"AllFive",
                Command(CMD_AS_REP_FTPSVR, 672,
                        {{32, Text("a")},
                         {160, Text("b")},
                         {288, Text("c")},
                         {416, Text("d")},
                         {544, Text(std::string(128, 'e'))}}),
                {"a", "b", "c", "d", std::string(128, 'e')}},
        FtpCase{"SixthSlotIgnored",
                Command(CMD_AS_REP_FTPSVR, 800,
                        {{32, Text("a")},
                         {160, Text("b")},
                         {288, Text("c")},
                         {416, Text("d")},
                         {544, Text("e")},
                         {672, Text("f")}}),
                {"a", "b", "c", "d", "e"}},
        FtpCase{"ShortCommandReadsWhatItHolds",
                Command(CMD_AS_REP_FTPSVR, 164, {{32, Text("a")}, {160, Text("bbbb")}}),
                {"a", "bbbb"}},
        FtpCase{"HeaderOnly", Command(CMD_AS_REP_FTPSVR, 20), {}}),
    [](const auto& param) { return std::string(param.param.name); });

struct LcLobbyCase {
    const char* name;
    // Exactly 1 marks the name as UTF-8; the cases with 0 and 2 get no wide name.
    std::int32_t utf8Flag;
    std::string nameBytes;
    std::string expectedName;
    // Empty where the flag is not 1; otherwise the name as UTF-16, up to the first malformed byte.
    std::u16string expectedWide;
};

void PrintTo(const LcLobbyCase& c, std::ostream* os) {
    *os << c.name;
}

class LcLobbyLogon : public ::testing::TestWithParam<LcLobbyCase> {};

// This reply reaches the observer through the same logon callback as CMD_REP_LOGON, but with an
// empty second text and no entries. Client id and amounts go to the accessors, where
// CMD_AS_REP_AMOUNT stores its amounts too.
TEST_P(LcLobbyLogon, StoresValuesAndTheName) {
    const LcLobbyCase& c = GetParam();
    Fixture f;
    // A first reply leaves a wide name behind, so that a flag other than 1 must clear it.
    f.Dispatch(Command(CMD_AS_REP_LOGON_LCLOBBY, 276, {{44, Text("old")}, {240, Le32(1)}}));
    ASSERT_EQ(f.business.getLcLobbyNameW(), u"old");
    // Drops the logon recorded for the first reply, so that the count checked below is that of the
    // second alone.
    f.observer.logons.clear();

    EXPECT_TRUE(f.Dispatch(Command(CMD_AS_REP_LOGON_LCLOBBY, 280,
                                   {{20, Le32(6)},
                                    {32, Le32(777)},
                                    {36, Le64(0x0000000100000002)},
                                    {44, Text(c.nameBytes)},
                                    {112, Text("lobby text")},
                                    {240, Le32(static_cast<std::uint32_t>(c.utf8Flag))},
                                    {244, Le32(12)},
                                    {248, Le64(0xFFFFFFFFFFFFFFFF)}})));
    ASSERT_EQ(f.observer.logons.size(), 1u);
    const auto& logon = f.observer.logons[0];
    EXPECT_EQ(logon.result, 6);
    EXPECT_EQ(logon.value, 12);
    EXPECT_EQ(logon.first, "lobby text");
    EXPECT_EQ(logon.second, "");
    EXPECT_TRUE(logon.entries.empty());
    EXPECT_EQ(f.business.getClientId(), 777);
    EXPECT_EQ(f.business.getAmount(), 0x0000000100000002);
    EXPECT_EQ(f.business.getAmount2(), -1);
    EXPECT_EQ(f.business.getLcLobbyName(), c.expectedName);
    EXPECT_EQ(f.business.getLcLobbyNameW(), c.expectedWide);
}

// The name field is 52 bytes, of which at most 51 are used, so 52 letters come back as 51. In the
// malformed case the byte name keeps all five bytes while the wide one stops at 0xFF and is "ab".
// That literal is split because a hex escape takes as many hex digits as follow it, and "cd" would
// be read as part of the number.
INSTANTIATE_TEST_SUITE_P(All, LcLobbyLogon,
                         ::testing::Values(LcLobbyCase{"Utf8", 1, "Caf\xC3\xA9", "Caf\xC3\xA9", u"Caf\u00E9"},
                                           LcLobbyCase{"NotUtf8", 0, "Caf\xC3\xA9", "Caf\xC3\xA9", u""},
                                           LcLobbyCase{"FlagTwoIsNotUtf8", 2, "abc", "abc", u""},
                                           LcLobbyCase{"FullFieldLosesItsLastByte", 1, std::string(52, 'x'),
                                                       std::string(51, 'x'), std::u16string(51, u'x')},
                                           LcLobbyCase{"MalformedKeepsWhatCameBefore", 1,
                                                       "ab\xFF"
                                                       "cd",
                                                       "ab\xFF"
                                                       "cd",
                                                       u"ab"}),
                         [](const auto& param) { return std::string(param.param.name); });

// Without an observer the command is still handled and Dispatch returns true. Once it is set again
// there is exactly one call, so the notification missed in between is not delivered later.
TEST(Dispatch, ResetObserverStopsNotifications) {
    Fixture f;
    f.business.resetObserver();
    EXPECT_TRUE(f.Dispatch(Command(CMD_REP_OUTGAME, 24)));
    EXPECT_TRUE(f.observer.calls.empty());
    f.business.setObserver(&f.observer);
    EXPECT_TRUE(f.Dispatch(Command(CMD_REP_OUTGAME, 24)));
    EXPECT_EQ(f.observer.calls.size(), 1u);
}

} // namespace
} // namespace protocoltest
