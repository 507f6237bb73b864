#pragma once
// Small system queries and actions for running from a folder ordinary users may not write to.

#include <cstdint>
#include <string>
#include <string_view>

namespace app {

std::string OsName();
bool IsVistaOr7();
bool CanWriteProgramFolder();
bool IsInBuiltinGroup(std::uint32_t rid);
bool CreateDirectoryPath(std::u16string_view path);
bool My_SetFolderSecurity(std::u16string_view path);

} // namespace app
