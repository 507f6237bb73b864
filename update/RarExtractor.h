#pragma once
// Unpacks a downloaded RAR archive into a folder through the RAR extraction library that ships next to the
// program. The library is loaded afresh for every archive and released again; nothing is kept between calls.

#include <string_view>

namespace update {

class RarExtractor {
public:
    // The library's file name in the program folder.
    static constexpr std::string_view kLibraryName = "libunrar.so";
    static constexpr unsigned int kCommentBufferSize = 16384;

    // Extracts every entry of the archive below `destinationFolder` (a program path ending with "\\"),
    // overwriting existing files. False when the library or one of its functions is missing, the archive
    // cannot be opened, or an entry cannot be extracted (entries extracted before it stay). A broken header
    // ends the walk as if the archive ended there.
    static bool Extract(std::string_view archivePath, std::string_view destinationFolder);
};

} // namespace update
