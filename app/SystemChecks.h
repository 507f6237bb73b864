#pragma once
// Small system queries and actions for running from a folder ordinary users may not write to.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {
class AccessEntry;
}

namespace app {

// The system's name as the login's folder error shows it (trailing blank or ", " included); empty for
// systems the table does not name, "Unknow OS" outside the NT family.
std::string OsName();
// NT 6.0 or 6.1.
bool IsVistaOr7();
// Creates and deletes ModulePath("test.dll"); false when either fails. Never leaves the file behind.
bool CanWriteProgramFolder();
// Membership of the built-in group S-1-5-32-rid (544 Administrators ... 547 Power Users); false for any
// other rid or when the groups cannot be read.
bool IsInBuiltinGroup(std::uint32_t rid);
// Creates every level of `path`. Both "\\" and "/" separate levels, since paths come from settings
// ("update\\res\\") as well as from the file system; the root ("C:\\" or a leading "/") is never
// created. A level that exists as a file, or cannot be made, stops the walk with false.
bool CreateDirectoryPath(std::u16string_view path);
// Replaces the folder's access list: Power Users, Administrators, Users and Guests get full access,
// inherited by what is created in it later; nothing else keeps access. False, with the list unchanged,
// when one of the groups has no counterpart here.
bool My_SetFolderSecurity(std::u16string_view path);
// The same on a narrow path, which may also name a file (it gets the same access list, nothing to
// inherit), and never through a link; `error` gets the system error code of the step that failed (EINVAL for
// a group without counterpart), 0 on success.
bool My_SetFolderSecurity(std::string_view path, int* error);
// The same on an entry opened without following a link (a link is refused with ELOOP, never followed).
bool My_SetFolderSecurity(const platform::AccessEntry& entry, int* error);

} // namespace app
