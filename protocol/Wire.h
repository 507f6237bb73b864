#pragma once
// Little-endian field access for agent commands and the 20-byte command header that begins each one.
// Every accessor is bounded by the span it is given: a read past the end yields 0 (or stops early for
// texts) and a write past the end is dropped, so a layout mistake can never touch memory outside a command.

#include "net/Command.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace protocol {

// The header layout and the 32-bit fields are net's (net/Command.h); these add the other widths and texts.

struct CommandHeader {
    std::uint32_t nReserved = 0;
    std::uint32_t ncmd = 0;
    std::uint32_t ncmdID = 0;
    std::uint32_t nChannel = 0;
    std::uint32_t nDataLen = 0;
};

inline bool Fits(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
    return offset <= bytes.size() && width <= bytes.size() - offset;
}

inline std::uint64_t ReadLe(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
    if (!Fits(bytes, offset, width)) {
        return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i) {
        value = value << 8 | bytes[offset + i - 1];
    }
    return value;
}

inline std::uint8_t ReadU8(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint8_t>(ReadLe(bytes, offset, 1));
}
inline std::uint16_t ReadU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(ReadLe(bytes, offset, 2));
}
inline std::int32_t ReadI32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::int32_t>(net::ReadLe32(bytes, offset));
}
inline std::int64_t ReadI64(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::int64_t>(ReadLe(bytes, offset, 8));
}

inline void WriteLe(std::span<std::uint8_t> bytes, std::size_t offset, std::size_t width,
                    std::uint64_t value) {
    if (!Fits(bytes, offset, width)) {
        return;
    }
    for (std::size_t i = 0; i < width; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline void WriteU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
    WriteLe(bytes, offset, 2, value);
}
inline void WriteI32(std::span<std::uint8_t> bytes, std::size_t offset, std::int32_t value) {
    net::WriteLe32(bytes, offset, static_cast<std::uint32_t>(value));
}
inline void WriteI64(std::span<std::uint8_t> bytes, std::size_t offset, std::int64_t value) {
    WriteLe(bytes, offset, 8, static_cast<std::uint64_t>(value));
}

// A text field of `width` bytes: the bytes up to the first zero, or the whole field when it has none.
inline std::string ReadText(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
    std::string text;
    for (std::size_t i = 0; i < width && offset + i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[offset + i];
        if (b == 0) {
            break;
        }
        text.push_back(static_cast<char>(b));
    }
    return text;
}

// Copies at most `width` bytes and zero-fills the rest; a text of `width` bytes or more keeps no terminator.
inline void WriteText(std::span<std::uint8_t> bytes, std::size_t offset, std::size_t width,
                      std::string_view text) {
    for (std::size_t i = 0; i < width && offset + i < bytes.size(); ++i) {
        bytes[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
    }
}

inline std::optional<CommandHeader> ReadHeader(std::span<const std::uint8_t> command) {
    if (command.size() < net::kCommandHeaderSize) {
        return std::nullopt;
    }
    return CommandHeader{net::ReadLe32(command, net::kOffReserved), net::ReadLe32(command, net::kOffCmd),
                         net::ReadLe32(command, net::kOffCmdId), net::ReadLe32(command, net::kOffChannel),
                         net::ReadLe32(command, net::kOffDataLen)};
}

inline void WriteHeader(std::span<std::uint8_t> command, const CommandHeader& header) {
    net::WriteLe32(command, net::kOffReserved, header.nReserved);
    net::WriteLe32(command, net::kOffCmd, header.ncmd);
    net::WriteLe32(command, net::kOffCmdId, header.ncmdID);
    net::WriteLe32(command, net::kOffChannel, header.nChannel);
    net::WriteLe32(command, net::kOffDataLen, header.nDataLen);
}

} // namespace protocol
