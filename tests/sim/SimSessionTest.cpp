// The simulator's answers without a network: offsets here are written from the layout tables, not taken
// from the simulator's own constants.

#include "tools/sim/SimSession.h"

#include "tests/sim/SimTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using sim::SimAction;
using simtest::Bytes;
using simtest::Code;
using simtest::Int;

// Builds a 64-bit value from two 32-bit halves, low half first. The low half passes through uint32
// so that its top bit is not sign-extended over the high half: a low half of -1 with a high half
// of 0 gives 4294967295, not -1.
std::int64_t Int64(const Bytes& command, std::size_t offset) {
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(Int(command, offset))) |
           static_cast<std::int64_t>(Int(command, offset + 4)) << 32;
}

std::string Text(const Bytes& command, std::size_t offset, std::size_t width) {
    return sim::GetText(command, offset, width);
}

// The size counts the 20-byte header as well. The default id 77 is what the logon test looks for
// at offset 8 of the reply.
sim::Command Request(std::uint32_t code, std::size_t size, std::uint32_t cmdId = 77) {
    return sim::NewCommand(code, cmdId, size);
}

// The name field runs from 32 to 83 and the password field from 84 to 135. The code field at 140
// is four bytes wide, so a four-digit code fills it completely.
sim::Command LogonRequest(const std::string& name, const std::string& password, const std::string& code) {
    sim::Command request = Request(sim::CMD_REQ_LOGON, 152);
    sim::PutText(request, 32, 52, name);
    sim::PutText(request, 84, 52, password);
    sim::PutText(request, 140, 4, code);
    sim::PutInt(request, 144, 2);
    return request;
}

// An action of another kind is reported as a failure, but its command is still added, so positions
// in the result match positions in the actions. Tests that expect a close or a delay read the
// actions themselves instead.
std::vector<Bytes> Sent(const std::vector<SimAction>& actions) {
    std::vector<Bytes> out;
    for (const SimAction& action : actions) {
        EXPECT_EQ(action.kind, SimAction::Kind::Send);
        out.push_back(action.command);
    }
    return out;
}

// The first server has port 0, so a logon reply has to fill in the port given to the session. With
// two servers the accepted reply is 324 + 2 * 143 = 610 bytes long.
sim::SimConfig Config() {
    sim::SimConfig config;
    config.users = {{"alice", "secret", 4711, 9, 1, "CERT-ALICE"}};
    config.updateAddress = "http://127.0.0.1:5000/upd/";
    config.agentServers = {{"127.0.0.1", 0}, {"10.1.2.3", 6000}};
    return config;
}

// The code on the picture the session just handed out, read from the picture itself.
std::string FetchPicture(sim::CSimSession& session) {
    // Fatal assertions cannot be used in a function that returns a value, so a missing reply is
    // stopped by at(0), which throws. The replies stay in a local because the reference below
    // points into them.
    auto replies = Sent(session.OnCommand(Request(sim::CMD_SV_REQ_CHECK_PIC, 52, 5)));
    EXPECT_EQ(replies.size(), 1u);
    const Bytes& reply = replies.at(0);
    EXPECT_EQ(Code(reply), 0x10041u);
    EXPECT_EQ(Int(reply, 8), 5); // the request id comes back
    EXPECT_EQ(Int(reply, 20), 3126);
    EXPECT_EQ(reply.size(), 60u + 3126u);
    auto code = simtest::ReadPictureCode(std::span(reply).subspan(60));
    EXPECT_TRUE(code.has_value());
    // Compares what the pixels show with what the session will demand, so a picture that is drawn
    // wrongly fails here and not as a puzzling logon refusal later.
    EXPECT_EQ(code, session.PendingCode());
    return code.value_or("");
}

TEST(SimSession, AcceptedLogonCarriesTheUsersValuesAndTheServerList) {
    const sim::SimConfig config = Config();
    sim::CSimSession session(config, 47001, 1);
    const std::string code = FetchPicture(session);
    auto replies = Sent(session.OnCommand(LogonRequest("alice", "secret", code)));
    ASSERT_EQ(replies.size(), 1u);
    const Bytes& reply = replies[0];
    EXPECT_EQ(Code(reply), 0x1000002u);
    EXPECT_EQ(Int(reply, 8), 77);
    ASSERT_EQ(reply.size(), 324u + 2 * 143u);
    // The length field leaves out the 20-byte header: a reply of 610 bytes carries 590 here.
    EXPECT_EQ(Int(reply, 16), static_cast<int>(reply.size()) - 20);
    EXPECT_EQ(Int(reply, 20), 0);
    EXPECT_EQ(Int(reply, 32), 4711);
    EXPECT_EQ(Int(reply, 40), 9);
    EXPECT_EQ(Int(reply, 44), 1);
    EXPECT_EQ(Int(reply, 48), 2);
    EXPECT_EQ(Text(reply, 52, 128), "http://127.0.0.1:5000/upd/");
    EXPECT_EQ(Text(reply, 180, 144), "CERT-ALICE");
    // Entries: int, u16 port, text[137]; a server without a port stands for the simulator itself.
    EXPECT_EQ(sim::GetU16(reply, 324 + 4), 47001);
    EXPECT_EQ(Text(reply, 324 + 6, 137), "127.0.0.1");
    // The second entry starts one entry size after the first, 324 + 143 = 467. Its own port is
    // kept, unlike the zero port of the first entry.
    EXPECT_EQ(sim::GetU16(reply, 467 + 4), 6000);
    EXPECT_EQ(Text(reply, 467 + 6, 137), "10.1.2.3");
    EXPECT_EQ(session.LoggedOnUser(), std::optional<std::string>("alice"));
}

TEST(SimSession, RefusedLogonsCarryResultOneAndTheirCode) {
    // The flags choose how the code is obtained and whether it is altered before sending. A value
    // in forced goes into the config as a refusal for the logon command, and expected is the
    // number at offset 28 of the reply.
    struct Case {
        const char* what;
        std::string name;
        std::string password;
        bool fetchPicture;
        bool rightCode;
        std::optional<std::int32_t> forced;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"unknown user", "bob", "secret", true, true, {}, 120101},
        {"wrong password", "alice", "Secret", true, true, {}, 120102},
        {"wrong code", "alice", "secret", true, false, {}, 120103},
        {"no picture fetched", "alice", "secret", false, false, {}, 120103},
        {"refusal switch", "alice", "secret", true, true, 120110, 120110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimConfig config = Config();
        if (c.forced) {
            config.refusals[sim::CMD_REQ_LOGON] = *c.forced;
        }
        // A new session for each case keeps a pending picture code or a logon from reaching the
        // next case.
        sim::CSimSession session(config, 47001, 2);
        // Without a fetched picture no code is pending, so the text used here does not matter; the
        // answer is the same 120103 as for a wrong code.
        std::string code = c.fetchPicture ? FetchPicture(session) : "1234";
        if (!c.rightCode) {
            // Changes the first digit only, wrapping 9 to 0, so the result is still four digits
            // and is certain to differ: 1234 becomes 2234 and 9031 becomes 0031.
            code[0] = code[0] == '9' ? '0' : static_cast<char>(code[0] + 1);
        }
        auto replies = Sent(session.OnCommand(LogonRequest(c.name, c.password, code)));
        ASSERT_EQ(replies.size(), 1u);
        // A refusal stops after the fixed 324 bytes: no server entries follow, and the entry count
        // at offset 48 is 0.
        EXPECT_EQ(replies[0].size(), 324u);
        EXPECT_EQ(Int(replies[0], 20), 1);
        EXPECT_EQ(Int(replies[0], 28), c.expected);
        EXPECT_EQ(Int(replies[0], 32), 0);
        EXPECT_EQ(Int(replies[0], 48), 0);
        EXPECT_FALSE(session.LoggedOnUser().has_value());
    }
}

// The first attempt fails on the password alone, which shows that the code was still right at that
// point. The second has the right password but repeats the code, and now the code is refused: a
// failed attempt uses it up too.
TEST(SimSession, APictureCodeIsGoodForOneLogonAttempt) {
    const sim::SimConfig config = Config();
    sim::CSimSession session(config, 47001, 3);
    const std::string code = FetchPicture(session);
    EXPECT_EQ(Int(Sent(session.OnCommand(LogonRequest("alice", "wrong", code))).at(0), 28), 120102);
    EXPECT_EQ(Int(Sent(session.OnCommand(LogonRequest("alice", "secret", code))).at(0), 28), 120103);
}

TEST(SimSession, FixedCodeIsShownAndRequired) {
    sim::SimConfig config = Config();
    // FetchPicture compares the drawn digits with the pending code, so the fixed code is checked
    // both on the picture and in the session before the logon uses it.
    config.fixedCode = "2468";
    sim::CSimSession session(config, 47001, 4);
    EXPECT_EQ(FetchPicture(session), "2468");
    EXPECT_EQ(Int(Sent(session.OnCommand(LogonRequest("alice", "secret", "2468"))).at(0), 20), 0);
}

TEST(SimSession, LobbyRequestsGetTheirRepliesLaidOutAsTheClientReadsThem) {
    sim::SimConfig config = Config();
    // The literal is split after \xA9 because a hex escape takes in every hex digit that follows,
    // and the letter a would count as one.
    config.dealers = {{10001,
                       {{1, "Dealer Alice"},
                        {2, "D\xC3\xA9"
                            "a"}}},
                      {60001, {{7, "Chen"}}}};
    config.updateServers = {"http://u1/", "http://u2/"};
    sim::CSimSession session(config, 47001, 5);
    // Only the expectations inside the call matter here; the code is dropped. No logon follows, so
    // the lobby requests below are answered in a session without a logged-on user.
    FetchPicture(session);

    auto dealers = Request(sim::CMD_AS_REQ_DEALERLIST, 36);
    sim::PutInt(dealers, 20, 10001);
    auto game = Request(sim::CMD_AS_REQ_LGAME_ADV, 116);
    sim::PutInt(game, 20, 5);
    sim::PutInt(game, 24, 10001);
    sim::PutInt(game, 100, 2);
    // The text and the number 42 are values the reply has to repeat, at offsets 112 and 244.
    auto lclobby = Request(sim::CMD_AS_REQ_LOGON_LCLOBBY, 176);
    sim::PutText(lclobby, 28, 128, "hello");
    sim::PutInt(lclobby, 156, 42);
    auto ftp = Request(sim::CMD_AS_REQ_FTPSVR, 32, 0);

    // The replyCodes list holds the codes in the order they must arrive, and an empty list means
    // the request gets no answer. The check runs only after the codes have matched, so it can
    // index as many replies as the list names.
    struct Case {
        const char* what;
        sim::Command request;
        std::vector<std::uint32_t> replyCodes;
        std::function<void(const std::vector<Bytes>&)> check;
    };
    const Case cases[] = {
        {"queue status",
         Request(sim::CMD_AS_REQ_QSTATUS, 48),
         {0x3300001},
         [](const std::vector<Bytes>& r) {
             // A fatal assertion inside a lambda leaves only the lambda, so the loop goes on to
             // the next case.
             ASSERT_EQ(r[0].size(), 48u);
             EXPECT_EQ(Int(r[0], 20), 0);
             // The game count and the game ids after it follow the dealers table in the config,
             // here 10001 and then 60001.
             EXPECT_EQ(Int(r[0], 36), 2);
             EXPECT_EQ(Int(r[0], 40), 10001);
             EXPECT_EQ(Int(r[0], 44), 60001);
         }},
        {"dealer list",
         dealers,
         {0x3300007},
         [](const std::vector<Bytes>& r) {
             // Each entry is an int id and a 52-byte name, 56 bytes together, so the second id is
             // at 36 + 56 = 92 and its name at 96.
             ASSERT_EQ(r[0].size(), 36u + 2 * 56u);
             EXPECT_EQ(Int(r[0], 20), 2);
             EXPECT_EQ(Int(r[0], 28), 10001);
             EXPECT_EQ(Int(r[0], 36), 1);
             EXPECT_EQ(Text(r[0], 40, 52), "Dealer Alice");
             EXPECT_EQ(Int(r[0], 92), 2);
             EXPECT_EQ(Text(r[0], 96, 52), "D\xC3\xA9"
                                           "a");
         }},
        {"enter game",
         game,
         {0x3300009},
         [](const std::vector<Bytes>& r) {
             EXPECT_EQ(Int(r[0], 20), 0);
             EXPECT_EQ(Int(r[0], 80), 5);
             EXPECT_GE(r[0].size(), 84u);
         }},
        {"leave game",
         Request(sim::CMD_REQ_OUTGAME, 36),
         {0x1000005, 0x3300006},
         [](const std::vector<Bytes>& r) {
             EXPECT_EQ(r[0].size(), 24u);
             EXPECT_EQ(Int(r[0], 20), 0);
             EXPECT_EQ(Int(r[1], 20), 0);
             // The same two amounts come back in the sub-lobby logon reply at offsets 36 and 248,
             // so both layouts must agree on them.
             EXPECT_EQ(Int64(r[1], 24), 1000000);
             EXPECT_EQ(Int64(r[1], 44), 2500);
         }},
        {"sub-lobby logon",
         lclobby,
         {0x330000B, 0x3300006},
         [](const std::vector<Bytes>& r) {
             ASSERT_GE(r[0].size(), 276u);
             EXPECT_EQ(Int(r[0], 20), 0);
             EXPECT_EQ(Int64(r[0], 36), 1000000);
             EXPECT_FALSE(Text(r[0], 44, 52).empty());
             EXPECT_EQ(Text(r[0], 112, 128), "hello");
             EXPECT_EQ(Int(r[0], 240), 1);
             EXPECT_EQ(Int(r[0], 244), 42);
             EXPECT_EQ(Int64(r[0], 248), 2500);
         }},
        {"update servers",
         ftp,
         {0x330000A},
         [](const std::vector<Bytes>& r) {
             ASSERT_GE(r[0].size(), 672u);
             EXPECT_EQ(Text(r[0], 32, 128), "http://u1/");
             EXPECT_EQ(Text(r[0], 160, 128), "http://u2/");
             // Addresses lie 128 bytes apart from offset 32. Only two are configured, so the third
             // place, at 32 + 2 * 128 = 288, must begin with a zero byte.
             EXPECT_EQ(r[0][288], 0);
         }},
        {"header-only notice", Request(0x1100005, 20), {}, [](const std::vector<Bytes>&) {}},
        {"text notice", Request(0x110000B, 172), {}, [](const std::vector<Bytes>&) {}},
        {"unknown code", Request(0x1234567, 24), {}, [](const std::vector<Bytes>&) {}},
    };
    // All cases run through one session in table order, so what an earlier request leaves behind
    // is present for the later ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto replies = Sent(session.OnCommand(c.request));
        std::vector<std::uint32_t> codes;
        for (const Bytes& reply : replies) {
            codes.push_back(Code(reply));
            EXPECT_EQ(static_cast<std::size_t>(Int(reply, 16)), reply.size() - 20);
        }
        ASSERT_EQ(codes, c.replyCodes);
        c.check(replies);
    }
}

// Seven entries at three per reply are sent as 3, 3 and 1, followed by an empty reply that carries
// the end mark. That makes four replies, and the end mark is never put on a reply with entries.
TEST(SimSession, QueueListComesInPiecesUnorderedAndEndsWithMinusOne) {
    sim::SimConfig config = Config();
    config.dealers = {{10001, {{3, "x"}}}};
    config.queueEntriesPerTable = 7;
    config.queueEntriesPerReply = 3;
    sim::CSimSession session(config, 47001, 6);
    auto request = Request(sim::CMD_AS_REQ_QLIST, 48);
    sim::PutInt(request, 20, 10001);
    sim::PutInt(request, 24, 3);
    auto replies = Sent(session.OnCommand(request));
    ASSERT_EQ(replies.size(), 4u);
    const std::int32_t counts[] = {3, 3, 1, 0};
    struct Entry {
        std::uint64_t a, b;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const Bytes& r = replies[i];
        EXPECT_EQ(Code(r), 0x3300002u);
        EXPECT_EQ(Int(r, 20), 0);
        EXPECT_EQ(Int(r, 28), 10001);
        EXPECT_EQ(Int(r, 88), 3);
        EXPECT_EQ(Int(r, 100), counts[i]);
        EXPECT_EQ(Int(r, 84), i + 1 == replies.size() ? -1 : 0);
        // Fatal, because the entries are read by offset next. A reply with three entries is 104 +
        // 24 * 3 = 176 bytes.
        ASSERT_EQ(r.size(), 104u + 24u * static_cast<std::size_t>(counts[i]));
        for (int e = 0; e < counts[i]; ++e) {
            const std::size_t at = 104 + 24 * static_cast<std::size_t>(e);
            entries.push_back(
                {static_cast<std::uint64_t>(Int64(r, at)), static_cast<std::uint64_t>(Int64(r, at + 8))});
        }
    }
    // Sent out of the client's order (B div 100, then A div 100), so the client's sorting shows.
    EXPECT_FALSE(std::is_sorted(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
        // Whole-number division puts values of one hundred into the same group: B values 250 and
        // 299 both give 2, and then A decides.
        return x.b / 100 != y.b / 100 ? x.b / 100 < y.b / 100 : x.a / 100 < y.a / 100;
    }));

    // An unknown table: just the end marker.
    sim::PutInt(request, 24, 99);
    auto none = Sent(session.OnCommand(request));
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(Int(none[0], 100), 0);
    EXPECT_EQ(Int(none[0], 84), -1);
}

// The number sent at offset 30 is the first result wanted, with 0 taken as 1. Of 12 results at 8
// per reply, 0 gives results 1 to 8, 9 gives the last four, 9 to 12, and 13 gives an empty reply
// that still begins at 13. A dealer not in the table also gets an empty reply.
TEST(SimSession, RoadRepliesContinueFromTheTotalTheClientSends) {
    sim::SimConfig config = Config();
    config.dealers = {{10001, {{1, "x"}}}, {60001, {{7, "y"}}}, {50001, {{2, "z"}}}};
    config.roadResults = 12;
    config.roadResultsPerReply = 8;
    sim::CSimSession session(config, 47001, 7);
    struct Case {
        std::int32_t game, dealer;
        std::uint16_t total;
        std::uint16_t begin, count, fields;
    };
    const Case cases[] = {
        {10001, 1, 0, 1, 8, 7}, {10001, 1, 9, 9, 4, 7}, {10001, 1, 13, 13, 0, 7},
        {60001, 7, 0, 1, 8, 4}, {50001, 2, 0, 1, 8, 2}, {10001, 5, 0, 1, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.game << "/" << c.dealer << " from " << c.total);
        auto request = Request(sim::CMD_AS_REQ_CS_REQUEST_ROAD, 32);
        sim::PutInt(request, 20, c.game);
        sim::PutInt(request, 24, c.dealer);
        sim::PutU16(request, 28, 1);
        sim::PutU16(request, 30, c.total);
        auto replies = Sent(session.OnCommand(request));
        ASSERT_EQ(replies.size(), 1u);
        const Bytes& r = replies[0];
        EXPECT_EQ(Code(r), 0x330000Eu);
        EXPECT_EQ(Int(r, 24), c.dealer);
        EXPECT_EQ(sim::GetU16(r, 30), c.begin);
        EXPECT_EQ(sim::GetU16(r, 32), c.count);
        EXPECT_EQ(sim::GetU16(r, 34), c.fields);
        EXPECT_EQ(r[36], 1);
        // (fields x bytes per field + 1) bytes per result after offset 41.
        ASSERT_EQ(r.size(), 41u + (c.fields + 1u) * c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            // With 7 fields a result takes 8 bytes, so the second one starts at 41 + 8 = 49. The
            // pointer is not range-checked, which is why the size assertion above must be fatal.
            const std::uint8_t* result = r.data() + 41 + (c.fields + 1u) * i;
            EXPECT_EQ(result[c.fields - 1], 0) << "flag of result " << i;
            // The first three bytes of a result in this game must each lie between 1 and 6.
            if (c.game == 60001) {
                for (int d = 0; d < 3; ++d) {
                    EXPECT_TRUE(result[d] >= 1 && result[d] <= 6);
                }
            }
        }
    }
}

TEST(SimSession, SwitchesReplaceOrHoldTheAnswer) {
    // The set function changes the config before the session is built from it. An empty kinds list
    // means no action at all, and firstCode is compared only when the first action is a send, so
    // it stays 0 for the close and the silent case.
    struct Case {
        const char* what;
        std::function<void(sim::SimConfig&)> set;
        std::vector<SimAction::Kind> kinds;
        std::uint32_t firstCode;
        int delayMs;
    };
    const std::uint32_t pic = sim::CMD_SV_REQ_CHECK_PIC;
    const Case cases[] = {
        {"plain", [](sim::SimConfig&) {}, {SimAction::Kind::Send}, 0x10041, 0},
        {"error message",
         [&](sim::SimConfig& c) {
             c.errorMessages[pic] = {9900002, "go away"};
         },
         {SimAction::Kind::Send},
         0x10000,
         0},
        {"refusal without a status field",
         [&](sim::SimConfig& c) { c.refusals[pic] = 120104; },
         {SimAction::Kind::Send},
         0x10000,
         0},
        {"drop", [&](sim::SimConfig& c) { c.dropOn.insert(pic); }, {SimAction::Kind::Close}, 0, 0},
        {"silent", [&](sim::SimConfig& c) { c.silentOn.insert(pic); }, {}, 0, 0},
        {"delay", [&](sim::SimConfig& c) { c.delaysMs[pic] = 250; }, {SimAction::Kind::Send}, 0x10041, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimConfig config = Config();
        c.set(config);
        sim::CSimSession session(config, 47001, 8);
        auto actions = session.OnCommand(Request(pic, 52, 31));
        std::vector<SimAction::Kind> kinds;
        for (const SimAction& a : actions) {
            kinds.push_back(a.kind);
            EXPECT_EQ(a.delayMs, c.delayMs);
        }
        // Fatal, so that the first action is looked at only when the list is as expected.
        ASSERT_EQ(kinds, c.kinds);
        if (!actions.empty() && actions[0].kind == SimAction::Kind::Send) {
            const Bytes& sent = actions[0].command;
            EXPECT_EQ(Code(sent), c.firstCode);
            EXPECT_EQ(Int(sent, 8), 31);
            if (c.firstCode == 0x10000) {
                ASSERT_EQ(sent.size(), 184u);
                // Both message cases share this check: an empty errorMessages means the number
                // must come from the refusal. The message is 184 bytes, a 24-byte start and a
                // 160-byte text.
                EXPECT_EQ(Int(sent, 20), config.errorMessages.empty() ? 120104 : 9900002);
            }
        }
    }
    sim::SimConfig config = Config();
    config.errorMessages[pic] = {7, std::string(200, 'x')};
    sim::CSimSession session(config, 47001, 9);
    // Copied by value because the vector returned by OnCommand is gone at the end of this
    // statement.
    const Bytes sent = session.OnCommand(Request(pic, 52)).at(0).command;
    EXPECT_EQ(Text(sent, 24, 160), std::string(160, 'x')); // cut to the field, no terminator
}

TEST(SimSession, KeepAliveIsAHeaderWithTheConfiguredChannel) {
    sim::SimConfig config = Config();
    config.keepAliveChannel = 7;
    sim::CSimSession session(config, 47001, 10);
    // The same bytes are fed back below as the client's echo, and no action may result; otherwise
    // the two sides would keep answering each other.
    const Bytes keepAlive = session.KeepAlive();
    ASSERT_EQ(keepAlive.size(), 20u);
    EXPECT_EQ(Code(keepAlive), 1u);
    EXPECT_EQ(Int(keepAlive, 12), 7);
    EXPECT_EQ(Int(keepAlive, 16), 0);
    // The client's echo needs no answer.
    EXPECT_TRUE(session.OnCommand(keepAlive).empty());
}

} // namespace
