#pragma once
// The C interface of the RAR extraction library (libunrar.so): open an archive, walk its entries one
// header at a time and extract or skip each. Laid out after the classic UnRAR library interface so that
// callers written for that library work unchanged; loaded at run time by name, never linked.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results of every call (open result, header read, processing).
#define ERAR_SUCCESS 0
#define ERAR_END_ARCHIVE 10
#define ERAR_NO_MEMORY 11
#define ERAR_BAD_DATA 12
#define ERAR_BAD_ARCHIVE 13
#define ERAR_UNKNOWN_FORMAT 14
#define ERAR_EOPEN 15
#define ERAR_ECREATE 16
#define ERAR_ECLOSE 17
#define ERAR_EREAD 18
#define ERAR_EWRITE 19
#define ERAR_SMALL_BUF 20
#define ERAR_UNKNOWN 21
#define ERAR_MISSING_PASSWORD 22
#define ERAR_EREFERENCE 23
#define ERAR_BAD_PASSWORD 24

// Open modes.
#define RAR_OM_LIST 0
#define RAR_OM_EXTRACT 1
#define RAR_OM_LIST_INCSPLIT 2

// Operations of RARProcessFile.
#define RAR_SKIP 0
#define RAR_TEST 1
#define RAR_EXTRACT 2

// Entry flags in RARHeaderData::Flags.
#define RHDF_SPLITBEFORE 0x01
#define RHDF_SPLITAFTER 0x02
#define RHDF_ENCRYPTED 0x04
#define RHDF_SOLID 0x10
#define RHDF_DIRECTORY 0x20

// Callback messages.
#define UCM_CHANGEVOLUME 0
#define UCM_PROCESSDATA 1
#define UCM_NEEDPASSWORD 2

// Host systems in RARHeaderData::HostOS.
#define RAR_HOST_WINDOWS 2
#define RAR_HOST_UNIX 3

#define UNRAR_EXPORT __attribute__((visibility("default")))

typedef void* RARHANDLE;
typedef intptr_t RARLPARAM;

// Called during processing; UCM_PROCESSDATA passes the address (P1) and size (P2) of each unpacked block.
// Returning -1 cancels the operation in progress.
typedef int (*UNRARCALLBACK)(unsigned int msg, RARLPARAM userData, RARLPARAM p1, RARLPARAM p2);

struct RAROpenArchiveDataEx {
    char* ArcName;             // in: archive path (narrow text)
    wchar_t* ArcNameW;         // in: unused here, keep NULL
    unsigned int OpenMode;     // in: RAR_OM_*
    unsigned int OpenResult;   // out: ERAR_SUCCESS or an error
    char* CmtBuf;              // in: archive comment buffer, or NULL
    unsigned int CmtBufSize;   // in
    unsigned int CmtSize;      // out: bytes stored in CmtBuf, with the final NUL
    unsigned int CmtState;     // out: 0 no comment, 1 comment read, or an error
    unsigned int Flags;        // out: archive flags (none reported)
    UNRARCALLBACK Callback;    // in: optional, same as a later RARSetCallback
    RARLPARAM UserData;        // in
    unsigned int Reserved[30]; // keeps the block at 164 bytes on 32-bit systems
};

struct RARHeaderData {
    char ArcName[260];
    char FileName[260]; // entry name as stored, cut to 259 bytes
    unsigned int Flags; // RHDF_*
    unsigned int PackSize;
    unsigned int UnpSize;
    unsigned int HostOS;
    unsigned int FileCRC;  // not reported by this library: 0
    unsigned int FileTime; // MS-DOS date and time, local time
    unsigned int UnpVer;
    unsigned int Method;
    unsigned int FileAttr; // Unix mode bits
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
};

// Opens an archive; NULL with OpenResult set on failure. An archive that cannot be opened gives
// ERAR_EOPEN, a file that is no RAR archive ERAR_BAD_ARCHIVE.
UNRAR_EXPORT RARHANDLE RAROpenArchiveEx(struct RAROpenArchiveDataEx* archiveData);
UNRAR_EXPORT int RARCloseArchive(RARHANDLE archive);
// Fills the header of the next entry: 0, ERAR_END_ARCHIVE after the last one, ERAR_BAD_DATA for a broken
// header (and for every later call).
UNRAR_EXPORT int RARReadHeader(RARHANDLE archive, struct RARHeaderData* headerData);
// Skips, tests or extracts the entry of the last header read. With destName the entry goes to exactly that
// path; otherwise below destPath (the current folder when NULL) under its stored name. A stored name that is
// absolute, has a ".." component, or leads through a symbolic link, and a link or device entry, is refused
// with ERAR_ECREATE and nothing is written. A file is written next to its target and renamed over it only
// once its checksum has been verified, so a failed entry leaves an existing file untouched.
UNRAR_EXPORT int RARProcessFile(RARHANDLE archive, int operation, char* destPath, char* destName);
UNRAR_EXPORT void RARSetCallback(RARHANDLE archive, UNRARCALLBACK callback, RARLPARAM userData);

#ifdef __cplusplus
}
#endif
