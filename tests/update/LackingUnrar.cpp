// Exports four of the extraction library's five functions. Opening leaves a marker file next to the
// archive, so a test can tell whether a caller went ahead without the missing function.

#include "update/unrar/unrar.h"

#include <fstream>
#include <string>

namespace {
int dummy = 0;
}

extern "C" {

RARHANDLE RAROpenArchiveEx(RAROpenArchiveDataEx* data) {
    std::ofstream(std::string(data->ArcName) + ".opened") << "opened";
    data->OpenResult = ERAR_SUCCESS;
    return &dummy;
}

int RARCloseArchive(RARHANDLE) {
    return ERAR_SUCCESS;
}

int RARReadHeader(RARHANDLE, RARHeaderData*) {
    return ERAR_END_ARCHIVE;
}

int RARProcessFile(RARHANDLE, int, char*, char*) {
    return ERAR_SUCCESS;
}

} // extern "C"
