/*
 * Builds the client's requests and takes apart the server's replies. A request fills a fixed-size
 * buffer at fixed offsets, gets its header last and goes to SendCmd; an incoming command enters
 * through OnCommand, which picks a handler by code, and the handler checks the size, updates the
 * stored state and tells the observer. m_valuesLock guards the logon values and amounts,
 * m_recordsLock the records per game and dealer and the queue of open road requests; both are
 * released before the observer is called. A pair has to be registered by insertDealer, which the
 * dealer list does, before its tables or roads can be stored.
 */
#include "protocol/AgentBusiness.h"

#include "platform/Secrets.h"
#include "protocol/Commands.h"
#include "protocol/Wire.h"
#include "xml/XmlDoc.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace protocol {

namespace {

using Buffer = std::vector<std::uint8_t>;

// Stops at the first malformed byte and keeps what was converted before it; the field stays zero-filled.
std::array<char16_t, 52> ToWideField(std::string_view utf8) {
    std::array<char16_t, 52> wide{};
    std::size_t capacity = wide.size();
    xml::Utf8ToUtf16(utf8.data(), utf8.size(), wide.data(), capacity);
    return wide;
}

// Entries of `width` bytes from `offset` that the command really holds, at most the announced count.
std::size_t EntriesThatFit(std::span<const std::uint8_t> command, std::size_t offset, std::size_t width,
                           std::int32_t announced) {
    // Both tests protect the arithmetic below: a negative count would become a huge unsigned
    // number, and the subtraction would wrap for a command shorter than the offset. With 50 bytes,
    // offset 40, width 4 and 5 announced entries, the result is 2.
    if (announced <= 0 || command.size() < offset) {
        return 0;
    }
    return std::min(static_cast<std::size_t>(announced), (command.size() - offset) / width);
}

// Fills in a request's header and returns its id.
std::uint32_t WriteRequestHeader(std::span<std::uint8_t> command, std::uint32_t code, bool randomId) {
    // The buffer must already have its final size and be no shorter than the header, since the
    // data length is computed by subtraction. Requests that ask for no id carry 0.
    CommandHeader header;
    header.ncmd = code;
    header.ncmdID = randomId ? net::NextCommandId() : 0;
    // The framing writes the same length again; setting it here makes the handed-over bytes the wire form.
    header.nDataLen = static_cast<std::uint32_t>(command.size() - net::kCommandHeaderSize);
    WriteHeader(command, header);
    return header.ncmdID;
}

} // namespace

bool CAgentBusiness::Send(std::span<std::uint8_t> command, std::uint32_t code, bool randomId) {
    // The header goes into the caller's own buffer, so the body fields may be written before this
    // call but the size may not change after it. The result is that of SendCmd; the server's
    // answer arrives later through OnCommand.
    WriteRequestHeader(command, code, randomId);
    return SendCmd(command);
}

bool CAgentBusiness::requestCheckPic() {
    // The vector starts out zero-filled, so whatever a request does not write explicitly is sent
    // as zero. The other requests rely on this too.
    Buffer cmd(kCheckPicReqSize);
    return Send(cmd, CMD_SV_REQ_CHECK_PIC, true);
}

bool CAgentBusiness::requestLogon(std::string_view loginName, std::string_view password,
                                  std::string_view verificationCode, int hasClientId, int clientId) {
    {
        // The name is stored before anything is sent, so getUserName returns it even when the
        // logon fails.
        std::lock_guard lock(m_valuesLock);
        m_userName = std::string(loginName);
    }
    Buffer cmd(kLogonReqSize);
    WriteI32(cmd, 28, clientId);
    // The fields follow from their widths: the name ends at 32 + 52 = 84, the password at 84 + 52
    // = 136 and the verification code at 140 + 4 = 144. A changed width moves everything behind
    // it.
    WriteText(cmd, 32, 52, loginName);
    WriteText(cmd, 84, 52, password);
    WriteI32(cmd, 136, hasClientId);
    WriteText(cmd, 140, 4, verificationCode);
    WriteI32(cmd, 144, 2);
    const bool sent = Send(cmd, CMD_REQ_LOGON, true);
    // The buffer holds the password in plain form, so it is cleared whether or not the send
    // worked, and only after SendCmd has returned.
    platform::SecureClear(cmd);
    return sent;
}

bool CAgentBusiness::requestFtpServer(int serverCount) {
    Buffer cmd(kFtpServerReqSize);
    WriteI32(cmd, 20, serverCount);
    // The client id is the one stored by the latest logon reply, from OnLogonReply or
    // OnLogonLcLobby.
    WriteI32(cmd, 24, getClientId());
    return Send(cmd, CMD_AS_REQ_FTPSVR, false);
}

bool CAgentBusiness::requestLogonLcLobby(int value, std::string_view text) {
    Buffer cmd(kLogonLcLobbyReqSize);
    WriteText(cmd, 28, 128, text);
    WriteI32(cmd, 156, value);
    return Send(cmd, CMD_AS_REQ_LOGON_LCLOBBY, true);
}

bool CAgentBusiness::requestQueueStatus() {
    Buffer cmd(kQueueStatusReqSize);
    return Send(cmd, CMD_AS_REQ_QSTATUS, true);
}

bool CAgentBusiness::requestDealerList(int gameId) {
    Buffer cmd(kDealerListReqSize);
    WriteI32(cmd, 20, gameId);
    return Send(cmd, CMD_AS_REQ_DEALERLIST, true);
}

bool CAgentBusiness::requestTableList(int gameId, int dealerId) {
    {
        // OnQueueList appends to the stored list, so it is emptied before a new request or the old
        // entries would show up again. For an unknown pair the request is sent all the same, but
        // the entries of its reply are dropped there.
        std::lock_guard lock(m_recordsLock);
        const auto it = m_records.find({gameId, dealerId});
        if (it != m_records.end()) {
            it->second.queueList.clear();
        } else {
            TraceLog().Log("CAgentBusiness requestTableList() error :: can not find GameID & DealerID");
        }
    }
    Buffer cmd(kQueueListReqSize);
    WriteI32(cmd, 20, gameId);
    WriteI32(cmd, 24, dealerId);
    return Send(cmd, CMD_AS_REQ_QLIST, true);
}

bool CAgentBusiness::requestLoginGame(int value, int gameId, int dealerId, int queueIndex) {
    QueueEntry entry;
    {
        // The entry is copied under the lock because a reply may refill or sort the list
        // meanwhile. The index refers to the list as stored: OnQueueList keeps it after end marker
        // 0 and empties it after -1.
        std::lock_guard lock(m_recordsLock);
        const auto it = m_records.find({gameId, dealerId});
        if (it != m_records.end() && queueIndex >= 0 &&
            static_cast<std::size_t>(queueIndex) < it->second.queueList.size()) {
            entry = it->second.queueList[static_cast<std::size_t>(queueIndex)];
        }
    }
    Buffer cmd(kLoginGameReqSize);
    WriteI32(cmd, 20, value);
    WriteI32(cmd, 24, gameId);
    WriteI64(cmd, 28, entry.a);
    WriteI64(cmd, 36, entry.b);
    WriteI32(cmd, 100, dealerId);
    WriteI32(cmd, 104, 1);
    // Does the work of Send in two steps, because the id is wanted for the trace line and Send
    // does not hand it out.
    const std::uint32_t id = WriteRequestHeader(cmd, CMD_AS_REQ_LGAME_ADV, true);
    TraceLog().Log("AgentBusiness requestLoginGame cmdid = 0x%x", id);
    return SendCmd(cmd);
}

bool CAgentBusiness::requestRoad(int gameId, int dealerId) {
    // The request names the road id and total that _insertRoad stored last, or 0 and 0 for an
    // unknown pair. Wheel games ask with total 0, in line with _insertRoad, which replaces their
    // road instead of extending it.
    auto [roadId, total] = _getRoadInfo(gameId, dealerId);
    if (IsWheelGame(gameId)) {
        total = 0;
    }
    Buffer cmd(kRoadReqSize);
    WriteI32(cmd, 20, gameId);
    WriteI32(cmd, 24, dealerId);
    WriteU16(cmd, 28, static_cast<std::uint16_t>(roadId));
    WriteU16(cmd, 30, static_cast<std::uint16_t>(total));
    {
        // The game is queued before sending, since the reply may be handled on another thread
        // before Send returns, and OnRoadReply takes the game id from this queue.
        std::lock_guard lock(m_recordsLock);
        m_pendingRoads.push_back(gameId);
    }
    const bool sent = Send(cmd, CMD_AS_REQ_CS_REQUEST_ROAD, true);
    if (!sent) {
        // A request that never left gets no reply; keeping it would match every later reply to the wrong
        // game.
        std::lock_guard lock(m_recordsLock);
        // The search runs from the back because this request is the latest one for its game. With
        // 7, 8, 7 waiting and the last one failed, 7, 8 must remain; removing the first 7 would
        // leave 8, 7 and swap the next two replies.
        const auto it = std::find(m_pendingRoads.rbegin(), m_pendingRoads.rend(), gameId);
        if (it != m_pendingRoads.rend()) {
            // The base of a reverse iterator points one element further on, so it is advanced once
            // to make the base name the element found.
            m_pendingRoads.erase(std::next(it).base());
        }
    }
    return sent;
}

bool CAgentBusiness::requestOutGame() {
    Buffer cmd(kOutGameReqSize);
    return Send(cmd, CMD_REQ_OUTGAME, true);
}

bool CAgentBusiness::requestHeaderOnly(HeaderOnlyRequest which) {
    Buffer cmd(kHeaderOnlyReqSize);
    return Send(cmd, which == HeaderOnlyRequest::A ? kHeaderOnlyRequestA : kHeaderOnlyRequestB, true);
}

bool CAgentBusiness::requestValueText(int value, std::string_view text) {
    Buffer cmd(kValueTextReqSize);
    WriteI32(cmd, 20, value);
    WriteText(cmd, 24, 128, text);
    return Send(cmd, kValueTextRequest, false);
}

bool CAgentBusiness::OnCommand(std::span<const std::uint8_t> command) {
    // The result tells whether the command was accepted: false stands for an unreadable header, an
    // unknown code or a size the handler refuses.
    const std::optional<CommandHeader> header = ReadHeader(command);
    if (!header) {
        return false;
    }
    struct Handler {
        std::uint32_t code;
        const char* name;
        bool (CAgentBusiness::*handle)(std::span<const std::uint8_t>);
    };
    // An entry with a null handler must have its own case in the switch below, because the default
    // branch calls through the pointer without testing it.
    static constexpr Handler kHandlers[] = {
        {SYS_SYN, "SYS_SYN", &CAgentBusiness::OnSyn},
        {CMD_SV_ERROR_MSG, "CMD_SV_ERROR_MSG", &CAgentBusiness::OnErrorMsg},
        {CMD_SV_REP_DATA_TO_HASH, "CMD_SV_REP_DATA_TO_HASH", nullptr},
        {CMD_SV_REP_CHECK_HASH, "CMD_SV_REP_CHECK_HASH", nullptr},
        {CMD_SV_REP_ACCEPT_KEY2, "CMD_SV_REP_ACCEPT_KEY2", nullptr},
        {CMD_SV_REP_CHECK_PIC, "CMD_SV_REP_CHECK_PIC", &CAgentBusiness::OnCheckPic},
        {CMD_REP_LOGON, "CMD_REP_LOGON", &CAgentBusiness::OnLogonReply},
        {CMD_REP_OUTGAME, "CMD_REP_OUTGAME", &CAgentBusiness::OnOutGame},
        {CMD_AS_REP_QSTATUS, "CMD_AS_REP_QSTATUS", &CAgentBusiness::OnQueueStatus},
        {CMD_AS_REP_QLIST, "CMD_AS_REP_QLIST", &CAgentBusiness::OnQueueList},
        {CMD_AS_REP_AMOUNT, "CMD_AS_REP_AMOUNT", &CAgentBusiness::OnAmount},
        {CMD_AS_REP_DEALERLIST, "CMD_AS_REP_DEALERLIST", &CAgentBusiness::OnDealerList},
        {CMD_AS_REP_LGAME_ADV, "CMD_AS_REP_LGAME_ADV", &CAgentBusiness::OnLoginGame},
        {CMD_AS_REP_FTPSVR, "CMD_AS_REP_FTPSVR", &CAgentBusiness::OnFtpServer},
        {CMD_AS_REP_LOGON_LCLOBBY, "CMD_AS_REP_LOGON_LCLOBBY", &CAgentBusiness::OnLogonLcLobby},
        {CMD_AS_REP_CS_REQUEST_ROAD, "CMD_AS_REP_CS_REQUEST_ROAD", &CAgentBusiness::OnRoadReply},
    };
    const auto* handler = std::find_if(std::begin(kHandlers), std::end(kHandlers),
                                       [&](const Handler& h) { return h.code == header->ncmd; });
    if (handler == std::end(kHandlers)) {
        ErrorLog().Log("Error Unknown Cmd ncmd = 0x%x", header->ncmd);
        return false;
    }
    // Traced before the handler checks the size, so a refused command still leaves its name in the
    // log.
    TraceLog().Log("%s", handler->name);
    switch (handler->code) {
    case CMD_SV_REP_DATA_TO_HASH:
        return true; // the key exchange is the framing's business
    case CMD_SV_REP_CHECK_HASH:
        return command.size() >= net::kCheckHashRepSize;
    case CMD_SV_REP_ACCEPT_KEY2:
        if (command.size() < net::kAcceptKeyRepSize) {
            return false;
        }
        WithObserver([](CAgentObserver& o) { o.OnAcceptKey(); });
        return true;
    default:
        return (this->*(handler->handle))(command);
    }
}

bool CAgentBusiness::OnSyn(std::span<const std::uint8_t> command) {
    std::array<std::uint8_t, net::kCommandHeaderSize> echo{};
    // Code and id are taken over from the received header, so the answer carries the same ones as
    // the question. The copy relies on OnCommand having read a header from these bytes.
    std::copy_n(command.begin(), net::kCommandHeaderSize, echo.begin());
    // What the framing does on the agent connection anyway: no data, channel 0.
    net::WriteLe32(echo, net::kOffChannel, 0);
    net::WriteLe32(echo, net::kOffDataLen, 0);
    SendCmd(echo); // a lost keep-alive answer is not this command's failure
    return true;
}

bool CAgentBusiness::OnErrorMsg(std::span<const std::uint8_t> command) {
    if (command.size() < net::kErrorMsgMinSize) {
        return false;
    }
    const int code = ReadI32(command, net::kErrorCodeOffset);
    std::string text = ReadText(command, net::kErrorTextOffset, net::kErrorTextSize);
    WithObserver([&](CAgentObserver& o) { o.OnErrorMsg(code, std::move(text)); });
    return true;
}

bool CAgentBusiness::OnCheckPic(std::span<const std::uint8_t> command) {
    // The fixed part is checked first, so that the subtraction of 60 below cannot wrap around.
    if (command.size() < 60) {
        return false;
    }
    const int pictureSize = ReadI32(command, 20);
    const int value = ReadI32(command, 24);
    // The observer reads pictureSize bytes from offset 60; a size the command does not hold is refused.
    if (pictureSize < 0 || static_cast<std::size_t>(pictureSize) > command.size() - 60) {
        return false;
    }
    // Points into the received command and is not a copy; an observer that needs the picture after
    // the call has to copy the bytes.
    const std::uint8_t* picture = command.data() + 60;
    WithObserver([&](CAgentObserver& o) { o.OnCheckPic(value, pictureSize, picture); });
    return true;
}

bool CAgentBusiness::OnLogonReply(std::span<const std::uint8_t> command) {
    constexpr std::size_t kEntries = 324;
    constexpr std::size_t kEntrySize = 143;
    // The fixed part ends where the entries begin: the two texts cover 52 + 128 = 180 and 180 +
    // 144 = 324.
    if (command.size() < kEntries) {
        return false;
    }
    const int result = ReadI32(command, 20);
    const int value = ReadI32(command, 28);
    const std::int32_t count = ReadI32(command, 48);
    std::string first = ReadText(command, 52, 128);
    std::string certificate = ReadText(command, 180, 144);
    {
        // These values are stored before the entry count is checked. A reply with a bad count
        // therefore updates them, although it is refused and the observer hears nothing.
        std::lock_guard lock(m_valuesLock);
        m_clientId = ReadI32(command, 32);
        m_certificate = certificate;
        m_systemId = ReadI32(command, 40);
        m_lobbyFlags = ReadI32(command, 44);
    }
    // Computed in 64 bits so that a large count cannot overflow. Two entries need 324 + 2 * 143 =
    // 610 bytes; a shorter command is refused whole, unlike the lists cut by EntriesThatFit. The
    // check also bounds the reservation below.
    if (count < 0 || kEntries + kEntrySize * static_cast<std::uint64_t>(count) > command.size()) {
        return false;
    }
    std::vector<LogonEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const std::size_t at = kEntries + kEntrySize * i;
        // The text fills the entry to its end, 6 + 137 = 143; the first four bytes of an entry are
        // not used.
        entries.push_back({ReadText(command, at + 6, 137), ReadU16(command, at + 4)});
    }
    WithObserver([&](CAgentObserver& o) {
        o.OnLogon(result, value, std::move(first), std::move(certificate), std::move(entries));
    });
    return true;
}

bool CAgentBusiness::OnOutGame(std::span<const std::uint8_t> command) {
    if (command.size() < 24) {
        return false;
    }
    const int status = ReadI32(command, 20);
    WithObserver([&](CAgentObserver& o) { o.OnOutGame(status); });
    return true;
}

bool CAgentBusiness::OnQueueStatus(std::span<const std::uint8_t> command) {
    if (command.size() < 40) {
        return false;
    }
    const int status = ReadI32(command, 20);
    // A count larger than the data is cut to what is there, and a negative one gives an empty
    // list; neither makes the reply fail.
    const std::size_t n = EntriesThatFit(command, 40, 4, ReadI32(command, 36));
    std::vector<int> values;
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        values.push_back(ReadI32(command, 40 + 4 * i));
    }
    WithObserver([&](CAgentObserver& o) { o.OnQueueStatus(status, values); });
    return true;
}

bool CAgentBusiness::OnQueueList(std::span<const std::uint8_t> command) {
    constexpr std::size_t kEntries = 104;
    if (command.size() < kEntries) {
        return false;
    }
    const int status = ReadI32(command, 20);
    const int gameId = ReadI32(command, 28);
    const int endMarker = ReadI32(command, 84);
    const int dealerId = ReadI32(command, 88);
    const int value = ReadI32(command, 92);
    const std::int32_t count = ReadI32(command, 100);
    // A failure is reported at once with an empty list, and entries collected so far stay in the
    // record.
    if (status != 0) {
        const std::vector<QueueEntry> none;
        WithObserver([&](CAgentObserver& o) { o.OnQueueList(status, value, gameId, dealerId, none); });
        return true;
    }
    // A list may come in several replies. Those with a positive count add to the record without
    // telling the observer; one with count 0 closes the list, and its end marker decides what
    // happens to it. The iterator found here may be used only while the lock is held.
    std::unique_lock lock(m_recordsLock);
    const auto it = m_records.find({gameId, dealerId});
    if (count > 0) {
        if (it != m_records.end()) {
            // The size of QueueEntry is also the distance between entries in the command, whose
            // fields are read from bytes 0 to 23. A new member in that type would shift every
            // entry after the first.
            const std::size_t n = EntriesThatFit(command, kEntries, sizeof(QueueEntry), count);
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t at = kEntries + sizeof(QueueEntry) * i;
                it->second.queueList.push_back({ReadI64(command, at), ReadI64(command, at + 8),
                                                ReadI32(command, at + 16), ReadI32(command, at + 20)});
            }
        }
        return true;
    }
    // Neither a negative count nor an unknown end marker closes the list: the reply counts as
    // handled, and the stored entries stay for a later one.
    if (count < 0 || (endMarker != 0 && endMarker != -1)) {
        return true;
    }
    if (it == m_records.end()) {
        TraceLog().Log("Error CMD_AS_REP_QLIST don't request gameid = %d & dealerid = %d, but recv!", gameId,
                       dealerId);
        return true;
    }
    // The observer gets the list after the lock is released, so that it may send requests from the call.
    std::vector<QueueEntry> delivered;
    // Marker 0 hands out a copy in the order received and keeps the list; -1 sorts it, hands it
    // over and leaves the record empty.
    if (endMarker == 0) {
        delivered = it->second.queueList;
    } else {
        SortQueueList(it->second.queueList);
        delivered = std::move(it->second.queueList);
        // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly
        // before later replies append to it.
        it->second.queueList.clear();
    }
    lock.unlock();
    WithObserver([&](CAgentObserver& o) { o.OnQueueList(0, value, gameId, dealerId, delivered); });
    return true;
}

bool CAgentBusiness::OnAmount(std::span<const std::uint8_t> command) {
    if (command.size() < 52) {
        return false;
    }
    const int status = ReadI32(command, 20);
    const std::int64_t amount = ReadI64(command, 24);
    // Status -1 leaves the stored amounts as they were, yet the observer still receives the amount
    // read from this reply. The last field ends at 44 + 8 = 52, the minimum size.
    if (status != -1) {
        std::lock_guard lock(m_valuesLock);
        m_amount = amount;
        m_amount2 = ReadI64(command, 44);
    }
    WithObserver([&](CAgentObserver& o) { o.OnAmount(status, amount); });
    return true;
}

bool CAgentBusiness::OnDealerList(std::span<const std::uint8_t> command) {
    constexpr std::size_t kEntries = 36;
    constexpr std::size_t kEntrySize = 56;
    if (command.size() < kEntries) {
        return false;
    }
    const std::size_t n = EntriesThatFit(command, kEntries, kEntrySize, ReadI32(command, 20));
    const int value = ReadI32(command, 24);
    const int gameId = ReadI32(command, 28);
    std::vector<DealerEntry> dealers;
    dealers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = kEntries + kEntrySize * i;
        DealerEntry dealer;
        dealer.dealerId = ReadI32(command, at);
        dealer.name = ToWideField(ReadText(command, at + 4, 52));
        dealers.push_back(dealer);
        // Every dealer is registered before the observer is called, so it can request tables or
        // roads for them from within the call. A dealer already known keeps its record.
        insertDealer(gameId, dealer.dealerId);
    }
    WithObserver([&](CAgentObserver& o) { o.OnDealerList(value, gameId, dealers); });
    return true;
}

bool CAgentBusiness::OnLoginGame(std::span<const std::uint8_t> command) {
    if (command.size() < 84) {
        return false;
    }
    const int status = ReadI32(command, 20);
    const int value = ReadI32(command, 80);
    // The observer reads the announced length; one the command does not hold is refused.
    const std::uint64_t length =
        net::kCommandHeaderSize + static_cast<std::uint64_t>(net::ReadLe32(command, net::kOffDataLen));
    if (length > command.size()) {
        return false;
    }
    WithObserver(
        [&](CAgentObserver& o) { o.OnLoginGame(status, value, command.data(), static_cast<int>(length)); });
    return true;
}

bool CAgentBusiness::OnFtpServer(std::span<const std::uint8_t> command) {
    std::vector<std::string> servers;
    // Five slots of 128 bytes, at 32, 160, 288, 416 and 544. The list ends at the first slot that
    // starts with zero or lies beyond the command, so a short command gives an empty list and is
    // no failure.
    for (std::size_t at = 32; at <= 544; at += 128) {
        if (at >= command.size() || command[at] == 0) {
            break;
        }
        servers.push_back(ReadText(command, at, 128));
    }
    WithObserver([&](CAgentObserver& o) { o.OnFtpServer(std::move(servers)); });
    return true;
}

bool CAgentBusiness::OnLogonLcLobby(std::span<const std::uint8_t> command) {
    // Covers all fields read below, the last of which ends at 248 + 8 = 256.
    if (command.size() < 276) {
        return false;
    }
    const int result = ReadI32(command, 20);
    std::string text = ReadText(command, 112, 128);
    const int utf8 = ReadI32(command, 240);
    const int value = ReadI32(command, 244);
    {
        std::lock_guard lock(m_valuesLock);
        m_clientId = ReadI32(command, 32);
        m_amount = ReadI64(command, 36);
        m_amount2 = ReadI64(command, 248);
        std::copy_n(command.begin() + 44, m_lcLobbyName.size(),
                    reinterpret_cast<std::uint8_t*>(m_lcLobbyName.data()));
        // The sender may have filled the whole field, so the last byte is forced to zero. This
        // must come before the conversion below, which reads up to the terminator, as does
        // getLcLobbyName.
        m_lcLobbyName.back() = 0;
        if (utf8 == 1) {
            m_lcLobbyNameW = ToWideField(m_lcLobbyName.data());
        } else {
            // Without the UTF-8 flag no wide form is made, and a name left from an earlier logon
            // must not remain.
            m_lcLobbyNameW.fill(0);
        }
    }
    // Shares the OnLogon callback with OnLogonReply, here with no certificate and no entries; the
    // stored certificate is left alone.
    WithObserver([&](CAgentObserver& o) { o.OnLogon(result, value, std::move(text), std::string(), {}); });
    return true;
}

bool CAgentBusiness::OnRoadReply(std::span<const std::uint8_t> command) {
    constexpr std::size_t kData = 41;
    if (command.size() < kData) {
        return false;
    }
    int gameId = 0;
    {
        std::lock_guard lock(m_recordsLock);
        // The game is not read from the reply, so replies are matched to requests by order alone.
        // With nothing waiting the game stays 0, and _insertRoad then ignores the data unless that
        // pair was registered.
        if (!m_pendingRoads.empty()) {
            gameId = m_pendingRoads.front();
            m_pendingRoads.pop_front();
        }
    }
    const int dealerId = ReadI32(command, 24);
    const int roadId = ReadU16(command, 28);
    const int beginIndex = ReadU16(command, 30);
    const int count = ReadU16(command, 32);
    const int fieldsPerResult = ReadU16(command, 34);
    const int bytesPerField = ReadU8(command, 36);
    // Each result takes its fields plus one byte: 3 fields of 2 bytes and 10 results make (3 * 2 +
    // 1) * 10 = 70 bytes. The largest values exceed 32 bits, hence the wide type.
    const std::uint64_t dataSize =
        (static_cast<std::uint64_t>(fieldsPerResult) * bytesPerField + 1) * static_cast<std::uint64_t>(count);
    // The reply still answered the oldest request, so that one is used up even when the data is refused.
    if (dataSize > command.size() - kData) {
        return false;
    }
    // Passes on just the computed part; bytes behind it are ignored.
    _insertRoad(gameId, dealerId, command.subspan(kData, static_cast<std::size_t>(dataSize)), roadId,
                beginIndex, count, fieldsPerResult, bytesPerField);
    return true;
}

std::string CAgentBusiness::getUserName() const {
    // The getters copy under the lock because a reply may replace the values at the same time, so
    // no reference to them may be handed out.
    std::lock_guard lock(m_valuesLock);
    return m_userName;
}

int CAgentBusiness::getClientId() const {
    std::lock_guard lock(m_valuesLock);
    return m_clientId;
}

std::string CAgentBusiness::getCertificate() const {
    std::lock_guard lock(m_valuesLock);
    return m_certificate;
}

int CAgentBusiness::getSystemId() const {
    std::lock_guard lock(m_valuesLock);
    return m_systemId;
}

int CAgentBusiness::getLobbyFlags() const {
    std::lock_guard lock(m_valuesLock);
    return m_lobbyFlags;
}

std::int64_t CAgentBusiness::getAmount() const {
    std::lock_guard lock(m_valuesLock);
    return m_amount;
}

std::int64_t CAgentBusiness::getAmount2() const {
    std::lock_guard lock(m_valuesLock);
    return m_amount2;
}

std::string CAgentBusiness::getLcLobbyName() const {
    std::lock_guard lock(m_valuesLock);
    return std::string(m_lcLobbyName.data());
}

std::u16string CAgentBusiness::getLcLobbyNameW() const {
    std::lock_guard lock(m_valuesLock);
    // A name that fills all the units has no terminator; the search then stops at the end of the
    // array and the whole field is returned.
    const auto end = std::find(m_lcLobbyNameW.begin(), m_lcLobbyNameW.end(), u'\0');
    return std::u16string(m_lcLobbyNameW.begin(), end);
}

void CAgentBusiness::setObserver(CAgentObserver* observer) {
    std::lock_guard lock(m_observerLock);
    // A null argument selects the built-in observer, so m_observer is never null after this call.
    // The pointer is not owned: the object must live until it is replaced.
    m_observer = observer != nullptr ? observer : &m_nullObserver;
}

void CAgentBusiness::resetObserver() {
    setObserver(nullptr);
}

void CAgentBusiness::setTraceLog(app::CLogger* log) {
    // Null selects the built-in log, so a logger can always be used without a test. The pointer is
    // swapped atomically, without a lock.
    m_trace.store(log != nullptr ? log : &m_nullLog);
}

void CAgentBusiness::setErrorLog(app::CLogger* log) {
    m_error.store(log != nullptr ? log : &m_nullLog);
}

void CAgentBusiness::insertDealer(int gameId, int dealerId) {
    std::lock_guard lock(m_recordsLock);
    // An existing record is left untouched, so a repeated dealer list does not lose the road or
    // queue collected for the pair.
    m_records.try_emplace({gameId, dealerId});
}

std::pair<int, int> CAgentBusiness::_getRoadInfo(int gameId, int dealerId) {
    std::lock_guard lock(m_recordsLock);
    const auto it = m_records.find({gameId, dealerId});
    if (it == m_records.end()) {
        TraceLog().Log("Agent _getRoadInfo() error can't not fine gameid=%d, dealerid=%d! ", gameId,
                       dealerId);
        return {0, 0};
    }
    return {it->second.roadId, it->second.total};
}

void CAgentBusiness::_insertRoad(int gameId, int dealerId, std::span<const std::uint8_t> data, int roadId,
                                 int beginIndex, int count, int /*fieldsPerResult*/, int bytesPerField) {
    // Merges one reply into the stored road of the pair and gives the observer the whole road, not
    // just the new part. The lock is released by hand before each callback, so the observer may
    // send requests that take it again.
    std::unique_lock lock(m_recordsLock);
    const auto it = m_records.find({gameId, dealerId});
    if (it == m_records.end()) {
        TraceLog().Log("Agent _insertRoad() error can't not fine gameid=%d, dealerid=%d! ", gameId, dealerId);
        return;
    }
    LobbyRecord& record = it->second;
    // Another road id means a new road, so results of the old one must not be mixed with it.
    if (record.roadId != roadId) {
        record.road.clear();
        record.roadId = roadId;
    }
    // One past the last position of this reply: begin 5 and count 3 give 8, and positions 5, 6 and
    // 7 are filled below. requestRoad sends this number with the next request.
    record.total = beginIndex + count;
    // Nothing new arrived; the observer still gets the road as it stands, which is empty if the id
    // has just changed.
    if (count == 0) {
        std::map<int, int> road = record.road;
        lock.unlock();
        WithObserver(
            [&](CAgentObserver& o) { o.OnRoad(gameId, dealerId, roadId, beginIndex, 0, std::move(road)); });
        return;
    }
    const std::vector<int> values = DecodeRoad(gameId, data, count, bytesPerField);
    if (beginIndex == 0) {
        TraceLog().Log("Agent _insertRoad() error if( nBeginIndex <= 0 )");
        beginIndex = 1;
    }
    if (IsWheelGame(gameId)) {
        // A wheel game's reply replaces the road, while for other games it adds positions or
        // overwrites them.
        record.road.clear();
    }
    for (int i = beginIndex; i < record.total; ++i) {
        const auto at = static_cast<std::size_t>(i - beginIndex);
        // Decoding may yield fewer values than announced; positions without one are left as they
        // were. The map stores each value less one, so a decoded 1 becomes 0.
        if (at < values.size()) {
            record.road[i] = values[at] - 1;
        }
    }
    // Copied while the lock is held, because another reply may change the record as soon as it is
    // released.
    std::map<int, int> road = record.road;
    lock.unlock();
    WithObserver(
        [&](CAgentObserver& o) { o.OnRoad(gameId, dealerId, roadId, beginIndex, count, std::move(road)); });
}

std::optional<LobbyRecord> CAgentBusiness::findRecord(int gameId, int dealerId) const {
    std::lock_guard lock(m_recordsLock);
    const auto it = m_records.find({gameId, dealerId});
    if (it == m_records.end()) {
        return std::nullopt;
    }
    // Returns a copy, so the caller can use it without the lock; later replies do not show in it.
    return it->second;
}

} // namespace protocol
