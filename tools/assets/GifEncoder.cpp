/*
 * Turns a GifDocument into the bytes of a GIF file. EncodeGif writes the header, the global table
 * and the optional loop and comment blocks, then for each frame its control block, descriptor,
 * local table and compressed pixels. LzwEncode produces the pixel codes through BitWriter, and
 * PutSubBlocks cuts them into the length-prefixed pieces the format wants. TableBits is the common
 * measure: the size fields, the padding of the tables and the LZW code size all derive from it and
 * must agree. Callers must supply width × height indices that lie within the frame's table.
 */
#include "tools/assets/GifEncoder.h"

#include <algorithm>
#include <unordered_map>

namespace assets {

namespace {

constexpr int kMaxCodeBits = 12;
// GIF codes have at most 12 bits, so 4095 is the highest table entry.
constexpr std::uint32_t kTableLimit = 1u << kMaxCodeBits;

// Codes are packed least significant bit first, as GIF decoders read them.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : m_out(out) {}
    // Fewer than 8 bits are pending between calls, so a 12-bit code always fits the 32-bit buffer.
    // Writing 4, 1 and 5 with 3 bits each gives 332: byte 0x4C goes out and a single 1 bit stays
    // pending.
    void Write(std::uint32_t code, int bits) {
        m_buffer |= code << m_count;
        m_count += bits;
        while (m_count >= 8) {
            m_out.push_back(static_cast<std::uint8_t>(m_buffer & 0xFF));
            m_buffer >>= 8;
            m_count -= 8;
        }
    }
    void Flush() {
        // The last byte is filled up with zero bits. Without this call after the final code, up to
        // 7 bits would be lost.
        if (m_count > 0) {
            m_out.push_back(static_cast<std::uint8_t>(m_buffer & 0xFF));
        }
        m_buffer = 0;
        m_count = 0;
    }

private:
    std::vector<std::uint8_t>& m_out;
    std::uint32_t m_buffer = 0;
    int m_count = 0;
};

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// N of the packed fields: the table holds 2^(N+1) entries.
int TableBits(std::size_t colours) {
    int bits = 0;
    // Five colours pass 2 and 4 and stop at 8 entries, which gives 2. The limit of 7 corresponds
    // to 256 entries, and an empty table gives 0.
    while ((std::size_t{2} << bits) < colours && bits < 7) {
        ++bits;
    }
    return bits;
}

void PutColourTable(std::vector<std::uint8_t>& out, const std::vector<GifColour>& colours) {
    const std::size_t entries = std::size_t{2} << TableBits(colours.size());
    // A decoder reads exactly as many entries as the size field announces, so missing colours are
    // written as black and colours past the 256th are left out.
    for (std::size_t i = 0; i < entries; ++i) {
        const GifColour colour = i < colours.size() ? colours[i] : GifColour{};
        out.push_back(colour.red);
        out.push_back(colour.green);
        out.push_back(colour.blue);
    }
}

void PutSubBlocks(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data) {
    // The length has to fit one byte: 600 bytes become blocks of 255, 255 and 90. The closing zero
    // is written even for empty data.
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t length = std::min<std::size_t>(255, data.size() - at);
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    out.push_back(0);
}

} // namespace

std::vector<std::uint8_t> LzwEncode(std::span<const std::uint8_t> indices, int minimumCodeSize) {
    std::vector<std::uint8_t> out;
    BitWriter writer(out);
    // With a minimum size of 2, codes 0 to 3 are the colours, 4 clears the table, 5 ends the data,
    // 6 is the first free entry and codes start at 3 bits.
    const std::uint32_t clear = 1u << minimumCodeSize;
    const std::uint32_t end = clear + 1;
    std::unordered_map<std::uint32_t, std::uint32_t> table;
    std::uint32_t next = end + 1;
    int codeBits = minimumCodeSize + 1;

    writer.Write(clear, codeBits);
    if (!indices.empty()) {
        // `prefix` is the code of the longest run matched so far that has not been written yet.
        std::uint32_t prefix = indices[0];
        for (std::size_t i = 1; i < indices.size(); ++i) {
            const std::uint8_t symbol = indices[i];
            // A prefix code stays below 4096 and a symbol below 256, so each pair has its own key.
            const std::uint32_t key = (prefix << 8) | symbol;
            if (const auto found = table.find(key); found != table.end()) {
                prefix = found->second;
                continue;
            }
            writer.Write(prefix, codeBits);
            // The decoder learns each entry one code later than the encoder; it widens its codes
            // after entry 2^bits - 1, so the encoder widens after entry 2^bits.
            if (next == (1u << codeBits) && codeBits < kMaxCodeBits) {
                // Starting from 3-bit codes, adding entries 6 and 7 changes nothing; adding entry
                // 8 makes the next code 4 bits wide.
                ++codeBits;
            }
            table.emplace(key, next++);
            // Entry 4095 has just been added. The clear code must still go out at the old width,
            // because the decoder resets its width only after reading it. The current symbol is
            // not lost: it becomes the first prefix of the new table.
            if (next == kTableLimit) {
                writer.Write(clear, codeBits);
                table.clear();
                next = end + 1;
                codeBits = minimumCodeSize + 1;
            }
            prefix = symbol;
        }
        writer.Write(prefix, codeBits);
    }
    writer.Write(end, codeBits);
    writer.Flush();
    return out;
}

std::vector<std::uint8_t> EncodeGif(const GifDocument& document) {
    std::vector<std::uint8_t> out{'G', 'I', 'F', '8', '9', 'a'};
    PutLe16(out, document.width);
    PutLe16(out, document.height);
    const bool global = !document.globalColours.empty();
    const int globalBits = TableBits(document.globalColours.size());
    // Bit 7 announces a global table, bits 4 to 6 give the colour resolution and the low bits the
    // table size. Five colours give 0x80 | 0x70 | 2 = 0xF2.
    out.push_back(static_cast<std::uint8_t>((global ? 0x80 : 0) | (7 << 4) | (global ? globalBits : 0)));
    out.push_back(document.backgroundIndex);
    out.push_back(0);
    if (global) {
        PutColourTable(out, document.globalColours);
    }
    if (document.loop) {
        // The last sub-block holds the repeat count, low byte first; a count of 0 means endless.
        const std::uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                                     'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
        out.insert(out.end(), std::begin(loop), std::end(loop));
    }
    if (!document.comment.empty()) {
        out.push_back(0x21);
        out.push_back(0xFE);
        PutSubBlocks(out, std::span(reinterpret_cast<const std::uint8_t*>(document.comment.data()),
                                    document.comment.size()));
    }
    for (const GifFrame& frame : document.frames) {
        if (frame.control) {
            const GifGraphicControl& control = *frame.control;
            out.push_back(0x21);
            out.push_back(0xF9);
            out.push_back(4);
            // Disposal sits in bits 2 to 4 and the transparency flag in bit 0, so disposal 3 with
            // a transparent index gives 0x0D.
            out.push_back(static_cast<std::uint8_t>(((control.disposal & 7) << 2) |
                                                    (control.transparentIndex ? 1 : 0)));
            PutLe16(out, control.delay);
            // The block has a fixed length of 4, so this byte is written even when the flag tells
            // viewers to ignore it.
            out.push_back(control.transparentIndex.value_or(0));
            out.push_back(0);
        }
        out.push_back(0x2C);
        PutLe16(out, frame.left);
        PutLe16(out, frame.top);
        PutLe16(out, frame.width);
        PutLe16(out, frame.height);
        const bool local = !frame.localColours.empty();
        const int localBits = TableBits(frame.localColours.size());
        out.push_back(static_cast<std::uint8_t>(local ? 0x80 | localBits : 0));
        if (local) {
            PutColourTable(out, frame.localColours);
        }
        const int tableBits = local ? localBits : globalBits;
        // GIF allows no code size below 2, so a table of two colours uses 2 rather than 1; one of
        // eight uses 3.
        const int minimumCodeSize = std::max(2, tableBits + 1);
        out.push_back(static_cast<std::uint8_t>(minimumCodeSize));
        PutSubBlocks(out, LzwEncode(frame.indices, minimumCodeSize));
    }
    out.push_back(0x3B);
    return out;
}

} // namespace assets
