#pragma once
// The two callbacks through which the codec talks to its connection: bytes out, commands in.

#include <cstdint>
#include <span>

namespace net {

// Where the codec writes packets. The codec calls SendBytes once per packet with the whole packet and
// never retries. Contract for implementations:
//  - true means the sink has taken responsibility for every byte: what the connection does not accept
//    at once (a partial write, or a would-block) is kept and written later, before the bytes of any later
//    call, so packets reach the peer whole and in order (see CSendQueue);
//  - false means the connection has failed; the codec reports it to its caller and sends nothing more
//    for that packet;
//  - calls may come from several threads; the sink serialises them so packets never interleave.
class CByteSink {
public:
    virtual ~CByteSink() = default;
    virtual bool SendBytes(std::span<const std::uint8_t> bytes) = 0;
};

// Receives each decoded command: the decrypted body, a multiple of 8 bytes that may run past the command's
// own length (20 + nDataLen) by the zero fill. Returning false marks the received data as invalid.
class CPacketSink {
public:
    virtual ~CPacketSink() = default;
    virtual bool OnPacket(std::span<const std::uint8_t> command) = 0;
};

} // namespace net
