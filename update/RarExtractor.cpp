/*
 * Unpacks a RAR archive through the C interface of a library loaded at run time. The order is
 * fixed: load, look up the functions, open, set the callback, then read a header and process its
 * entry in turn until no header follows, and close.
 */
#include "update/RarExtractor.h"

#include "app/Settings.h"
#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"
#include "update/unrar/unrar.h"

#include <string>
#include <vector>

namespace update {

namespace {

using OpenArchiveEx = RARHANDLE(RAROpenArchiveDataEx*);
using CloseArchive = int(RARHANDLE);
using ProcessFile = int(RARHANDLE, int, char*, char*);
using ReadHeader = int(RARHANDLE, RARHeaderData*);
using SetCallback = void(RARHANDLE, UNRARCALLBACK, RARLPARAM);

// No volumes and no passwords are expected, so every notification is simply let through.
int IgnoreNotification(unsigned int, RARLPARAM, RARLPARAM, RARLPARAM) {
    // In this interface -1 asks the library to stop, and 0 does not.
    return 0;
}

} // namespace

bool RarExtractor::Extract(std::string_view archivePath, std::string_view destinationFolder) {
    // Declared first and so destroyed last: the function pointers below are usable only while it
    // is loaded.
    platform::DynamicLibrary library;
    if (!library.Load(app::ModulePathNarrow(kLibraryName))) {
        return false;
    }
    auto* openArchive = library.Function<OpenArchiveEx>("RAROpenArchiveEx");
    auto* closeArchive = library.Function<CloseArchive>("RARCloseArchive");
    auto* processFile = library.Function<ProcessFile>("RARProcessFile");
    auto* readHeader = library.Function<ReadHeader>("RARReadHeader");
    auto* setCallback = library.Function<SetCallback>("RARSetCallback");
    // Checked before the archive is opened, so a missing function leaves nothing to close.
    if (openArchive == nullptr || closeArchive == nullptr || processFile == nullptr ||
        readHeader == nullptr || setCallback == nullptr) {
        return false;
    }

    // The library works on file-system paths; the program's "\\" form stops here.
    std::string archiveName = platform::NativePath(archivePath);
    std::string destination = platform::NativePath(destinationFolder);
    std::vector<char> comment(kCommentBufferSize);

    // Zeroed so that the optional fields not set below count as absent.
    RAROpenArchiveDataEx open{};
    open.ArcName = archiveName.data();
    open.OpenMode = RAR_OM_EXTRACT;
    open.CmtBuf = comment.data();
    open.CmtBufSize = kCommentBufferSize;
    RARHANDLE archive = openArchive(&open);
    // Both signs of failure are tested, and a handle that came with an error result is still
    // closed.
    if (open.OpenResult != ERAR_SUCCESS || archive == nullptr) {
        if (archive != nullptr) {
            closeArchive(archive);
        }
        return false;
    }
    setCallback(archive, &IgnoreNotification, 0);

    bool ok = true;
    RARHeaderData header{};
    // Reading a header and processing its entry must alternate, since processing moves the archive
    // on to the next header. An archive without entries returns true.
    while (readHeader(archive, &header) == ERAR_SUCCESS) {
        // The null name keeps the entry's own name and path below the destination.
        if (processFile(archive, RAR_EXTRACT, destination.data(), nullptr) != ERAR_SUCCESS) {
            ok = false;
            break;
        }
    }
    closeArchive(archive);
    return ok;
}

} // namespace update
