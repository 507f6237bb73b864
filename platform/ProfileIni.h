#pragma once
// The Windows profile (INI) functions, with their semantics, on the files Windows writes.
//
// Sections and keys match without regard to case (the simple folds of FoldCase); blanks around names
// and values are dropped, also inside the brackets ("[ name ]" is section "name"); one pair of matching
// quotes around a value is removed; lines starting with ";" are comments; the first of duplicate
// sections or keys wins. A line without "=" is not a key: reads of it give the default, and only the
// section read hands it out. Lines before the first section belong to no section and are never found.
// A line ends at CR LF, LF or a CR alone.
//
// Encodings: a file that starts with the UTF-16 byte-order mark (FF FE as Windows writes "Unicode",
// or FE FF) is UTF-16 in that byte order and is written back in it. Any other file is UTF-8, with or
// without its byte-order mark; a name, value or section entry that is not valid UTF-8 is read in the
// legacy code page (SetLegacyCodePage; windows-1252 unless set), since Windows wrote such files in
// its "ANSI" code page. Values written into such a file are UTF-8, as this system's code page is.
// Writes change only the lines they must and keep every other byte of the file as it was (the mark,
// the line ends, lines in any encoding). A new file is UTF-8 without a mark.
//
// Cases that match Windows although the client never meets them (CIniFile passes no empty names):
// an empty key name finds the line "=value"; a quoted default comes back without its quotes. Not
// followed: an empty section name finds nothing (Windows' handling of lines before the first header
// has no use here), and a write with an empty key name is refused (Windows would write "=value").
//
// Reads are write-through and see every change of the file at once: each call asks the file system
// for the file's identity (device, inode, size, modification and change time in nanoseconds) and reuses
// the parse of an earlier call only while that is unchanged and the file was already settled when it
// was read; writes replace the file at once. All calls of the process are serialised. Only a regular file of
// at most kMaxProfileFileBytes is read: a folder, FIFO or device named as a settings file reads like a
// missing one (a FIFO would block for ever, a device never end) and is never written.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// The largest number of characters (UTF-16 code units) a profile read hands back.
inline constexpr std::size_t kProfileBufferChars = 32767;

// The largest settings file read; a larger one reads as missing. Far above any real settings file,
// small enough that a file that keeps growing cannot exhaust memory.
inline constexpr std::size_t kMaxProfileFileBytes = 16u << 20;

// The code page that bytes of a file without a Unicode mark are read in where they are not UTF-8:
// a Windows code page number ("936"), "windows-1252" or a name the system's converter knows; empty
// for windows-1252. False (and no change) when the system cannot convert from it.
bool SetLegacyCodePage(std::string_view name);
// The converter's name of the page in use ("windows-1252", "CP936").
std::string LegacyCodePage();

// How many times the profile functions have read a settings file whole in this process (diagnostics).
std::uint64_t ProfileFileReads();

// Why the profile functions cannot use `file`: empty when they read it, ENOENT when it is missing,
// EISDIR for a folder, FileError::NotRegularFile or FileError::TooLarge (platform/FileSystem.h), or the
// system's error for a file that cannot be read. For operators' diagnostics; reads never report it.
std::error_code CheckProfileFile(std::u16string_view file);

// GetPrivateProfileString: the value of [section] key, or `defaultValue` (with trailing blanks removed,
// then one pair of matching quotes) when the file, the section or the key is missing; a key present
// with an empty value reads as empty.
// Cut to `bufferChars` - 1 characters (never between the two halves of a surrogate pair);
// `bufferChars` above kProfileBufferChars + 1 counts as kProfileBufferChars + 1.
std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, std::u16string_view file,
                                       std::size_t bufferChars = kProfileBufferChars + 1);

// The value GetPrivateProfileString reads (cut the same way at its largest buffer), or nullopt when the
// file, the section or the key is missing: a key present with an empty value reads as empty, which a
// read with a default cannot tell from a missing key.
std::optional<std::u16string> FindPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                                       std::u16string_view file);

// GetPrivateProfileInt: leading blanks, an optional sign, decimal digits up to the first non-digit
// (or "0x" and hexadecimal digits), accumulated modulo 2^32 like Windows; `defaultValue` when the key
// is missing or its value is empty (so "port=" keeps the default); 0 when a value has no digits.
std::int32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key,
                                  std::int32_t defaultValue, std::u16string_view file);

// GetPrivateProfileSection: every line of the section that is not a comment or blank, trimmed at both
// ends and otherwise as written ("a = b" stays "a = b"), each ended by NUL, the whole ended by a second
// NUL; at most `bufferChars` (capped as above) characters in all, final NUL included. Entries that do
// not fit whole are dropped with all after them, so no entry is ever cut short; `truncated` reports
// whether anything was dropped. Empty (not even the final NUL) when the file or section is missing.
std::u16string GetPrivateProfileSection(std::u16string_view section, std::u16string_view file,
                                        std::size_t bufferChars = kProfileBufferChars + 1,
                                        bool* truncated = nullptr);

// WritePrivateProfileString: sets [section] key to value (a missing key goes after the last line of its
// section that is not blank or a comment, a missing section at the end of the file, each line ended by
// the file's own line break). A missing key deletes the section (all its duplicates, from the header to
// its last such line); a missing value deletes the key (all its lines in the section reads use). An
// existing key line keeps its indentation, spelling and the blanks around "=". Creates a missing file
// (deleting from one succeeds and creates nothing); fails (false) when the folder is missing, the
// file is read-only or cannot be written, the section or key is empty, or a name or the value holds a
// line break or NUL (a key also "=" or a leading ";" or "["). The file is replaced through a temporary
// file in its folder, keeping its permission bits, so a failed write leaves it as it was.
bool WritePrivateProfileString(std::u16string_view section, std::optional<std::u16string_view> key,
                               std::optional<std::u16string_view> value, std::u16string_view file);

struct ProfileWrite {
    std::u16string section;
    std::u16string key;
    std::u16string value;
};

// Every write of `writes` (each sets [section] key = value) in one replacement of the file, with the
// text WritePrivateProfileString would leave after each of them in turn; fails as that does, and when
// one write would fail, none is made.
bool WritePrivateProfileStrings(std::span<const ProfileWrite> writes, std::u16string_view file);

} // namespace platform
