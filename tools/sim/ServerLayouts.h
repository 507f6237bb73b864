#pragma once
// The agent server's view of the command layouts: codes, offsets and sizes of every request the client
// sends and every reply the server builds, written from the server's side so that the client's own
// parsing is checked against an independent copy.

#include "net/Command.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using Command = std::vector<std::uint8_t>;

// Command codes, as the catalogue names them (key-exchange codes live in net/Command.h).
inline constexpr std::uint32_t SYS_SYN = 0x1;
inline constexpr std::uint32_t CMD_SV_REQ_CHECK_PIC = 0x10040;
inline constexpr std::uint32_t CMD_SV_REP_CHECK_PIC = 0x10041;
inline constexpr std::uint32_t CMD_REQ_LOGON = 0x1000001;
inline constexpr std::uint32_t CMD_REP_LOGON = 0x1000002;
inline constexpr std::uint32_t CMD_REQ_OUTGAME = 0x1000004;
inline constexpr std::uint32_t CMD_REP_OUTGAME = 0x1000005;
inline constexpr std::uint32_t CMD_AS_REQ_QSTATUS = 0x1100001;
inline constexpr std::uint32_t CMD_AS_REQ_QLIST = 0x1100002;
inline constexpr std::uint32_t CMD_AS_REQ_LGAME_ADV = 0x1100003;
inline constexpr std::uint32_t CMD_AS_REQ_HEADER_ONLY_5 = 0x1100005;
inline constexpr std::uint32_t CMD_AS_REQ_DEALERLIST = 0x1100006;
inline constexpr std::uint32_t CMD_AS_REQ_FTPSVR = 0x1100008;
inline constexpr std::uint32_t CMD_AS_REQ_LOGON_LCLOBBY = 0x1100009;
inline constexpr std::uint32_t CMD_AS_REQ_HEADER_ONLY_A = 0x110000A;
inline constexpr std::uint32_t CMD_AS_REQ_TEXT_B = 0x110000B;
inline constexpr std::uint32_t CMD_AS_REQ_CS_REQUEST_ROAD = 0x110000C;
inline constexpr std::uint32_t CMD_AS_REP_QSTATUS = 0x3300001;
inline constexpr std::uint32_t CMD_AS_REP_QLIST = 0x3300002;
inline constexpr std::uint32_t CMD_AS_REP_AMOUNT = 0x3300006;
inline constexpr std::uint32_t CMD_AS_REP_DEALERLIST = 0x3300007;
inline constexpr std::uint32_t CMD_AS_REP_LGAME_ADV = 0x3300009;
inline constexpr std::uint32_t CMD_AS_REP_FTPSVR = 0x330000A;
inline constexpr std::uint32_t CMD_AS_REP_LOGON_LCLOBBY = 0x330000B;
inline constexpr std::uint32_t CMD_AS_REP_CS_REQUEST_ROAD = 0x330000E;

// The command name for logs ("CMD_REQ_LOGON"), or a hexadecimal code for unknown ones.
std::string CommandName(std::uint32_t code);

// A code given as a name ("CMD_REQ_LOGON"), in hexadecimal ("0x1000001") or in decimal.
std::optional<std::uint32_t> ParseCommandCode(std::string_view text);

// Little-endian fields and fixed-width texts; writes outside the command are dropped, reads give 0.
void PutInt(std::span<std::uint8_t> command, std::size_t offset, std::int32_t value);
void PutU16(std::span<std::uint8_t> command, std::size_t offset, std::uint16_t value);
void PutInt64(std::span<std::uint8_t> command, std::size_t offset, std::int64_t value);
// At most `width` bytes of text, the rest zero (a text of `width` bytes or more has no terminator).
void PutText(std::span<std::uint8_t> command, std::size_t offset, std::size_t width, std::string_view text);
std::int32_t GetInt(std::span<const std::uint8_t> command, std::size_t offset);
std::uint16_t GetU16(std::span<const std::uint8_t> command, std::size_t offset);
// Up to the first zero byte, the end of the field or the end of the command.
std::string GetText(std::span<const std::uint8_t> command, std::size_t offset, std::size_t width);

// A zeroed command of `size` bytes with its code and request id; nDataLen is set when it is framed.
Command NewCommand(std::uint32_t code, std::uint32_t cmdId, std::size_t size);

// --- Requests, as the client lays them out -------------------------------------------------------------

namespace logon_req {
inline constexpr std::size_t kSize = 152;
inline constexpr std::size_t kClientId = 28;
inline constexpr std::size_t kName = 32;
inline constexpr std::size_t kNameWidth = 52;
inline constexpr std::size_t kPassword = 84;
inline constexpr std::size_t kPasswordWidth = 52;
inline constexpr std::size_t kHasClientId = 136;
inline constexpr std::size_t kCode = 140;
inline constexpr std::size_t kCodeWidth = 4;
inline constexpr std::size_t kConstant2 = 144;
} // namespace logon_req

namespace qlist_req {
inline constexpr std::size_t kGameId = 20;
inline constexpr std::size_t kDealerId = 24;
} // namespace qlist_req

namespace lgame_req {
inline constexpr std::size_t kValue = 20;
inline constexpr std::size_t kGameId = 24;
inline constexpr std::size_t kEntryA = 28; // two ints
inline constexpr std::size_t kEntryB = 36; // two ints
inline constexpr std::size_t kDealerId = 100;
} // namespace lgame_req

namespace dealer_req {
inline constexpr std::size_t kGameId = 20;
}

namespace ftp_req {
inline constexpr std::size_t kServerCount = 20;
inline constexpr std::size_t kClientId = 24;
} // namespace ftp_req

namespace lclobby_req {
inline constexpr std::size_t kText = 28;
inline constexpr std::size_t kTextWidth = 128;
inline constexpr std::size_t kValue = 156;
} // namespace lclobby_req

namespace road_req {
inline constexpr std::size_t kGameId = 20;
inline constexpr std::size_t kDealerId = 24;
inline constexpr std::size_t kRoadId = 28; // u16
inline constexpr std::size_t kTotal = 30;  // u16
} // namespace road_req

// --- Replies, as the server lays them out ---------------------------------------------------------------

namespace error_msg {
inline constexpr std::size_t kSize = 184;
inline constexpr std::size_t kCode = 20;
inline constexpr std::size_t kText = 24;
inline constexpr std::size_t kTextWidth = 160;
} // namespace error_msg

namespace check_pic_rep {
inline constexpr std::size_t kPictureSize = 20;
inline constexpr std::size_t kValue = 24;
inline constexpr std::size_t kPicture = 60;
} // namespace check_pic_rep

namespace logon_rep {
inline constexpr std::size_t kResult = 20;
inline constexpr std::size_t kValue = 28;
inline constexpr std::size_t kClientId = 32;
inline constexpr std::size_t kSystemId = 40;
inline constexpr std::size_t kLobbyFlags = 44;
inline constexpr std::size_t kEntryCount = 48;
inline constexpr std::size_t kUpdateAddress = 52;
inline constexpr std::size_t kUpdateAddressWidth = 128;
inline constexpr std::size_t kCertificate = 180;
inline constexpr std::size_t kCertificateWidth = 144;
inline constexpr std::size_t kEntries = 324;
inline constexpr std::size_t kEntrySize = 143;
inline constexpr std::size_t kEntryPort = 4; // u16
inline constexpr std::size_t kEntryHost = 6;
inline constexpr std::size_t kEntryHostWidth = 137;
} // namespace logon_rep

namespace outgame_rep {
inline constexpr std::size_t kSize = 24;
inline constexpr std::size_t kStatus = 20;
} // namespace outgame_rep

namespace qstatus_rep {
inline constexpr std::size_t kStatus = 20;
inline constexpr std::size_t kCount = 36;
inline constexpr std::size_t kValues = 40;
} // namespace qstatus_rep

namespace qlist_rep {
inline constexpr std::size_t kStatus = 20;
inline constexpr std::size_t kGameId = 28;
inline constexpr std::size_t kEndMarker = 84;
inline constexpr std::size_t kDealerId = 88;
inline constexpr std::size_t kValue = 92;
inline constexpr std::size_t kCount = 100;
inline constexpr std::size_t kEntries = 104;
inline constexpr std::size_t kEntrySize = 24;
} // namespace qlist_rep

namespace amount_rep {
inline constexpr std::size_t kSize = 52;
inline constexpr std::size_t kStatus = 20;
inline constexpr std::size_t kAmount = 24;
inline constexpr std::size_t kAmount2 = 44;
} // namespace amount_rep

namespace dealer_rep {
inline constexpr std::size_t kCount = 20;
inline constexpr std::size_t kValue = 24;
inline constexpr std::size_t kGameId = 28;
inline constexpr std::size_t kEntries = 36;
inline constexpr std::size_t kEntrySize = 56;
inline constexpr std::size_t kEntryName = 4;
inline constexpr std::size_t kEntryNameWidth = 52;
} // namespace dealer_rep

namespace lgame_rep {
inline constexpr std::size_t kSize = 112;
inline constexpr std::size_t kStatus = 20;
inline constexpr std::size_t kGameId = 24;   // the server's own additions, for the observer
inline constexpr std::size_t kDealerId = 28; //
inline constexpr std::size_t kValue = 80;
} // namespace lgame_rep

namespace ftp_rep {
inline constexpr std::size_t kSize = 672;
inline constexpr std::size_t kFirst = 32;
inline constexpr std::size_t kWidth = 128;
inline constexpr std::size_t kMaxServers = 5;
} // namespace ftp_rep

namespace lclobby_rep {
inline constexpr std::size_t kSize = 276; // the client refuses shorter ones
inline constexpr std::size_t kResult = 20;
inline constexpr std::size_t kClientId = 32;
inline constexpr std::size_t kAmount = 36;
inline constexpr std::size_t kName = 44;
inline constexpr std::size_t kNameWidth = 52;
inline constexpr std::size_t kText = 112;
inline constexpr std::size_t kTextWidth = 128;
inline constexpr std::size_t kUtf8Flag = 240;
inline constexpr std::size_t kValue = 244;
inline constexpr std::size_t kAmount2 = 248;
} // namespace lclobby_rep

namespace road_rep {
inline constexpr std::size_t kDealerId = 24;
inline constexpr std::size_t kRoadId = 28;     // u16
inline constexpr std::size_t kBeginIndex = 30; // u16
inline constexpr std::size_t kCount = 32;      // u16
inline constexpr std::size_t kFields = 34;     // u16
inline constexpr std::size_t kFieldBytes = 36; // u8
inline constexpr std::size_t kData = 41;
} // namespace road_rep

} // namespace sim
