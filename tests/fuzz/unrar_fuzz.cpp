// Opens arbitrary bytes as an archive through the extraction library's five functions, the way the
// updater drives it: open with a comment buffer and a callback, walk the headers, and skip, test or
// extract each entry (the input's bytes choose) into a scratch folder. Checks that nothing is ever
// written outside that folder.

#include "tests/fuzz/FuzzSupport.h"
#include "update/unrar/unrar.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using fuzzing::Expect;

int CountBlocks(unsigned int msg, RARLPARAM userData, RARLPARAM p1, RARLPARAM p2) {
    if (msg == UCM_PROCESSDATA) {
        // Touch the block the library hands out, so that a wrong size shows.
        const auto* bytes = reinterpret_cast<const unsigned char*>(p1);
        unsigned sum = 0;
        for (RARLPARAM i = 0; i < p2; ++i) {
            sum += bytes[i];
        }
        *reinterpret_cast<unsigned*>(userData) += sum;
    }
    return msg == UCM_NEEDPASSWORD ? -1 : 0;
}

std::size_t EntriesIn(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        ++count;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path root = fuzzing::Scratch();
    static const fs::path archivePath = root / "archive.rar";
    static const fs::path out = root / "out" / "dest";
    // The destination sits two levels down, so that an entry climbing out of it shows.
    static const fs::path sentinelFolder = root / "out";
    fuzzing::WriteFile(archivePath, std::string_view(reinterpret_cast<const char*>(data), size));
    std::error_code ec;
    fs::remove_all(sentinelFolder, ec);
    fs::create_directories(out);

    std::string name = archivePath.string();
    char comment[64];
    RAROpenArchiveDataEx open{};
    open.ArcName = name.data();
    open.OpenMode = size > 0 && (data[0] & 1) ? RAR_OM_LIST : RAR_OM_EXTRACT;
    open.CmtBuf = comment;
    open.CmtBufSize = sizeof comment;
    unsigned blockSum = 0;
    RARHANDLE archive = RAROpenArchiveEx(&open);
    if (archive == nullptr) {
        Expect(open.OpenResult != ERAR_SUCCESS, "a failed open says why");
        return 0;
    }
    Expect(open.CmtSize <= sizeof comment, "the comment fits its buffer");
    RARSetCallback(archive, CountBlocks, reinterpret_cast<RARLPARAM>(&blockSum));
    std::string destination = out.string() + "/";
    RARHeaderData header{};
    for (std::size_t index = 0; index < 64 && RARReadHeader(archive, &header) == ERAR_SUCCESS; ++index) {
        Expect(std::memchr(header.FileName, '\0', sizeof header.FileName) != nullptr,
               "entry names are ended");
        const std::uint8_t pick = size > index + 1 ? data[size - 1 - index] : 0;
        const int operation = pick % 3 == 0 ? RAR_SKIP : pick % 3 == 1 ? RAR_TEST : RAR_EXTRACT;
        if (pick & 4) {
            std::string target = (out / "named").string();
            (void)RARProcessFile(archive, operation, nullptr, target.data());
        } else {
            (void)RARProcessFile(archive, operation, destination.data(), nullptr);
        }
    }
    RARCloseArchive(archive);
    // The scratch folder holds the archive and "out", "out" only the destination.
    Expect(EntriesIn(root) == 2 && EntriesIn(sentinelFolder) == 1, "nothing lands outside the destination");
    return 0;
}
