#pragma once
// The agent command codes the client builds or understands, and the sizes of the requests it builds.

#include "net/Command.h"

#include <cstddef>
#include <cstdint>

namespace protocol {

inline constexpr std::uint32_t SYS_SYN = 0x1;
// The key-exchange codes are the transport's; the dispatcher names them among its own.
using net::CMD_SV_ERROR_MSG;
using net::CMD_SV_REP_ACCEPT_KEY2;
using net::CMD_SV_REP_CHECK_HASH;
using net::CMD_SV_REP_DATA_TO_HASH;
using net::CMD_SV_REQ_ACCEPT_KEY2;
using net::CMD_SV_REQ_CHECK_HASH;
using net::CMD_SV_REQ_DATA_TO_HASH;
inline constexpr std::uint32_t CMD_SV_REQ_CHECK_PIC = 0x10040;
inline constexpr std::uint32_t CMD_SV_REP_CHECK_PIC = 0x10041;
inline constexpr std::uint32_t CMD_REQ_LOGON = 0x1000001;
inline constexpr std::uint32_t CMD_REP_LOGON = 0x1000002;
inline constexpr std::uint32_t CMD_REQ_OUTGAME = 0x1000004;
inline constexpr std::uint32_t CMD_REP_OUTGAME = 0x1000005;
inline constexpr std::uint32_t CMD_AS_REQ_QSTATUS = 0x1100001;
inline constexpr std::uint32_t CMD_AS_REQ_QLIST = 0x1100002;
inline constexpr std::uint32_t CMD_AS_REQ_LGAME_ADV = 0x1100003;
inline constexpr std::uint32_t CMD_AS_REQ_DEALERLIST = 0x1100006;
inline constexpr std::uint32_t CMD_AS_REQ_FTPSVR = 0x1100008;
inline constexpr std::uint32_t CMD_AS_REQ_LOGON_LCLOBBY = 0x1100009;
inline constexpr std::uint32_t CMD_AS_REQ_CS_REQUEST_ROAD = 0x110000C;
inline constexpr std::uint32_t CMD_AS_REP_QSTATUS = 0x3300001;
inline constexpr std::uint32_t CMD_AS_REP_QLIST = 0x3300002;
inline constexpr std::uint32_t CMD_AS_REP_AMOUNT = 0x3300006;
inline constexpr std::uint32_t CMD_AS_REP_DEALERLIST = 0x3300007;
inline constexpr std::uint32_t CMD_AS_REP_LGAME_ADV = 0x3300009;
inline constexpr std::uint32_t CMD_AS_REP_FTPSVR = 0x330000A;
inline constexpr std::uint32_t CMD_AS_REP_LOGON_LCLOBBY = 0x330000B;
inline constexpr std::uint32_t CMD_AS_REP_CS_REQUEST_ROAD = 0x330000E;

// Requests the server knows by code only: two that carry nothing but the header, one with a value and text.
inline constexpr std::uint32_t kHeaderOnlyRequestA = 0x1100005;
inline constexpr std::uint32_t kHeaderOnlyRequestB = 0x110000A;
inline constexpr std::uint32_t kValueTextRequest = 0x110000B;

// Full lengths of the requests the client builds.
inline constexpr std::size_t kCheckPicReqSize = 52;
inline constexpr std::size_t kLogonReqSize = 152;
inline constexpr std::size_t kOutGameReqSize = 36;
inline constexpr std::size_t kQueueStatusReqSize = 48;
inline constexpr std::size_t kQueueListReqSize = 48;
inline constexpr std::size_t kLoginGameReqSize = 116;
inline constexpr std::size_t kDealerListReqSize = 36;
inline constexpr std::size_t kFtpServerReqSize = 32;
inline constexpr std::size_t kLogonLcLobbyReqSize = 176;
inline constexpr std::size_t kRoadReqSize = 32;
inline constexpr std::size_t kHeaderOnlyReqSize = 20;
inline constexpr std::size_t kValueTextReqSize = 172;

// Games whose road restarts with every reply and whose request asks from the beginning.
inline constexpr bool IsWheelGame(int gameId) {
    return gameId == 50001 || gameId == 50002 || gameId == 50003;
}

} // namespace protocol
