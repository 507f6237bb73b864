/*
 * Finds, measures and registers the Flash control by loading its library and calling the functions
 * it exports. The installed control is found through the component registry, while a control file
 * is given by path. Both version readers scale the major version by 10000, so their results can be
 * compared.
 */
#include "update/FlashCtrl.h"

#include "platform/ComponentRegistry.h"
#include "platform/DynamicLibrary.h"

#include <array>
#include <cinttypes>
#include <cstdio>

namespace update {

// 0x000A0000 prints as "a0000", keeps "a" and gives "100000". A value of four digits or fewer has
// no major part and gives "00000". 0xFFFF0000 is negative but gives "655350000".
std::string CFlashCtrl::VersionTextFromRaw(std::int32_t raw) {
    // Done through the hexadecimal text on purpose: a negative result keeps all 16 high bits as major.
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "%x", static_cast<unsigned int>(raw));
    std::string digits(hex.data());
    digits = digits.size() > 4 ? digits.substr(0, digits.size() - 4) : std::string();
    const long major = digits.empty() ? 0L : std::strtol(digits.c_str(), nullptr, 16);
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%ld", major);
    return std::string(text.data()) + "0000";
}

std::string CFlashCtrl::GetFlashVersionText() {
    const platform::ComponentRegistry registry;
    const std::optional<std::string> library = registry.ClassLibrary(kFlashProgramId);
    if (!library) {
        return "0000";
    }
    platform::DynamicLibrary control;
    if (!control.Load(*library)) {
        return "0000";
    }
    // The pointer is valid only while `control` keeps the library loaded, so the call is made
    // before the function returns.
    FlashVersionFn* flashVersion = control.Function<FlashVersionFn>("FlashVersion");
    if (flashVersion == nullptr) {
        return "0000";
    }
    return VersionTextFromRaw(flashVersion());
}

bool CFlashCtrl::RegisterControl(std::string_view path) {
    platform::DynamicLibrary control;
    if (!control.Load(path)) {
        return false;
    }
    DllRegisterServerFn* registerServer = control.Function<DllRegisterServerFn>("DllRegisterServer");
    if (registerServer == nullptr) {
        return false;
    }
    platform::ComponentRegistry registry;
    std::int32_t result = registerServer();
    if (result != 0) {
        // Values an older player left behind block the registration; each delete is tried on its own.
        for (const std::string_view name : {"6.0", "7.0", "8.0", "9.0"}) {
            registry.DeleteValue(platform::RegistryRoot::LocalMachine, kSafeVersionsKey, name);
        }
        // The second and last try; its result alone decides from here on.
        result = registerServer();
    }
    if (result != 0) {
        return false;
    }
    // Done last, so a control that failed to register itself is not recorded under the program id.
    return registry.RegisterClass(kFlashProgramId, path);
}

std::string FlashFolder() {
    return platform::SystemFolder() + "\\Macromed\\Flash\\";
}

std::optional<std::int64_t> ReadControlFileVersionNumber(std::string_view path) {
    platform::DynamicLibrary control;
    if (!control.Load(path)) {
        return std::nullopt;
    }
    ControlFileVersionFn* fileVersion = control.Function<ControlFileVersionFn>("ControlFileVersion");
    if (fileVersion == nullptr) {
        return std::nullopt;
    }
    const std::uint64_t version = fileVersion();
    // The unsigned shift leaves just the top 16 bits: 0x000A000100020003 gives 10 and so 100000.
    return static_cast<std::int64_t>(version >> 48) * 10000;
}

} // namespace update
