#pragma once
// Writes real RAR archives (RAR 4 or RAR 5 layout) with stored, uncompressed entries, for tests and
// benchmarks that need archives no packaged tool can make. Damage can be built in on purpose.

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

namespace rartest {

enum class RarFormat { Rar4, Rar5 };

struct EntryOptions {
    bool corruptDataCrc = false;   // the recorded data CRC does not match the data
    bool corruptHeaderCrc = false; // the header's own check value is wrong
    std::uint32_t mode = 0644;     // Unix permission bits
};

// CRC-32 as both formats use it (IEEE polynomial, reflected); `crc` continues an earlier value.
std::uint32_t Crc32(std::span<const unsigned char> bytes, std::uint32_t crc = 0);
std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc = 0);

class RarWriter {
public:
    // Creates (or truncates) `path` and writes the signature and the archive header.
    RarWriter(const std::string& path, RarFormat format);
    // Finishes the archive when Finish was not called.
    ~RarWriter();
    RarWriter(const RarWriter&) = delete;
    RarWriter& operator=(const RarWriter&) = delete;

    // Names use "/" between folders and are stored as given (so "../x" or "/x" can be written too).
    // Entries must stay below 4 GiB.
    void AddFile(std::string_view name, std::string_view data, const EntryOptions& options = {});
    void AddFolder(std::string_view name, const EntryOptions& options = {});
    // A Unix symbolic link entry (RAR 4 only).
    void AddSymlink(std::string_view name, std::string_view target);
    // Writes the end-of-archive header and closes the file; false when any write failed.
    bool Finish();

private:
    enum class Kind { File, Folder, Symlink };
    void AddEntry(Kind kind, std::string_view name, std::string_view data, const EntryOptions& options);
    void Write(std::string_view bytes);

    std::ofstream out_;
    RarFormat format_;
    bool finished_ = false;
};

} // namespace rartest
