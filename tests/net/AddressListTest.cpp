/*
 * Checks how configured server names become an ordered address list, and how a walk then tries
 * those addresses one by one. The list tests hand BuildAddressList a fake resolver and compare its
 * records, duplicates, unresolved names and error codes. The walk tests drive CAddressWalk by
 * hand: Start opens the first connect, and each OnConnected call reports how the pending one
 * ended. A recording target logs the socket and timer calls, so the tests pin their exact order as
 * well as the returned step.
 */
#include "net/AddressList.h"

#include "app/SetXml.h"
#include "app/Settings.h"
#include "tests/platform/ScratchFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace net {
namespace {

// A resolver with a fixed answer per name; unknown names do not resolve. Counts its lookups.
struct FakeResolver {
    std::map<std::string, std::vector<std::uint32_t>> names{
        {"agents.example", {0x0A000003, 0x0A000004, 0x0A000005}},
        {"backup.example", {0x0A000004, 0x0A000009}},
    };
    std::vector<std::string> asked;

    // The returned function captures this object by pointer, so the resolver must outlive every
    // call to it.
    ResolveFunction Function() {
        return [this](std::string_view name) {
            // Noted before the answer is known, so failed names count as lookups too and an empty
            // list proves that the resolver was not called.
            asked.emplace_back(name);
            platform::ResolveResult result;
            // Dotted text answers as its own address, which lets a case mix names and literal
            // addresses.
            if (auto numeric = platform::ParseDottedIpv4(name)) {
                result.addresses = {*numeric};
            } else if (auto it = names.find(std::string(name)); it != names.end()) {
                result.addresses = it->second;
            } else {
                result.error = platform::ResolveError::NotFound;
                result.message = "unknown name";
            }
            return result;
        };
    }
};

struct BuildCase {
    const char* what;
    AgentServerNames names;
    std::vector<std::string> dotted; // expected records, in order
    std::size_t unresolved;
    std::size_t duplicates;
};

class BuildAddressListTest : public ::testing::TestWithParam<BuildCase> {};

// Ok() must hold even for the case with an unresolved name: one usable address is enough, and the
// failures are only reported beside it.
TEST_P(BuildAddressListTest, ResolvesInOrderAndLeavesOutWhatCannotBeTried) {
    const BuildCase& c = GetParam();
    FakeResolver resolver;
    AddressListResult result = BuildAddressList(c.names, resolver.Function());
    ASSERT_TRUE(result.Ok()) << c.what << ": " << result.message;
    std::vector<std::string> dotted;
    for (const AddressRecord& record : result.records) {
        dotted.push_back(record.Dotted());
        EXPECT_EQ(record.port, c.names.port);
    }
    EXPECT_EQ(dotted, c.dotted) << c.what;
    EXPECT_EQ(result.unresolved.size(), c.unresolved) << c.what;
    EXPECT_EQ(result.duplicates.size(), c.duplicates) << c.what;
}

// The last case traced: the first name gives .3, .4 and .5, the second gives .4 again and .9, and
// the hidden address repeats .3. That leaves four records and two duplicates. Ports 1 and 65535 in
// other cases are the two ends of the accepted range.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildAddressListTest,
    ::testing::Values(
        BuildCase{"one dotted host", {"10.0.0.1", "", "", 6000}, {"10.0.0.1"}, 0, 0},
        BuildCase{"a name's three addresses come first",
                  {"agents.example", "10.0.0.2", "", 6000},
                  {"10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.2"},
                  0,
                  0},
        BuildCase{"an empty host gives nothing", {"", "10.0.0.2", "", 1}, {"10.0.0.2"}, 0, 0},
        BuildCase{
            "an unknown name is skipped", {"nowhere.example", "10.0.0.2", "", 65535}, {"10.0.0.2"}, 1, 0},
        BuildCase{"the hidden address comes last",
                  {"10.0.0.1", "10.0.0.2", "10.0.0.7", 6000},
                  {"10.0.0.1", "10.0.0.2", "10.0.0.7"},
                  0,
                  0},
        BuildCase{"the hidden address alone", {"", "", "10.0.0.7", 6000}, {"10.0.0.7"}, 0, 0},
        BuildCase{"a repeated address is tried once, where it first came",
                  {"agents.example", "backup.example", "10.0.0.3", 6000},
                  {"10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.9"},
                  0,
                  2}));

// An empty host still makes one entry, while an empty second host and hidden address make none.
// BuildAddressList then passes over the empty text without asking the resolver, so no record is
// left and the result is an error.
TEST(AddressListTest, EmptyTextsAreNotLookedUpButTheHostEntryIsAlwaysListed) {
    AgentServerNames names{"", "", "", 6000};
    ASSERT_EQ(MakeAddressEntries(names).size(), 1u);
    EXPECT_EQ(MakeAddressEntries(names)[0].host, "");

    FakeResolver resolver;
    AddressListResult result = BuildAddressList(names, resolver.Function());
    EXPECT_TRUE(resolver.asked.empty());
    EXPECT_EQ(result.error, AddressListError::NoAddress);
    EXPECT_EQ(result.errorCode, kErrNoServerAddress);
}

TEST(AddressListTest, NamesThatDoNotResolveGiveTheNoAddressError) {
    FakeResolver resolver;
    AddressListResult result =
        BuildAddressList({"nowhere.example", "", "gone.example", 6000}, resolver.Function());
    EXPECT_EQ(result.error, AddressListError::NoAddress);
    EXPECT_EQ(result.errorCode, kErrNoServerAddress);
    EXPECT_TRUE(result.records.empty());
    ASSERT_EQ(result.unresolved.size(), 2u);
    // Each unresolved entry joins the name with the resolver's own message. The empty second host
    // is neither looked up nor reported.
    EXPECT_EQ(result.unresolved[0], "nowhere.example: unknown name");
    EXPECT_EQ(resolver.asked, (std::vector<std::string>{"nowhere.example", "gone.example"}));
}

// The host is a valid address, so the port alone causes the refusal. 0 and 65536 lie just outside
// the accepted range of 1 to 65535.
TEST(AddressListTest, PortsOutsideTheRangeAreRefusedBeforeAnyLookup) {
    for (int port : {-1, 0, 65536, 100000}) {
        FakeResolver resolver;
        AddressListResult result = BuildAddressList({"10.0.0.1", "", "", port}, resolver.Function());
        EXPECT_EQ(result.error, AddressListError::BadPort) << port;
        EXPECT_EQ(result.errorCode, kErrBadServerPort) << port;
        EXPECT_NE(result.message.find(std::to_string(port)), std::string::npos) << result.message;
        EXPECT_TRUE(resolver.asked.empty());
    }
}

TEST(AddressListTest, NamesComeFromSystemIniAndTheHiddenAddressFromSetXml) {
    platform::testing::ScratchFolder folder;
    app::ScopedModuleFolder module(folder.Path().string());
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before it is read. The host line has spaces around "=" and a trailing "; main", and neither
    // may end up in the name.
    std::ofstream(folder / "system.ini") << "[agent server]\nhost = agents.example ; main\nhost2=10.0.0.2\n"
                                         << "port=6000\n";
    app::CSetXml setXml;
    ASSERT_TRUE(setXml.Document().LoadText(u"<root><hiddenip value=\"10.0.0.7\"/></root>"));

    AgentServerNames names = ReadAgentServerNames(setXml);
    EXPECT_EQ(names.host, "agents.example");
    EXPECT_EQ(names.host2, "10.0.0.2");
    EXPECT_EQ(names.hidden, "10.0.0.7");
    EXPECT_EQ(names.port, 6000);
}

// ------------------------------------------------------------------------------------------------- walk

// Records the socket operations; connects to the listed addresses cannot even start.
class CFakeTarget : public CConnectTarget {
public:
    // Logged even when creation is set to fail, so the attempt stays visible.
    bool Create() override {
        calls.push_back("create");
        return createWorks;
    }
    void Close() override { calls.push_back("close"); }
    // The call is logged before its outcome is chosen. Hosts in `unstartable` are compared as
    // dotted text without the port.
    bool ConnectTo(std::string_view host, int port) override {
        calls.push_back("connect " + std::string(host) + ":" + std::to_string(port));
        return std::find(unstartable.begin(), unstartable.end(), host) == unstartable.end();
    }
    void Arm(std::uint32_t key, std::uint32_t id, std::int32_t seconds) override {
        calls.push_back("arm " + std::to_string(key) + "," + std::to_string(id) + " " +
                        std::to_string(seconds));
    }
    bool Disarm(std::uint32_t key, std::uint32_t id) override {
        calls.push_back("disarm " + std::to_string(key) + "," + std::to_string(id));
        return true;
    }
    // Empties the log as it returns it, so each expectation covers only the calls made since the
    // previous Take.
    std::vector<std::string> Take() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
    std::vector<std::string> unstartable;
    bool createWorks = true;
};

std::vector<AddressRecord> Records(std::initializer_list<std::uint32_t> addresses) {
    std::vector<AddressRecord> records;
    for (std::uint32_t address : addresses) {
        records.push_back({address, 6000});
    }
    return records;
}

using Step = CAddressWalk::Step;

// Both failure codes take the same path: disarm the timer, close the socket, create a new one,
// connect to the next record and arm again. Code 0 only disarms, because the connected socket has
// to stay open. The 5 in "arm 0,0 5" is the number of seconds given to the constructor.
TEST(AddressWalkTest, FailedAndTimedOutConnectsMoveToTheNextRecordUntilOneConnects) {
    CFakeTarget target;
    CAddressWalk walk(target, 5);
    ASSERT_EQ(walk.Start(Records({0x0A000001, 0x0A000002, 0x0A000003})), Step::Connecting);
    EXPECT_EQ(target.Take(), (std::vector<std::string>{"create", "connect 10.0.0.1:6000", "arm 0,0 5"}));

    EXPECT_EQ(walk.OnConnected(111), Step::Connecting);
    EXPECT_EQ(target.Take(), (std::vector<std::string>{"disarm 0,0", "close", "create",
                                                       "connect 10.0.0.2:6000", "arm 0,0 5"}));
    EXPECT_EQ(walk.OnConnected(kErrConnectTimedOut), Step::Connecting);
    EXPECT_EQ(target.Take(), (std::vector<std::string>{"disarm 0,0", "close", "create",
                                                       "connect 10.0.0.3:6000", "arm 0,0 5"}));
    ASSERT_NE(walk.Current(), nullptr);
    EXPECT_EQ(walk.Current()->Dotted(), "10.0.0.3");

    EXPECT_EQ(walk.OnConnected(0), Step::Connected);
    EXPECT_EQ(target.Take(), std::vector<std::string>{"disarm 0,0"});
}

// With no record left, the failed socket is closed but no new one is created, and Current()
// becomes null.
TEST(AddressWalkTest, TheLastFailureExhaustsTheWalk) {
    CFakeTarget target;
    CAddressWalk walk(target, 5);
    ASSERT_EQ(walk.Start(Records({0x0A000001})), Step::Connecting);
    target.Take();
    EXPECT_EQ(walk.OnConnected(111), Step::Exhausted);
    EXPECT_EQ(target.Take(), (std::vector<std::string>{"disarm 0,0", "close"}));
    EXPECT_EQ(walk.Current(), nullptr);
    // A late time-out of the finished walk changes nothing.
    EXPECT_EQ(walk.OnConnected(kErrConnectTimedOut), Step::Exhausted);
    // The disarm comes before the walk sees that it is finished, so it is logged once more, but
    // there is no second close.
    EXPECT_EQ(target.Take(), std::vector<std::string>{"disarm 0,0"});
}

TEST(AddressWalkTest, ARecordWhoseConnectCannotStartIsPassedOverWithoutATimeout) {
    CFakeTarget target;
    target.unstartable = {"10.0.0.1", "10.0.0.3"};
    CAddressWalk walk(target, 7);
    ASSERT_EQ(walk.Start(Records({0x0A000001, 0x0A000002, 0x0A000003})), Step::Connecting);
    EXPECT_EQ(target.Take(), (std::vector<std::string>{"create", "connect 10.0.0.1:6000", "create",
                                                       "connect 10.0.0.2:6000", "arm 0,0 7"}));
    EXPECT_EQ(walk.OnConnected(111), Step::Exhausted);
    EXPECT_EQ(target.Take(),
              (std::vector<std::string>{"disarm 0,0", "close", "create", "connect 10.0.0.3:6000"}));
}

// NoSocket is kept apart from Exhausted: without a socket the walk does not try to connect at all.
// An empty list is Exhausted even with this target, so having no records is decided before socket
// creation can fail.
TEST(AddressWalkTest, ASocketThatCannotBeCreatedStopsTheWalk) {
    CFakeTarget target;
    target.createWorks = false;
    CAddressWalk walk(target, 5);
    EXPECT_EQ(walk.Start(Records({0x0A000001})), Step::NoSocket);
    EXPECT_EQ(target.Take(), std::vector<std::string>{"create"});
    EXPECT_EQ(CAddressWalk(target, 5).Start({}), Step::Exhausted);
}

} // namespace
} // namespace net
