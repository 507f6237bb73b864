#pragma once
// Access to the Flash player control that the lobbies display content with: its installed version and
// its registration. The control is a shared library registered in the component store under
// kFlashProgramId; it exports, with C linkage:
//   std::int32_t FlashVersion();        the running control's version, major in the high 16 bits
//   std::int32_t DllRegisterServer();   0 (S_OK) when the control registered itself
//   std::uint64_t ControlFileVersion(); the file version: major, minor, build, revision, 16 bits each,
//                                       major in the most significant bits

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace update {

inline constexpr std::string_view kFlashProgramId = "ShockwaveFlash.ShockwaveFlash";
// The key whose values an older player leaves behind and that make a new registration fail.
inline constexpr std::string_view kSafeVersionsKey = "Software\\Macromedia\\FlashPlayer\\SafeVersions";

using FlashVersionFn = std::int32_t();
using DllRegisterServerFn = std::int32_t();
using ControlFileVersionFn = std::uint64_t();

class CFlashCtrl {
public:
    // The installed version number (major * 10000) as decimal text, or "0000" when no control is
    // registered, it cannot be loaded or it does not export FlashVersion.
    std::string GetFlashVersionText();

    // Loads the library at `path` and calls its DllRegisterServer; when that fails, removes the
    // SafeVersions values and calls it once more. On success the library is recorded as the control.
    bool RegisterControl(std::string_view path);

    // The text for a raw FlashVersion result: its hexadecimal digits without the last four, as decimal,
    // followed by "0000" (0x000A0000 gives "100000").
    static std::string VersionTextFromRaw(std::int32_t raw);
};

// The system's Flash folder, where an installed control file lives: "\\" separated with a trailing one.
std::string FlashFolder();

// The Flash version number of a control file (major part of its file version * 10000); nullopt when
// the file cannot be loaded or does not tell its file version.
std::optional<std::int64_t> ReadControlFileVersionNumber(std::string_view path);

} // namespace update
