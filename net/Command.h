#pragma once
// Byte layout of agent commands and packets, shared by the codec, the protocol layer and test peers.

#include <cstddef>
#include <cstdint>
#include <span>

namespace net {

inline constexpr std::size_t kCommandHeaderSize = 20;
inline constexpr std::size_t kPacketHeaderSize = 24;
inline constexpr std::uint32_t kPacketMagic = 0xA5F0;
// A command plus 31 may not exceed 20480: 20449 bytes encrypt to 20456, the send area.
inline constexpr std::size_t kMaxCommandSize = 20449;
inline constexpr std::size_t kSendBodyArea = 20456;
// Received bodies must be strictly shorter than this.
inline constexpr std::size_t kReceiveArea = 20480;

// Offsets in the command header.
inline constexpr std::size_t kOffReserved = 0;
inline constexpr std::size_t kOffCmd = 4;
inline constexpr std::size_t kOffCmdId = 8;
inline constexpr std::size_t kOffChannel = 12;
inline constexpr std::size_t kOffDataLen = 16;

// Offsets in the packet header (before header-key encryption).
inline constexpr std::size_t kOffMagic = 0;
inline constexpr std::size_t kOffCheck = 4;
inline constexpr std::size_t kOffBodyLen = 8;
inline constexpr std::size_t kOffMode = 12;

// Which key encrypted a body, as the packet header's mode field names it.
enum class BodyKey : std::uint32_t { Header = 0, Body = 1, Connection = 2 };

// Key-exchange commands.
inline constexpr std::uint32_t CMD_SV_ERROR_MSG = 0x10000;
inline constexpr std::uint32_t CMD_SV_REQ_DATA_TO_HASH = 0x10010;
inline constexpr std::uint32_t CMD_SV_REP_DATA_TO_HASH = 0x10011;
inline constexpr std::uint32_t CMD_SV_REQ_CHECK_HASH = 0x10020;
inline constexpr std::uint32_t CMD_SV_REP_CHECK_HASH = 0x10021;
inline constexpr std::uint32_t CMD_SV_REQ_ACCEPT_KEY2 = 0x10030;
inline constexpr std::uint32_t CMD_SV_REP_ACCEPT_KEY2 = 0x10031;

// Sizes and offsets of the key-exchange commands.
inline constexpr std::size_t kDataToHashReqSize = 52;
inline constexpr std::size_t kDataToHashRepSize = 184;
inline constexpr std::size_t kChallengeOffset = 20;
inline constexpr std::size_t kChallengeSize = 128;
inline constexpr std::size_t kTransformIndexOffset = 148;
inline constexpr std::size_t kCheckHashReqSize = 68;
inline constexpr std::size_t kAnswerOffset = 20;
inline constexpr std::size_t kAnswerSize = 16;
inline constexpr std::size_t kCheckHashRepSize = 310;
inline constexpr std::size_t kKeyBlobOffset = 20;
inline constexpr std::size_t kKeyBlobSize = 258;
inline constexpr std::size_t kAcceptKeyReqSize = 180;
inline constexpr std::size_t kWrappedKeyOffset = 20;
inline constexpr std::size_t kAcceptKeyRepSize = 52;
inline constexpr std::size_t kConnectionKeySize = 24;
inline constexpr std::size_t kErrorMsgMinSize = 184;
inline constexpr std::size_t kErrorCodeOffset = 20;
inline constexpr std::size_t kErrorTextOffset = 24;
inline constexpr std::size_t kErrorTextSize = 160;

// Out-of-range fields read as 0 and are not written.
inline std::uint32_t ReadLe32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (bytes.size() < 4 || offset > bytes.size() - 4) {
        return 0;
    }
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

inline void WriteLe32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
    if (bytes.size() < 4 || offset > bytes.size() - 4) {
        return;
    }
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 2] = static_cast<std::uint8_t>(value >> 16);
    bytes[offset + 3] = static_cast<std::uint8_t>(value >> 24);
}

// XOR of the two little-endian words of every 8-byte block, the last block zero-filled.
std::uint32_t XorCheck(std::span<const std::uint8_t> bytes);

// A pseudo-random request id in 0..32767; safe to call from any thread.
std::uint32_t NextCommandId();

} // namespace net
