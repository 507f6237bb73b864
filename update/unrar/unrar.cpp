// The RAR extraction library on top of libarchive's RAR 4 and RAR 5 readers.

#include "update/unrar/unrar.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

namespace fs = std::filesystem;

// The reader hands out stored data in blocks of the size it reads; large ones keep per-block costs low.
constexpr std::size_t kReadBlock = 1 << 20;

struct ReaderDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

#if defined(__x86_64__)
// CRC-32 by carry-less multiplication (folding four 128-bit lanes, then Barrett reduction), several times
// faster than the table method; it works on the inverted "register" form of the CRC and on lengths that
// are a multiple of 16, at least 64.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const unsigned char* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}
__attribute__((target("pclmul,sse4.1"))) std::uint32_t
ClmulCrcRegister(std::uint32_t reg, const unsigned char* p, std::size_t len) {
    const __m128i r2r1 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
    const __m128i r4r3 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
    const __m128i r5 = _mm_set_epi64x(0, 0x163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x1f7011641LL, 0x1db710641LL);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
    p += 64;
    len -= 64;
    while (len >= 64) {
        x1 = _mm_xor_si128(Fold(x1, r2r1), Load(p));
        x2 = _mm_xor_si128(Fold(x2, r2r1), Load(p + 16));
        x3 = _mm_xor_si128(Fold(x3, r2r1), Load(p + 32));
        x4 = _mm_xor_si128(Fold(x4, r2r1), Load(p + 48));
        p += 64;
        len -= 64;
    }
    x1 = _mm_xor_si128(Fold(x1, r4r3), x2);
    x1 = _mm_xor_si128(Fold(x1, r4r3), x3);
    x1 = _mm_xor_si128(Fold(x1, r4r3), x4);
    while (len >= 16) {
        x1 = _mm_xor_si128(Fold(x1, r4r3), Load(p));
        p += 16;
        len -= 16;
    }
    // 128 -> 64
    __m128i t = _mm_srli_si128(x1, 8);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, r4r3, 0x10), t);
    // 64 -> 32
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), r5, 0x00), t);
    // Barrett
    t = x1;
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}
#endif

// CRC-32 of the extracted data. The check runs over every byte written, so its speed counts.
std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
#if defined(__x86_64__)
    static const bool clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    if (clmul && size >= 64) {
        const std::size_t whole = size & ~std::size_t{15};
        crc = ~ClmulCrcRegister(~crc, data, whole);
        data += whole;
        size -= whole;
    }
#endif
    while (size > 0) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(size, 1U << 30));
        crc = static_cast<std::uint32_t>(crc32(crc, data, chunk));
        data += chunk;
        size -= chunk;
    }
    return crc;
}

// What the archive's own file headers record about each entry, in archive order. The reader does not
// check the data CRC of stored entries, so the library checks it itself against these values.
struct RecordedEntry {
    bool hasCrc = false;
    std::uint32_t crc = 0;
};

struct Archive {
    Reader reader;
    std::vector<RecordedEntry> recorded;
    std::size_t headersRead = 0;
    std::string name;
    UNRARCALLBACK callback = nullptr;
    RARLPARAM userData = 0;
    archive_entry* entry = nullptr; // owned by the reader, valid until the next header read
    bool headerPending = false;     // a header was handed out and not yet processed
    std::optional<int> firstHeader; // result of the header read done while opening
    bool broken = false;            // the reader hit a fatal error; it cannot go on
    bool ended = false;
};

// Nothing may escape into the caller, which may not even be C++.
template <typename Fn> int Guarded(Fn&& fn) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return ERAR_NO_MEMORY;
    } catch (...) {
        return ERAR_UNKNOWN;
    }
}

void CopyName(char (&target)[260], std::string_view name) {
    const std::size_t n = std::min(name.size(), sizeof(target) - 1);
    std::memcpy(target, name.data(), n);
    target[n] = '\0';
}

unsigned int DosTime(std::time_t when) {
    static std::mutex lock; // localtime shares one buffer
    std::lock_guard guard(lock);
    const std::tm* t = std::localtime(&when);
    if (t == nullptr || t->tm_year < 80) {
        return 0;
    }
    const auto date =
        static_cast<unsigned int>(((t->tm_year - 80) << 9) | ((t->tm_mon + 1) << 5) | t->tm_mday);
    const auto time = static_cast<unsigned int>((t->tm_hour << 11) | (t->tm_min << 5) | (t->tm_sec / 2));
    return (date << 16) | time;
}

std::string EntryName(archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) {
        name = archive_entry_pathname(entry);
    }
    return name != nullptr ? name : "";
}

// Walks the block headers of a RAR 4 or RAR 5 archive and lists its file entries. Stops quietly at the
// first thing it does not understand; entries past that point simply go unchecked.
class HeaderScanner {
public:
    explicit HeaderScanner(const std::string& path) : in_(path, std::ios::binary) {}

    std::vector<RecordedEntry> Scan() {
        std::vector<RecordedEntry> entries;
        const std::uint64_t start = FindSignature();
        if (start == kNotFound) {
            return entries;
        }
        if (rar5_) {
            ScanRar5(start, entries);
        } else {
            ScanRar4(start, entries);
        }
        return entries;
    }

private:
    static constexpr std::uint64_t kNotFound = ~0ULL;
    static constexpr std::size_t kSfxSearch = 1 << 20;

    std::uint64_t FindSignature() {
        std::string head(kSfxSearch, '\0');
        in_.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in_.gcount()));
        in_.clear();
        constexpr std::string_view rar4("Rar!\x1a\x07\x00", 7);
        constexpr std::string_view rar5("Rar!\x1a\x07\x01\x00", 8);
        const std::size_t at = head.find("Rar!\x1a\x07");
        if (at == std::string::npos) {
            return kNotFound;
        }
        const std::string_view rest = std::string_view(head).substr(at);
        if (rest.starts_with(rar5)) {
            rar5_ = true;
            return at + rar5.size();
        }
        return rest.starts_with(rar4) ? at + rar4.size() : kNotFound;
    }

    bool ReadAt(std::uint64_t pos, unsigned char* out, std::size_t size) {
        in_.seekg(static_cast<std::streamoff>(pos));
        in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
        return static_cast<std::size_t>(in_.gcount()) == size;
    }

    static std::uint32_t Le(const unsigned char* p, int bytes) {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            v = (v << 8) | p[i];
        }
        return v;
    }

    void ScanRar4(std::uint64_t pos, std::vector<RecordedEntry>& entries) {
        constexpr unsigned kFileHead = 0x74;
        constexpr unsigned kEndHead = 0x7B;
        constexpr unsigned kLongBlock = 0x8000;
        constexpr unsigned kLargeFile = 0x100;
        constexpr unsigned kSplitBefore = 0x01;
        unsigned char h[40];
        while (ReadAt(pos, h, 7)) {
            const unsigned type = h[2];
            const unsigned flags = Le(h + 3, 2);
            const unsigned size = Le(h + 5, 2);
            if (type == kEndHead || size < 7) {
                return;
            }
            std::uint64_t dataSize = 0;
            if (type == kFileHead) {
                if (size < 32 || !ReadAt(pos, h, (flags & kLargeFile) != 0 ? 40 : 32)) {
                    return;
                }
                dataSize = Le(h + 7, 4);
                if ((flags & kLargeFile) != 0) {
                    dataSize |= static_cast<std::uint64_t>(Le(h + 32, 4)) << 32;
                }
                if ((flags & kSplitBefore) == 0) {
                    entries.push_back({true, Le(h + 16, 4)});
                }
            } else if ((flags & kLongBlock) != 0) {
                if (!ReadAt(pos + 7, h, 4)) {
                    return;
                }
                dataSize = Le(h, 4);
            }
            // A size that wraps round would bring the walk back to this block or before it.
            if (dataSize > kNotFound - pos - size) {
                return;
            }
            pos += size + dataSize;
        }
    }

    bool Vint(std::uint64_t& pos, std::uint64_t end, std::uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 64 && pos < end; shift += 7) {
            unsigned char b = 0;
            if (!ReadAt(pos++, &b, 1)) {
                return false;
            }
            value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) {
                return true;
            }
        }
        return false;
    }

    void ScanRar5(std::uint64_t pos, std::vector<RecordedEntry>& entries) {
        constexpr std::uint64_t kFileHeader = 2;
        constexpr std::uint64_t kEncryptionHeader = 4;
        constexpr std::uint64_t kEndHeader = 5;
        constexpr std::uint64_t kHasExtra = 0x01;
        constexpr std::uint64_t kHasData = 0x02;
        constexpr std::uint64_t kFromPreviousVolume = 0x08;
        constexpr std::uint64_t kTimePresent = 0x02;
        constexpr std::uint64_t kCrcPresent = 0x04;
        constexpr std::uint64_t kMaxHeader = 2 << 20;
        const std::uint64_t limit = ~0ULL;
        for (;;) {
            std::uint64_t p = pos + 4; // header CRC
            std::uint64_t headerSize = 0;
            std::uint64_t type = 0;
            std::uint64_t headerFlags = 0;
            std::uint64_t value = 0;
            if (!Vint(p, limit, headerSize) || headerSize == 0 || headerSize > kMaxHeader) {
                return;
            }
            const std::uint64_t end = p + headerSize;
            if (!Vint(p, end, type) || !Vint(p, end, headerFlags) || type == kEndHeader ||
                type == kEncryptionHeader) {
                return;
            }
            std::uint64_t dataSize = 0;
            if ((headerFlags & kHasExtra) != 0 && !Vint(p, end, value)) {
                return;
            }
            if ((headerFlags & kHasData) != 0 && !Vint(p, end, dataSize)) {
                return;
            }
            if (type == kFileHeader && (headerFlags & kFromPreviousVolume) == 0) {
                std::uint64_t fileFlags = 0;
                std::uint64_t unpackedSize = 0;
                std::uint64_t attributes = 0;
                if (!Vint(p, end, fileFlags) || !Vint(p, end, unpackedSize) || !Vint(p, end, attributes)) {
                    return;
                }
                if ((fileFlags & kTimePresent) != 0) {
                    p += 4;
                }
                RecordedEntry entry;
                unsigned char crc[4];
                if ((fileFlags & kCrcPresent) != 0) {
                    if (p + 4 > end || !ReadAt(p, crc, 4)) {
                        return;
                    }
                    entry = {true, Le(crc, 4)};
                }
                entries.push_back(entry);
            }
            if (dataSize > limit - end) {
                return; // a size that wraps round would bring the walk back
            }
            pos = end + dataSize;
        }
    }

    std::ifstream in_;
    bool rar5_ = false;
};

int ReadNextHeader(Archive& arc) {
    if (arc.broken) {
        return ERAR_BAD_DATA;
    }
    if (arc.ended) {
        return ERAR_END_ARCHIVE;
    }
    for (;;) {
        const int r = archive_read_next_header(arc.reader.get(), &arc.entry);
        if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
            ++arc.headersRead;
            return ERAR_SUCCESS;
        }
        if (r == ARCHIVE_EOF) {
            arc.ended = true;
            return ERAR_END_ARCHIVE;
        }
        if (r != ARCHIVE_RETRY) {
            arc.broken = true;
            return ERAR_BAD_DATA;
        }
    }
}

// The stored name as folder components below the destination; nullopt for a name that could leave it.
// Both separators count: archives made on Windows use "\\".
// The updater checks the server's names the same way; this library stands alone (it links none of the
// program's libraries and any caller may load it), so it guards its destination itself.
std::optional<std::vector<std::string>> SafeComponents(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\' || (name.size() >= 2 && name[1] == ':')) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    return parts;
}

// Walks (and creates) the folders `parts` below `base`. Refuses to pass through a symbolic link, which
// could point anywhere, or through something that is not a folder.
bool MakeFolders(fs::path& path, const std::vector<std::string>& parts, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        path /= parts[i];
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        if (status.type() == fs::file_type::not_found) {
            if (!fs::create_directory(path, ec) && ec) {
                return false;
            }
        } else if (ec || status.type() != fs::file_type::directory) {
            return false;
        }
    }
    return true;
}

fs::perms EntryPerms(archive_entry* entry) {
    // Owner read and write always; never write access for others, whatever the archive says.
    const auto mode = static_cast<unsigned int>(archive_entry_perm(entry));
    return static_cast<fs::perms>((mode & 0755U) | 0600U);
}

std::optional<File> CreateTempNextTo(const fs::path& target, fs::path& tempPath) {
    static std::atomic<unsigned long> counter{0};
    const auto stamp =
        static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = target;
        tempPath += ".unrar" + std::to_string(stamp % 1000000U) + "_" + std::to_string(counter++) + ".tmp";
        // "x": fail rather than reuse a file someone else made under that name.
        if (std::FILE* f = std::fopen(tempPath.c_str(), "wbx")) {
            return File(f);
        }
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(tempPath, ec))) {
            return std::nullopt; // not a name clash: the folder cannot take new files
        }
    }
    return std::nullopt;
}

// Reads the current entry's data to its end (where the reader checks the CRC), handing every block to
// `sink`; ERAR_SUCCESS or the error.
template <typename Sink> int PumpData(Archive& arc, Sink&& sink) {
    const std::size_t index = arc.headersRead - 1;
    const RecordedEntry recorded = index < arc.recorded.size() ? arc.recorded[index] : RecordedEntry{};
    std::uint32_t crc = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(arc.reader.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) {
            return !recorded.hasCrc || crc == recorded.crc ? ERAR_SUCCESS : ERAR_BAD_DATA;
        }
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            if (r == ARCHIVE_FATAL) {
                arc.broken = true;
            }
            return ERAR_BAD_DATA;
        }
        if (size == 0) {
            continue;
        }
        if (arc.callback != nullptr &&
            arc.callback(UCM_PROCESSDATA, arc.userData, reinterpret_cast<RARLPARAM>(block),
                         static_cast<RARLPARAM>(size)) == -1) {
            return ERAR_UNKNOWN;
        }
        // The block is still in the cache from the reader's own pass over it.
        if (recorded.hasCrc) {
            crc = Crc32(crc, static_cast<const unsigned char*>(block), size);
        }
        const int e = sink(static_cast<const char*>(block), size, offset);
        if (e != ERAR_SUCCESS) {
            return e;
        }
    }
}

int WriteFileEntry(Archive& arc, const fs::path& target) {
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() == fs::file_type::directory) {
        return ERAR_ECREATE;
    }
    fs::path tempPath;
    std::optional<File> file = CreateTempNextTo(target, tempPath);
    if (!file) {
        return ERAR_ECREATE;
    }
    long long position = 0;
    int result = PumpData(arc, [&](const char* data, std::size_t size, la_int64_t offset) {
        if (offset != position) {
            if (std::fseek(file->get(), static_cast<long>(offset), SEEK_SET) != 0) {
                return ERAR_EWRITE;
            }
        }
        if (std::fwrite(data, 1, size, file->get()) != size) {
            return ERAR_EWRITE;
        }
        position = offset + static_cast<long long>(size);
        return ERAR_SUCCESS;
    });
    if (result == ERAR_SUCCESS) {
        const la_int64_t size = archive_entry_size(arc.entry);
        if (archive_entry_size_is_set(arc.entry) && size > position) {
            // A trailing hole: the reader only reports data up to the last block.
            if (std::fseek(file->get(), static_cast<long>(size - 1), SEEK_SET) != 0 ||
                std::fputc(0, file->get()) == EOF) {
                result = ERAR_EWRITE;
            }
        }
    }
    if (std::fclose(file->release()) != 0 && result == ERAR_SUCCESS) {
        result = ERAR_EWRITE;
    }
    if (result == ERAR_SUCCESS) {
        fs::permissions(tempPath, EntryPerms(arc.entry), ec);
        if (archive_entry_mtime_is_set(arc.entry)) {
            const auto when = std::chrono::system_clock::from_time_t(archive_entry_mtime(arc.entry));
            fs::last_write_time(tempPath, std::chrono::file_clock::from_sys(when), ec);
        }
        fs::rename(tempPath, target, ec);
        if (ec) {
            result = ERAR_ECREATE;
        }
    }
    if (result != ERAR_SUCCESS) {
        fs::remove(tempPath, ec);
    }
    return result;
}

int Extract(Archive& arc, const char* destPath, const char* destName) {
    archive_entry* entry = arc.entry;
    if (archive_entry_is_encrypted(entry)) {
        return ERAR_MISSING_PASSWORD;
    }
    const auto type = archive_entry_filetype(entry);
    const bool isFolder = type == AE_IFDIR;
    // Links can point anywhere, so later entries could be written through them; devices and pipes have
    // no business in an update.
    if ((!isFolder && type != AE_IFREG) || archive_entry_hardlink(entry) != nullptr ||
        archive_entry_symlink(entry) != nullptr) {
        return ERAR_ECREATE;
    }

    if (destName != nullptr && *destName != '\0') {
        const fs::path target(destName);
        if (isFolder) {
            std::error_code ec;
            fs::create_directories(target, ec);
            return fs::is_directory(target, ec) ? ERAR_SUCCESS : ERAR_ECREATE;
        }
        return WriteFileEntry(arc, target);
    }

    const auto parts = SafeComponents(EntryName(entry));
    if (!parts) {
        return ERAR_ECREATE;
    }
    fs::path path = (destPath != nullptr && *destPath != '\0') ? fs::path(destPath) : fs::path(".");
    {
        std::error_code ec;
        if (!fs::is_directory(path, ec) && !fs::create_directories(path, ec)) {
            return ERAR_ECREATE;
        }
    }
    if (isFolder) {
        return MakeFolders(path, *parts, parts->size()) ? ERAR_SUCCESS : ERAR_ECREATE;
    }
    if (!MakeFolders(path, *parts, parts->size() - 1)) {
        return ERAR_ECREATE;
    }
    return WriteFileEntry(arc, path / parts->back());
}

int Test(Archive& arc) {
    if (archive_entry_is_encrypted(arc.entry)) {
        return ERAR_MISSING_PASSWORD;
    }
    return PumpData(arc, [](const char*, std::size_t, la_int64_t) { return ERAR_SUCCESS; });
}

Archive* AsArchive(RARHANDLE handle) {
    return static_cast<Archive*>(handle);
}

} // namespace

extern "C" {

RARHANDLE RAROpenArchiveEx(RAROpenArchiveDataEx* data) {
    if (data == nullptr) {
        return nullptr;
    }
    data->CmtSize = 0;
    data->CmtState = 0; // libarchive does not hand out archive comments
    data->Flags = 0;
    std::unique_ptr<Archive> arc;
    const int result = Guarded([&] {
        if (data->ArcName == nullptr) {
            return ERAR_EOPEN;
        }
        arc = std::make_unique<Archive>();
        arc->name = data->ArcName;
        arc->callback = data->Callback;
        arc->userData = data->UserData;
        arc->reader.reset(archive_read_new());
        if (!arc->reader) {
            return ERAR_NO_MEMORY;
        }
        archive_read_support_format_rar(arc->reader.get());
        archive_read_support_format_rar5(arc->reader.get());
        if (archive_read_open_filename(arc->reader.get(), arc->name.c_str(), kReadBlock) != ARCHIVE_OK) {
            // The reader also gives up here on a file that is no archive at all.
            return std::ifstream(arc->name, std::ios::binary) ? ERAR_BAD_ARCHIVE : ERAR_EOPEN;
        }
        // The format is only known once the first header has been looked at.
        const int first = ReadNextHeader(*arc);
        if (first == ERAR_BAD_DATA && archive_format(arc->reader.get()) == 0) {
            return ERAR_BAD_ARCHIVE;
        }
        arc->firstHeader = first;
        arc->recorded = HeaderScanner(arc->name).Scan();
        return ERAR_SUCCESS;
    });
    data->OpenResult = static_cast<unsigned int>(result);
    if (result != ERAR_SUCCESS) {
        return nullptr;
    }
    return arc.release();
}

int RARCloseArchive(RARHANDLE handle) {
    if (handle == nullptr) {
        return ERAR_ECLOSE;
    }
    std::unique_ptr<Archive> arc(AsArchive(handle));
    return archive_read_close(arc->reader.get()) == ARCHIVE_OK ? ERAR_SUCCESS : ERAR_ECLOSE;
}

int RARReadHeader(RARHANDLE handle, RARHeaderData* header) {
    if (handle == nullptr || header == nullptr) {
        return ERAR_UNKNOWN;
    }
    Archive& arc = *AsArchive(handle);
    return Guarded([&] {
        arc.headerPending = false;
        int r = ERAR_SUCCESS;
        if (arc.firstHeader) {
            r = *arc.firstHeader;
            arc.firstHeader.reset();
        } else {
            r = ReadNextHeader(arc);
        }
        if (r != ERAR_SUCCESS) {
            return r;
        }
        archive_entry* entry = arc.entry;
        CopyName(header->ArcName, arc.name);
        CopyName(header->FileName, EntryName(entry));
        header->Flags = 0;
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            header->Flags |= RHDF_DIRECTORY;
        }
        if (archive_entry_is_encrypted(entry)) {
            header->Flags |= RHDF_ENCRYPTED;
        }
        header->PackSize = 0; // not reported by the reader
        header->UnpSize = static_cast<unsigned int>(archive_entry_size(entry));
        header->HostOS = RAR_HOST_UNIX; // FileAttr is given in Unix form whatever the source system
        header->FileCRC = 0;
        header->FileTime = archive_entry_mtime_is_set(entry) ? DosTime(archive_entry_mtime(entry)) : 0;
        header->UnpVer = 0;
        header->Method = 0;
        header->FileAttr = static_cast<unsigned int>(archive_entry_mode(entry));
        header->CmtSize = 0;
        header->CmtState = 0;
        arc.headerPending = true;
        return ERAR_SUCCESS;
    });
}

int RARProcessFile(RARHANDLE handle, int operation, char* destPath, char* destName) {
    if (handle == nullptr) {
        return ERAR_UNKNOWN;
    }
    Archive& arc = *AsArchive(handle);
    return Guarded([&] {
        if (!arc.headerPending) {
            return arc.broken ? ERAR_BAD_DATA : ERAR_UNKNOWN;
        }
        arc.headerPending = false;
        switch (operation) {
        case RAR_SKIP:
            // The reader skips the data by itself on the next header read, which reports any damage.
            return ERAR_SUCCESS;
        case RAR_TEST:
            return Test(arc);
        case RAR_EXTRACT:
            return Extract(arc, destPath, destName);
        default:
            return ERAR_UNKNOWN;
        }
    });
}

void RARSetCallback(RARHANDLE handle, UNRARCALLBACK callback, RARLPARAM userData) {
    if (handle == nullptr) {
        return;
    }
    AsArchive(handle)->callback = callback;
    AsArchive(handle)->userData = userData;
}

} // extern "C"
