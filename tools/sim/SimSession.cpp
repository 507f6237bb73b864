/*
 * Turns one decoded client command into the sends or closes that the connection layer has to carry
 * out. OnCommand applies the configured misbehaviour first and hands what is left to Answer, which
 * picks a builder by request code and wraps each finished reply in an action. Little is remembered
 * between commands: the pending picture code, the user and client id of the last accepted logon,
 * and the random generator. A client therefore needs a picture before it logs on, and a logon
 * before the lobby reply can carry its client id.
 */
#include "tools/sim/SimSession.h"

#include "tools/sim/VerifyPicture.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace sim {

namespace {

using net::kOffCmd;
using net::kOffCmdId;
using net::kOffDataLen;

// One road result is `fields` values of `fieldBytes` each, the last of them a flag. With {7, 1}
// that is seven bytes, and since Road adds a spare one, results lie eight bytes apart.
struct RoadShape {
    std::uint16_t fields = 0;
    std::uint8_t fieldBytes = 0;
};

// A game without a case gets the zero shape, which Road answers with no results even if its
// dealers are configured. A new game needs a case here before its tables can show a road.
RoadShape ShapeOf(std::int32_t gameId) {
    switch (gameId) {
    case 10001:
    case 10002:
    case 70001:
    case 90001:
        return {7, 1};
    case 50001:
    case 50002:
    case 50003:
        return {2, 1};
    case 60001:
        return {4, 1};
    default:
        return {};
    }
}

// A stable pseudo-random number for one result of one table, so repeated road requests agree.
std::uint32_t Mix(std::int32_t a, std::int32_t b, std::int32_t c) {
    // Multiplication binds tighter than ^, so each argument is scaled by its own constant before
    // the three are combined. The arithmetic is unsigned, so negative ids and overflow simply
    // wrap. The shifts below then bring high bits down into the low ones, on which callers' small
    // remainders such as `mix % 4` depend.
    std::uint32_t x = static_cast<std::uint32_t>(a) * 2654435761U ^ static_cast<std::uint32_t>(b) * 40503U ^
                      static_cast<std::uint32_t>(c) * 2246822519U;
    x ^= x >> 15;
    x *= 2246822519U;
    x ^= x >> 13;
    return x;
}

} // namespace

// Between them the three users cover both lobbies (3), the first alone (1) and the second alone
// (2). Their empty certificates make Logon invent one.
std::vector<SimUser> DefaultUsers() {
    return {{"demo", "demo", 1001, 1, 3, ""},
            {"lconly", "lconly", 1002, 1, 1, ""},
            {"p2ponly", "p2ponly", 1003, 1, 2, ""}};
}

// The configuration is held by reference: it must outlive the session, and a later change to it
// shows in the next command. Equal seeds with the same order of calls repeat the same codes and
// certificates.
CSimSession::CSimSession(const SimConfig& config, std::uint16_t ownPort, std::uint32_t seed)
    : m_config(config), m_ownPort(ownPort), m_random(seed) {}

// An entry counts as a refusal even when its value is 0. CMD_REQ_OUTGAME with a refusal of 0, for
// example, answers with status 0 but leaves out the amount notice that follows a success.
std::optional<std::int32_t> CSimSession::Refusal(std::uint32_t code) const {
    auto it = m_config.refusals.find(code);
    if (it == m_config.refusals.end()) {
        return std::nullopt;
    }
    return it->second;
}

// The result points into the configuration and holds only while that dealer list is unchanged.
// nullptr covers an unknown game as well as an unknown dealer, and with duplicate ids the first
// entry wins.
const SimDealer* CSimSession::FindDealer(std::int32_t gameId, std::int32_t dealerId) const {
    auto game = m_config.dealers.find(gameId);
    if (game == m_config.dealers.end()) {
        return nullptr;
    }
    auto it = std::find_if(game->second.begin(), game->second.end(),
                           [&](const SimDealer& d) { return d.id == dealerId; });
    return it == game->second.end() ? nullptr : &*it;
}

std::vector<SimAction> CSimSession::OnCommand(std::span<const std::uint8_t> command) {
    // The reads of length, code and id below need a whole header, so anything shorter is ignored.
    if (command.size() < net::kCommandHeaderSize) {
        return {};
    }
    // Zero fill after the data is cut off, and a length field claiming more than has arrived is
    // capped at what is there. With a 20-byte header and nDataLen 8, a 32-byte command becomes 28
    // bytes.
    const std::size_t length =
        std::min<std::size_t>(command.size(), net::kCommandHeaderSize + net::ReadLe32(command, kOffDataLen));
    command = command.first(length);
    const std::uint32_t code = net::ReadLe32(command, kOffCmd);
    const std::uint32_t cmdId = net::ReadLe32(command, kOffCmdId);
    switch (code) {
    case SYS_SYN:
    case net::CMD_SV_REQ_DATA_TO_HASH:
    case net::CMD_SV_REQ_CHECK_HASH:
    case net::CMD_SV_REQ_ACCEPT_KEY2:
        return {}; // an echo, or a key-exchange step the codec has answered
    default:
        break;
    }
    // The order of these checks decides which switch wins when one request code has several:
    // silence, then a dropped connection, then an error message, and last the refusals applied
    // inside Answer.
    if (m_config.silentOn.contains(code)) {
        return {};
    }
    auto delay = m_config.delaysMs.find(code);
    const int delayMs = delay == m_config.delaysMs.end() ? 0 : delay->second;
    std::vector<SimAction> actions;
    if (m_config.dropOn.contains(code)) {
        // A close waits for the configured delay just as a reply would.
        actions.push_back({SimAction::Kind::Close, {}, delayMs});
        return actions;
    }
    if (auto error = m_config.errorMessages.find(code); error != m_config.errorMessages.end()) {
        actions.push_back(
            {SimAction::Kind::Send, ErrorMessage(cmdId, error->second.code, error->second.text), delayMs});
        return actions;
    }
    actions = Answer(code, cmdId, command);
    // Answer leaves the delay at 0. All replies to one request get the same delay here, so an
    // amount notice falls due together with the reply it follows.
    for (SimAction& action : actions) {
        action.delayMs = delayMs;
    }
    return actions;
}

std::vector<SimAction> CSimSession::Answer(std::uint32_t code, std::uint32_t cmdId,
                                           std::span<const std::uint8_t> command) {
    std::vector<Command> replies;
    // Looked up once for the cases below, except that Logon and QueueList ask for their own
    // refusal.
    const auto refusal = Refusal(code);
    switch (code) {
    case CMD_SV_REQ_CHECK_PIC:
    case CMD_AS_REQ_DEALERLIST:
    case CMD_AS_REQ_FTPSVR:
    case CMD_AS_REQ_CS_REQUEST_ROAD:
        // Their replies have no status field: a refusal travels as an error message.
        if (refusal) {
            replies.push_back(ErrorMessage(cmdId, *refusal, "request refused"));
        } else if (code == CMD_SV_REQ_CHECK_PIC) {
            replies.push_back(Picture(cmdId));
        } else if (code == CMD_AS_REQ_DEALERLIST) {
            replies.push_back(DealerList(cmdId, command));
        } else if (code == CMD_AS_REQ_CS_REQUEST_ROAD) {
            replies.push_back(Road(cmdId, command));
        } else {
            Command reply = NewCommand(CMD_AS_REP_FTPSVR, cmdId, ftp_rep::kSize);
            // Servers beyond kMaxServers are left out, since the reply has a fixed size.
            for (std::size_t i = 0; i < m_config.updateServers.size() && i < ftp_rep::kMaxServers; ++i) {
                PutText(reply, ftp_rep::kFirst + i * ftp_rep::kWidth, ftp_rep::kWidth,
                        m_config.updateServers[i]);
            }
            replies.push_back(std::move(reply));
        }
        break;
    case CMD_REQ_LOGON:
        replies.push_back(Logon(cmdId, command));
        break;
    case CMD_REQ_OUTGAME: {
        Command reply = NewCommand(CMD_REP_OUTGAME, cmdId, outgame_rep::kSize);
        PutInt(reply, outgame_rep::kStatus, refusal.value_or(0));
        replies.push_back(std::move(reply));
        // A success is followed by a separate amount notice; a refusal sends the status alone.
        if (!refusal) {
            replies.push_back(Amount(0));
        }
        break;
    }
    case CMD_AS_REQ_QSTATUS: {
        const auto games = static_cast<std::int32_t>(m_config.dealers.size());
        // Each game takes one four-byte id, so two configured games add 8 bytes after the fixed
        // part. The ids go out in ascending order, as the map keeps them, and are listed even when
        // the status is a refusal.
        Command reply =
            NewCommand(CMD_AS_REP_QSTATUS, cmdId, qstatus_rep::kValues + 4 * m_config.dealers.size());
        PutInt(reply, qstatus_rep::kStatus, refusal.value_or(0));
        PutInt(reply, qstatus_rep::kCount, games);
        std::size_t at = qstatus_rep::kValues;
        for (const auto& [gameId, dealers] : m_config.dealers) {
            PutInt(reply, at, gameId);
            at += 4;
        }
        replies.push_back(std::move(reply));
        break;
    }
    case CMD_AS_REQ_QLIST:
        replies = QueueList(cmdId, command);
        break;
    case CMD_AS_REQ_LGAME_ADV: {
        Command reply = NewCommand(CMD_AS_REP_LGAME_ADV, cmdId, lgame_rep::kSize);
        const std::int32_t gameId = GetInt(command, lgame_req::kGameId);
        const std::int32_t dealerId = GetInt(command, lgame_req::kDealerId);
        // A table that is not configured gives status 1, but a configured refusal overrides either
        // outcome. The ids and the value are echoed whatever the status.
        const bool known = FindDealer(gameId, dealerId) != nullptr;
        PutInt(reply, lgame_rep::kStatus, refusal.value_or(known ? 0 : 1));
        PutInt(reply, lgame_rep::kGameId, gameId);
        PutInt(reply, lgame_rep::kDealerId, dealerId);
        PutInt(reply, lgame_rep::kValue, GetInt(command, lgame_req::kValue));
        replies.push_back(std::move(reply));
        break;
    }
    case CMD_AS_REQ_LOGON_LCLOBBY: {
        Command reply = NewCommand(CMD_AS_REP_LOGON_LCLOBBY, cmdId, lclobby_rep::kSize);
        PutInt(reply, lclobby_rep::kResult, refusal.value_or(0));
        if (!refusal) {
            // This is the id stored by the last accepted logon, or 0 if there has been none; the
            // request itself is not checked for a logon.
            PutInt(reply, lclobby_rep::kClientId, m_clientId);
            PutInt64(reply, lclobby_rep::kAmount, m_config.amount);
            PutText(reply, lclobby_rep::kName, lclobby_rep::kNameWidth, "LC Lobby \xE5\xA4\xA7\xE5\x8E\x85");
            PutInt(reply, lclobby_rep::kUtf8Flag, 1);
            PutInt64(reply, lclobby_rep::kAmount2, m_config.amount2);
        }
        // The client's text and value are returned on a refusal too, unlike the fields above.
        PutText(reply, lclobby_rep::kText, lclobby_rep::kTextWidth,
                GetText(command, lclobby_req::kText, lclobby_req::kTextWidth));
        PutInt(reply, lclobby_rep::kValue, GetInt(command, lclobby_req::kValue));
        replies.push_back(std::move(reply));
        if (!refusal) {
            replies.push_back(Amount(0));
        }
        break;
    }
    default:
        // The header-only notices and unknown codes get no answer.
        break;
    }
    std::vector<SimAction> actions;
    // Actions keep the order of the replies, which puts an amount notice after its main reply and
    // the queue's end marker after its entries.
    for (Command& reply : replies) {
        actions.push_back({SimAction::Kind::Send, std::move(reply), 0});
    }
    return actions;
}

Command CSimSession::ErrorMessage(std::uint32_t cmdId, std::int32_t code, const std::string& text) const {
    Command reply = NewCommand(net::CMD_SV_ERROR_MSG, cmdId, error_msg::kSize);
    PutInt(reply, error_msg::kCode, code);
    PutText(reply, error_msg::kText, error_msg::kTextWidth, text);
    return reply;
}

Command CSimSession::Picture(std::uint32_t cmdId) {
    // The argument of value_or is evaluated in any case, so a random code is drawn from the
    // generator even when a fixed one is set. Making this conditional would shift every later
    // random value for a given seed.
    std::string code = m_config.fixedCode.value_or(RandomCode(m_random));
    auto picture = BuildVerifyPicture(code, static_cast<std::uint32_t>(m_random()));
    if (!picture) {
        // A fixed code that is not four digits still gates the logon, drawn as four random digits.
        picture = BuildVerifyPicture(RandomCode(m_random), static_cast<std::uint32_t>(m_random()));
    }
    // The configured code is remembered, not the digits drawn as a fallback, so Logon compares
    // with the former. A new picture replaces a code that is still pending.
    m_code = code;
    Command reply = NewCommand(CMD_SV_REP_CHECK_PIC, cmdId, check_pic_rep::kPicture + picture->size());
    PutInt(reply, check_pic_rep::kPictureSize, static_cast<std::int32_t>(picture->size()));
    PutInt(reply, check_pic_rep::kValue, 0);
    std::copy(picture->begin(), picture->end(), reply.begin() + check_pic_rep::kPicture);
    return reply;
}

Command CSimSession::Logon(std::uint32_t cmdId, std::span<const std::uint8_t> command) {
    const std::string name = GetText(command, logon_req::kName, logon_req::kNameWidth);
    const std::string password = GetText(command, logon_req::kPassword, logon_req::kPasswordWidth);
    const std::string code = GetText(command, logon_req::kCode, logon_req::kCodeWidth);
    // A code is good for one attempt: a refused logon needs a new picture.
    const std::optional<std::string> expected = std::exchange(m_code, std::nullopt);

    auto user = std::find_if(m_config.users.begin(), m_config.users.end(),
                             [&](const SimUser& u) { return u.name == name; });
    // A configured refusal comes before the checks, so even correct credentials fail with its
    // code. Otherwise the first mismatch decides, in the order name, password, picture code: a
    // wrong password together with a wrong code reports wrongPasswordCode.
    std::optional<std::int32_t> refusal = Refusal(CMD_REQ_LOGON);
    if (!refusal) {
        if (user == m_config.users.end()) {
            refusal = m_config.unknownUserCode;
        } else if (user->password != password) {
            refusal = m_config.wrongPasswordCode;
        } else if (!expected || *expected != code) {
            refusal = m_config.wrongCodeCode;
        }
    }
    // A refused logon carries no server entries, so its reply ends where the entries would begin.
    const std::size_t entries = refusal ? 0 : m_config.agentServers.size();
    Command reply = NewCommand(CMD_REP_LOGON, cmdId, logon_rep::kEntries + entries * logon_rep::kEntrySize);
    if (refusal) {
        PutInt(reply, logon_rep::kResult, 1);
        PutInt(reply, logon_rep::kValue, *refusal);
        return reply;
    }
    // `user` can be dereferenced from here on, because an unknown name has either set a refusal or
    // met a configured one. A refused logon returns before this point and leaves the previous user
    // and client id in place.
    m_user = user->name;
    m_clientId = user->clientId;
    std::string certificate = user->certificate;
    if (certificate.empty()) {
        // Eight hex digits and the terminating zero fill the buffer exactly. Four rounds give a
        // certificate of 32 characters, new for each logon.
        char hex[9];
        for (int i = 0; i < 4; ++i) {
            std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(m_random()));
            certificate += hex;
        }
    }
    PutInt(reply, logon_rep::kResult, 0);
    PutInt(reply, logon_rep::kValue, 0);
    PutInt(reply, logon_rep::kClientId, user->clientId);
    PutInt(reply, logon_rep::kSystemId, user->systemId);
    PutInt(reply, logon_rep::kLobbyFlags, user->lobbyFlags);
    PutInt(reply, logon_rep::kEntryCount, static_cast<std::int32_t>(entries));
    PutText(reply, logon_rep::kUpdateAddress, logon_rep::kUpdateAddressWidth, m_config.updateAddress);
    PutText(reply, logon_rep::kCertificate, logon_rep::kCertificateWidth, certificate);
    for (std::size_t i = 0; i < entries; ++i) {
        const SimServerAddress& server = m_config.agentServers[i];
        const std::size_t at = logon_rep::kEntries + i * logon_rep::kEntrySize;
        PutInt(reply, at, 0);
        // The port is replaced per entry, so a list can mix the simulator itself with servers on
        // other ports.
        PutU16(reply, at + logon_rep::kEntryPort, server.port == 0 ? m_ownPort : server.port);
        PutText(reply, at + logon_rep::kEntryHost, logon_rep::kEntryHostWidth, server.host);
    }
    return reply;
}

Command CSimSession::DealerList(std::uint32_t cmdId, std::span<const std::uint8_t> command) {
    const std::int32_t gameId = GetInt(command, dealer_req::kGameId);
    auto game = m_config.dealers.find(gameId);
    // An unknown game gives a count of 0 and a valid empty list. That also keeps the loop below
    // from touching `game` when it is the end iterator.
    const std::size_t count = game == m_config.dealers.end() ? 0 : game->second.size();
    Command reply =
        NewCommand(CMD_AS_REP_DEALERLIST, cmdId, dealer_rep::kEntries + count * dealer_rep::kEntrySize);
    PutInt(reply, dealer_rep::kCount, static_cast<std::int32_t>(count));
    PutInt(reply, dealer_rep::kValue, 0);
    PutInt(reply, dealer_rep::kGameId, gameId);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = dealer_rep::kEntries + i * dealer_rep::kEntrySize;
        PutInt(reply, at, game->second[i].id);
        PutText(reply, at + dealer_rep::kEntryName, dealer_rep::kEntryNameWidth, game->second[i].name);
    }
    return reply;
}

std::vector<Command> CSimSession::QueueList(std::uint32_t cmdId, std::span<const std::uint8_t> command) {
    const std::int32_t gameId = GetInt(command, qlist_req::kGameId);
    const std::int32_t dealerId = GetInt(command, qlist_req::kDealerId);
    // Builds any queue reply up to its entries, which the caller fills in. The end marker is 0
    // while more replies follow and -1 on the last one.
    auto make = [&](std::int32_t status, std::int32_t endMarker, std::size_t entries) {
        Command reply =
            NewCommand(CMD_AS_REP_QLIST, cmdId, qlist_rep::kEntries + entries * qlist_rep::kEntrySize);
        PutInt(reply, qlist_rep::kStatus, status);
        PutInt(reply, qlist_rep::kGameId, gameId);
        PutInt(reply, qlist_rep::kEndMarker, endMarker);
        PutInt(reply, qlist_rep::kDealerId, dealerId);
        PutInt(reply, qlist_rep::kValue, 0);
        PutInt(reply, qlist_rep::kCount, static_cast<std::int32_t>(entries));
        return reply;
    };
    std::vector<Command> replies;
    if (auto refusal = Refusal(CMD_AS_REQ_QLIST)) {
        // A refusal still carries the end marker, so the list is finished with this single reply.
        replies.push_back(make(*refusal, -1, 0));
        return replies;
    }
    const int total = FindDealer(gameId, dealerId) != nullptr ? m_config.queueEntriesPerTable : 0;
    // At least one entry per reply, or a setting of 0 would keep the loop from advancing. With the
    // defaults, 7 entries at 3 per reply leave as 3, 3 and 1, followed by the end marker.
    const int perReply = std::max(1, m_config.queueEntriesPerReply);
    // Entries go out in the server's own order; the client sorts them once the end marker arrives.
    for (int first = 0; first < total; first += perReply) {
        const int n = std::min(perReply, total - first);
        Command reply = make(0, 0, static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const int index = first + i;
            const std::uint32_t mix = Mix(gameId, dealerId, index);
            // B spreads over a few hundreds with ties inside one hundred, so the order needs A too.
            const std::int64_t b =
                static_cast<std::int64_t>(mix % 4) * 100 + static_cast<std::int64_t>(mix >> 8) % 100;
            // The remainder stays below 97 while the base grows by 1000 per entry, so A is unique
            // and rises with the index: 1000 to 1096 for index 0, 2000 to 2096 for index 1. B
            // ranges from 0 to 399.
            const std::int64_t a =
                static_cast<std::int64_t>(index + 1) * 1000 + static_cast<std::int64_t>(mix % 97);
            const std::size_t at = qlist_rep::kEntries + static_cast<std::size_t>(i) * qlist_rep::kEntrySize;
            PutInt64(reply, at, a);
            PutInt64(reply, at + 8, b);
            PutInt(reply, at + 16, index);
            PutInt(reply, at + 20, static_cast<std::int32_t>(mix % 9));
        }
        replies.push_back(std::move(reply));
    }
    // The end marker travels in a reply of its own without entries. For an unknown table it is the
    // whole answer.
    replies.push_back(make(0, -1, 0));
    return replies;
}

Command CSimSession::Road(std::uint32_t cmdId, std::span<const std::uint8_t> command) {
    const std::int32_t gameId = GetInt(command, road_req::kGameId);
    const std::int32_t dealerId = GetInt(command, road_req::kDealerId);
    const std::uint16_t requestedTotal = GetU16(command, road_req::kTotal);
    const RoadShape shape = ShapeOf(gameId);
    // Results are numbered from 1, and the requested number is the first one sent; 0 is treated as
    // 1.
    const int begin = std::max<int>(1, requestedTotal);
    int count = 0;
    if (shape.fields != 0 && FindDealer(gameId, dealerId) != nullptr && begin <= m_config.roadResults) {
        // The count is limited by the reply size and by what remains. With 12 results and 8 per
        // reply, a request for 1 gets results 1 to 8, a request for 9 gets 9 to 12, and one for 13
        // gets none.
        count = std::min(m_config.roadResultsPerReply, m_config.roadResults - begin + 1);
    }
    // Every result is its fields followed by one spare byte.
    const std::size_t record = static_cast<std::size_t>(shape.fields) * shape.fieldBytes + 1;
    Command reply = NewCommand(CMD_AS_REP_CS_REQUEST_ROAD, cmdId,
                               road_rep::kData + record * static_cast<std::size_t>(count));
    PutInt(reply, road_rep::kDealerId, dealerId);
    PutU16(reply, road_rep::kRoadId, 1);
    PutU16(reply, road_rep::kBeginIndex, static_cast<std::uint16_t>(begin));
    PutU16(reply, road_rep::kCount, static_cast<std::uint16_t>(count));
    PutU16(reply, road_rep::kFields, shape.fields);
    reply[road_rep::kFieldBytes] = shape.fieldBytes;
    for (int r = 0; r < count; ++r) {
        // Mixing in the absolute result number rather than `r` gives a result the same content
        // whichever request fetches it.
        const std::uint32_t mix = Mix(gameId, dealerId, begin + r);
        std::uint8_t* field = reply.data() + road_rep::kData + record * static_cast<std::size_t>(r);
        for (std::uint16_t f = 0; f + 1 < shape.fields; ++f) {
            // Each value starts four bits further up in the same number. The loop stops one short
            // of the field count because the last field is the flag.
            const std::uint32_t part = mix >> (f * 4);
            if (shape.fields == 7) {
                // Seven-field games get values from 1 to 52, except game 10001, which gets 1 to 9.
                // The other shapes get 1 to 6 for four fields and 0 to 36 for two.
                field[f] = static_cast<std::uint8_t>(1 + part % (gameId == 10001 ? 9 : 52));
            } else if (shape.fields == 4) {
                field[f] = static_cast<std::uint8_t>(1 + part % 6);
            } else {
                field[f] = static_cast<std::uint8_t>(part % 37);
            }
        }
        field[shape.fields - 1] = 0; // the flag: a regular outcome
    }
    return reply;
}

// The command id is 0 instead of the request's, as this notice follows a reply rather than being
// one.
Command CSimSession::Amount(std::int32_t status) {
    Command reply = NewCommand(CMD_AS_REP_AMOUNT, 0, amount_rep::kSize);
    PutInt(reply, amount_rep::kStatus, status);
    PutInt64(reply, amount_rep::kAmount, m_config.amount);
    PutInt64(reply, amount_rep::kAmount2, m_config.amount2);
    return reply;
}

Command CSimSession::KeepAlive() {
    // The command is a bare header with a random id from 0 to 32767. Drawing it advances the
    // generator that also makes picture codes and certificates, so keep-alives change which of
    // those come next.
    Command command =
        NewCommand(SYS_SYN, static_cast<std::uint32_t>(m_random() % 32768), net::kCommandHeaderSize);
    net::WriteLe32(command, net::kOffChannel, m_config.keepAliveChannel);
    return command;
}

} // namespace sim
