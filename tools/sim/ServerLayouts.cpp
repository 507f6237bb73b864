/*
 * Translates command codes to and from their names, and builds, fills and reads the byte buffers
 * that hold commands. A reply starts with NewCommand, which fixes the size and writes the header;
 * the Put functions then fill fields in place without ever growing the buffer. Offsets count from
 * the start of the command, header included, and multi-byte numbers are little-endian.
 */
#include "tools/sim/ServerLayouts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace sim {

namespace {

struct Named {
    std::uint32_t code;
    const char* name;
};

// Serves both directions of the lookup. A code without a row is still usable: it is logged in
// hexadecimal, a form ParseCommandCode reads back.
constexpr Named kNames[] = {
    {SYS_SYN, "SYS_SYN"},
    {net::CMD_SV_ERROR_MSG, "CMD_SV_ERROR_MSG"},
    {net::CMD_SV_REQ_DATA_TO_HASH, "CMD_SV_REQ_DATA_TO_HASH"},
    {net::CMD_SV_REP_DATA_TO_HASH, "CMD_SV_REP_DATA_TO_HASH"},
    {net::CMD_SV_REQ_CHECK_HASH, "CMD_SV_REQ_CHECK_HASH"},
    {net::CMD_SV_REP_CHECK_HASH, "CMD_SV_REP_CHECK_HASH"},
    {net::CMD_SV_REQ_ACCEPT_KEY2, "CMD_SV_REQ_ACCEPT_KEY2"},
    {net::CMD_SV_REP_ACCEPT_KEY2, "CMD_SV_REP_ACCEPT_KEY2"},
    {CMD_SV_REQ_CHECK_PIC, "CMD_SV_REQ_CHECK_PIC"},
    {CMD_SV_REP_CHECK_PIC, "CMD_SV_REP_CHECK_PIC"},
    {CMD_REQ_LOGON, "CMD_REQ_LOGON"},
    {CMD_REP_LOGON, "CMD_REP_LOGON"},
    {CMD_REQ_OUTGAME, "CMD_REQ_OUTGAME"},
    {CMD_REP_OUTGAME, "CMD_REP_OUTGAME"},
    {CMD_AS_REQ_QSTATUS, "CMD_AS_REQ_QSTATUS"},
    {CMD_AS_REQ_QLIST, "CMD_AS_REQ_QLIST"},
    {CMD_AS_REQ_LGAME_ADV, "CMD_AS_REQ_LGAME_ADV"},
    {CMD_AS_REQ_DEALERLIST, "CMD_AS_REQ_DEALERLIST"},
    {CMD_AS_REQ_FTPSVR, "CMD_AS_REQ_FTPSVR"},
    {CMD_AS_REQ_LOGON_LCLOBBY, "CMD_AS_REQ_LOGON_LCLOBBY"},
    {CMD_AS_REQ_CS_REQUEST_ROAD, "CMD_AS_REQ_CS_REQUEST_ROAD"},
    {CMD_AS_REP_QSTATUS, "CMD_AS_REP_QSTATUS"},
    {CMD_AS_REP_QLIST, "CMD_AS_REP_QLIST"},
    {CMD_AS_REP_AMOUNT, "CMD_AS_REP_AMOUNT"},
    {CMD_AS_REP_DEALERLIST, "CMD_AS_REP_DEALERLIST"},
    {CMD_AS_REP_LGAME_ADV, "CMD_AS_REP_LGAME_ADV"},
    {CMD_AS_REP_FTPSVR, "CMD_AS_REP_FTPSVR"},
    {CMD_AS_REP_LOGON_LCLOBBY, "CMD_AS_REP_LOGON_LCLOBBY"},
    {CMD_AS_REP_CS_REQUEST_ROAD, "CMD_AS_REP_CS_REQUEST_ROAD"},
};

} // namespace

// Names are tried first and must match exactly, including case.
std::optional<std::uint32_t> ParseCommandCode(std::string_view text) {
    for (const Named& n : kNames) {
        if (text == n.name) {
            return n.code;
        }
    }
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        // from_chars does not accept a "0x" prefix itself, even in base 16.
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The entire text has to be one number that fits 32 bits: "0x" alone, "12ab", "-1" and
    // "4294967296" all give no code.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string CommandName(std::uint32_t code) {
    for (const Named& n : kNames) {
        if (n.code == code) {
            return n.name;
        }
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", code);
    return text;
}

void PutInt(std::span<std::uint8_t> command, std::size_t offset, std::int32_t value) {
    // The cast keeps the bit pattern, so -1 is stored as four FF bytes and GetInt returns it as
    // -1.
    net::WriteLe32(command, offset, static_cast<std::uint32_t>(value));
}

void PutU16(std::span<std::uint8_t> command, std::size_t offset, std::uint16_t value) {
    // The size test comes first because size() - 2 would wrap around for shorter commands. In a
    // 24-byte command offset 22 is the last that fits.
    if (command.size() < 2 || offset > command.size() - 2) {
        return;
    }
    command[offset] = static_cast<std::uint8_t>(value);
    command[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutInt64(std::span<std::uint8_t> command, std::size_t offset, std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    // The low half goes first: 0x100000002 stores 2 at `offset` and 1 four bytes later.
    net::WriteLe32(command, offset, static_cast<std::uint32_t>(bits));
    net::WriteLe32(command, offset + 4, static_cast<std::uint32_t>(bits >> 32));
}

void PutText(std::span<std::uint8_t> command, std::size_t offset, std::size_t width, std::string_view text) {
    if (offset >= command.size()) {
        return;
    }
    // A field reaching past the end of the command is shortened to what is there.
    width = std::min(width, command.size() - offset);
    auto field = command.subspan(offset, width);
    // Clearing the whole field first leaves no remains of a longer earlier text.
    std::fill(field.begin(), field.end(), std::uint8_t{0});
    std::copy_n(text.begin(), std::min(text.size(), width), field.begin());
}

std::int32_t GetInt(std::span<const std::uint8_t> command, std::size_t offset) {
    return static_cast<std::int32_t>(net::ReadLe32(command, offset));
}

std::uint16_t GetU16(std::span<const std::uint8_t> command, std::size_t offset) {
    if (command.size() < 2 || offset > command.size() - 2) {
        return 0;
    }
    // The shift binds tighter than the "|", and both bytes are widened to int before it: 34 12
    // reads as 0x1234.
    return static_cast<std::uint16_t>(command[offset] | command[offset + 1] << 8);
}

std::string GetText(std::span<const std::uint8_t> command, std::size_t offset, std::size_t width) {
    std::string text;
    // The zero byte is optional, so a text that fills its field completely is read back whole.
    for (std::size_t i = offset; i < command.size() && i < offset + width && command[i] != 0; ++i) {
        text.push_back(static_cast<char>(command[i]));
    }
    return text;
}

Command NewCommand(std::uint32_t code, std::uint32_t cmdId, std::size_t size) {
    // Never shorter than the header, so the three header fields fit and the subtraction below
    // cannot wrap. With the 20-byte header a size of 24 gives a data length of 4, and a size of 0
    // gives a bare header with length 0.
    Command command(std::max(size, net::kCommandHeaderSize), 0);
    net::WriteLe32(command, net::kOffCmd, code);
    net::WriteLe32(command, net::kOffCmdId, cmdId);
    net::WriteLe32(command, net::kOffDataLen,
                   static_cast<std::uint32_t>(command.size() - net::kCommandHeaderSize));
    return command;
}

} // namespace sim
