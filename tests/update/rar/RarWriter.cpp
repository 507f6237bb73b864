/*
 * Builds a RAR archive in one forward pass: the constructor writes the signature and archive
 * header, AddEntry writes one header with its data straight after it, and Finish writes the end
 * header and closes the stream. Each header is first assembled in a string, because its check
 * value stands in front of the bytes it covers. The stream is the shared state: a failed write
 * leaves its error flag set, so Finish can report it. Entries have to be added before Finish.
 */
#include "tests/update/rar/RarWriter.h"

#include <array>

namespace rartest {

namespace {

// 2021-06-15 10:20:30: a fixed time keeps the archives byte-for-byte reproducible.
constexpr std::uint32_t kDosTime = ((41U << 9 | 6U << 5 | 15U) << 16) | (10U << 11 | 20U << 5 | 15U);
// The same moment as kDosTime, read as UTC, in seconds since 1970.
constexpr std::uint32_t kUnixTime = 1623752430U;

// File type bits of a Unix mode. AddEntry joins them with the permissions: 0100000 | 0644 gives
// 0100644.
constexpr std::uint32_t kUnixFile = 0100000;
constexpr std::uint32_t kUnixFolder = 0040000;
constexpr std::uint32_t kUnixLink = 0120000;

// Built once, on first use. Entry i is what eight shift steps make of byte i: 0x80 reaches 1 after
// seven shifts, and the eighth turns it into 0xEDB88320.
const std::array<std::uint32_t, 256>& CrcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// Lowest byte first: 0x1234 becomes 34 12. Higher bits of v are dropped.
void Put16(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& s, std::uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
// RAR 5 variable-length integer: seven bits per byte, lowest first, high bit = more follow.
void PutVint(std::string& s, std::uint64_t v) {
    // The test comes last so that 0 still gives one byte. 300 becomes AC 02: the low seven bits
    // 0x2C with the high bit set, then 2.
    do {
        auto byte = static_cast<unsigned char>(v & 0x7F);
        v >>= 7;
        if (v != 0) {
            byte |= 0x80;
        }
        s.push_back(static_cast<char>(byte));
    } while (v != 0);
}

} // namespace

std::uint32_t Crc32(std::span<const unsigned char> bytes, std::uint32_t crc) {
    const auto& table = CrcTable();
    // Inverting on entry and on exit is what lets a result be passed back in: Crc32(b, Crc32(a))
    // equals the CRC of a followed by b. Empty input returns `crc` unchanged.
    crc = ~crc;
    for (unsigned char b : bytes) {
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc) {
    return Crc32(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), crc);
}

RarWriter::RarWriter(const std::string& path, RarFormat format)
    : out_(path, std::ios::binary | std::ios::trunc), format_(format) {
    if (format_ == RarFormat::Rar4) {
        // The length is given because the signature ends in a zero byte, which a plain C string
        // would lose.
        Write(std::string_view("Rar!\x1a\x07\x00", 7));
        std::string main;
        main.push_back(0x73);
        Put16(main, 0);  // archive flags
        // Counts the two check bytes too: 2 + 1 + 2 + 2 + 2 + 4 = 13.
        Put16(main, 13); // header size
        Put16(main, 0);  // reserved
        Put32(main, 0);  // reserved
        std::string block;
        Put16(block, Crc32(main) & 0xFFFF);
        Write(block + main);
    } else {
        Write(std::string_view("Rar!\x1a\x07\x01\x00", 8));
        std::string body;
        PutVint(body, 1); // main archive header
        PutVint(body, 0); // header flags
        PutVint(body, 0); // archive flags
        std::string sized;
        // The size counts the body alone, here 3, while the CRC below covers the size field as
        // well.
        PutVint(sized, body.size());
        sized += body;
        std::string block;
        Put32(block, Crc32(sized));
        Write(block + sized);
    }
}

RarWriter::~RarWriter() {
    // The result is dropped here; a caller who must know of failed writes calls Finish.
    if (!finished_) {
        Finish();
    }
}

void RarWriter::AddFile(std::string_view name, std::string_view data, const EntryOptions& options) {
    AddEntry(Kind::File, name, data, options);
}

void RarWriter::AddFolder(std::string_view name, const EntryOptions& options) {
    EntryOptions folder = options;
    // 0644 is the default for files and counts as "not set", so a folder given 0644 explicitly
    // also gets 0755.
    if (folder.mode == 0644) {
        folder.mode = 0755;
    }
    AddEntry(Kind::Folder, name, {}, folder);
}

void RarWriter::AddSymlink(std::string_view name, std::string_view target) {
    EntryOptions link;
    link.mode = 0777;
    // The target path is stored as the entry's data, so size and CRC are those of the path.
    AddEntry(Kind::Symlink, name, target, link);
}

void RarWriter::AddEntry(Kind kind, std::string_view name, std::string_view data,
                         const EntryOptions& options) {
    std::uint32_t crc = Crc32(data);
    if (options.corruptDataCrc) {
        crc ^= 0x5A5A5A5AU;
    }
    const std::uint32_t typeBits = kind == Kind::Folder    ? kUnixFolder
                                   : kind == Kind::Symlink ? kUnixLink
                                                           : kUnixFile;
    const auto size = static_cast<std::uint32_t>(data.size());
    if (format_ == RarFormat::Rar4) {
        std::string head;
        head.push_back(0x74);
        Put16(head, 0x8000U | (kind == Kind::Folder ? 0xE0U : 0U)); // long block; 0xE0 marks a folder
        // 32 is the fixed part including the two check bytes, so "a.txt" gives 37.
        Put16(head, static_cast<std::uint32_t>(32 + name.size()));
        Put32(head, size); // packed size
        Put32(head, size); // unpacked size
        head.push_back(3); // host: Unix
        Put32(head, crc);
        Put32(head, kDosTime);
        head.push_back(20);   // version needed: 2.0
        head.push_back(0x30); // method: store
        Put16(head, static_cast<std::uint32_t>(name.size()));
        Put32(head, typeBits | (options.mode & 07777));
        head += name;
        std::uint32_t headCrc = Crc32(head) & 0xFFFF;
        if (options.corruptHeaderCrc) {
            headCrc ^= 0x00FF;
        }
        std::string block;
        Put16(block, headCrc);
        Write(block + head);
    } else {
        std::string body;
        PutVint(body, 2);    // file header
        PutVint(body, 0x02); // data area present (the reader wants one, if empty, for folders too)
        PutVint(body, size);
        PutVint(body, (kind == Kind::Folder ? 0x01 : 0x00) | 0x02 | 0x04); // folder, Unix time, CRC present
        PutVint(body, size);
        PutVint(body, typeBits | (options.mode & 07777));
        // Time and CRC stand here because flags 0x02 and 0x04 announce them; flags and fields must
        // change together.
        Put32(body, kUnixTime);
        Put32(body, crc);
        PutVint(body, 0); // version 0, not solid, method store
        PutVint(body, 1); // host: Unix
        PutVint(body, name.size());
        body += name;
        std::string sized;
        PutVint(sized, body.size());
        sized += body;
        std::uint32_t headCrc = Crc32(sized);
        if (options.corruptHeaderCrc) {
            headCrc ^= 0xFFU;
        }
        std::string block;
        Put32(block, headCrc);
        Write(block + sized);
    }
    // Must follow its header directly, with as many bytes as the header announced; for a folder
    // that is none.
    Write(data);
}

bool RarWriter::Finish() {
    if (finished_) {
        return static_cast<bool>(out_);
    }
    finished_ = true;
    if (format_ == RarFormat::Rar4) {
        std::string end;
        end.push_back(0x7B);
        Put16(end, 0x4000);
        Put16(end, 7);
        std::string block;
        Put16(block, Crc32(end) & 0xFFFF);
        Write(block + end);
    } else {
        std::string body;
        PutVint(body, 5); // end of archive
        PutVint(body, 0); // header flags
        PutVint(body, 0); // last volume
        std::string sized;
        PutVint(sized, body.size());
        sized += body;
        std::string block;
        Put32(block, Crc32(sized));
        Write(block + sized);
    }
    // Closing flushes the buffer, and that can fail too, so the state is read only afterwards.
    out_.close();
    return !out_.fail();
}

void RarWriter::Write(std::string_view bytes) {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace rartest
