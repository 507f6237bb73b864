#include "platform/ComponentRegistry.h"

#include "platform/ProfileIni.h"
#include "platform/Text.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace platform {
namespace {

std::mutex& OverrideMutex() {
    static std::mutex mutex;
    return mutex;
}

// Use the returned reference only while holding OverrideMutex.
std::string& FolderOverride() {
    static std::string folder;
    return folder;
}

// Empty text stays empty, which lets SetComponentStoreFolder clear the override; "/tmp/store"
// becomes "/tmp/store/".
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') {
        folder.push_back('/');
    }
    return folder;
}

std::u16string_view RootName(RegistryRoot root) {
    switch (root) {
    case RegistryRoot::ClassesRoot:
        return u"HKEY_CLASSES_ROOT";
    case RegistryRoot::CurrentUser:
        return u"HKEY_CURRENT_USER";
    case RegistryRoot::LocalMachine:
        return u"HKEY_LOCAL_MACHINE";
    }
    return u"HKEY_LOCAL_MACHINE";
}

// A key path that the INI engine could not keep as one section header is no key at all.
bool UsableKeyPath(std::string_view keyPath) {
    return !keyPath.empty() && keyPath.find_first_of("[]\r\n") == std::string_view::npos &&
           keyPath.find('\0') == std::string_view::npos;
}

// ClassesRoot with the path My.App\InprocServer32 gives HKEY_CLASSES_ROOT\My.App\InprocServer32.
// Callers check the path with UsableKeyPath first.
std::u16string Section(RegistryRoot root, std::string_view keyPath) {
    std::u16string section(RootName(root));
    section += u'\\';
    section += Utf8ToWide(keyPath);
    return section;
}

// Whether the section holds at least one value.
bool HasValues(std::u16string_view section, std::u16string_view file) {
    // The entries come back to back, each ended by a NUL, as in a=1 NUL b=2 NUL; the walk relies
    // on that NUL to find the next start.
    const std::u16string entries = GetPrivateProfileSection(section, file);
    std::size_t start = 0;
    while (start < entries.size() && entries[start] != u'\0') {
        const std::size_t end = entries.find(u'\0', start);
        // An entry without "=" is no value, so a section left with only such lines does not make
        // the key exist.
        if (std::u16string_view(entries.data() + start, end - start).find(u'=') !=
            std::u16string_view::npos) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

constexpr std::string_view kInprocServer = "\\InprocServer32";
constexpr std::string_view kLibraryValue = "library";

} // namespace

std::string ComponentStoreFolder() {
    {
        const std::lock_guard lock(OverrideMutex());
        if (!FolderOverride().empty()) {
            return FolderOverride();
        }
    }
    if (const char* folder = std::getenv(kComponentStoreVariable); folder != nullptr && *folder != '\0') {
        return WithSlash(folder);
    }
    return "/var/opt/vestibar/";
}

void SetComponentStoreFolder(std::string folder) {
    const std::lock_guard lock(OverrideMutex());
    FolderOverride() = WithSlash(std::move(folder));
}

std::string SystemFolder() {
    return ComponentStoreFolder() + "system";
}

ComponentRegistry::ComponentRegistry() : file_(ComponentStoreFolder() + "registry.ini") {}

ComponentRegistry::ComponentRegistry(std::string file) : file_(std::move(file)) {}

bool ComponentRegistry::RegisterClass(std::string_view programId, std::string_view libraryPath) {
    // Refused here because the appended suffix would turn an empty id into the non-empty path
    // \InprocServer32, which UsableKeyPath accepts.
    if (programId.empty()) {
        return false;
    }
    return SetValue(RegistryRoot::ClassesRoot, std::string(programId).append(kInprocServer), kLibraryValue,
                    libraryPath);
}

std::optional<std::string> ComponentRegistry::ClassLibrary(std::string_view programId) const {
    if (programId.empty()) {
        return std::nullopt;
    }
    return GetValue(RegistryRoot::ClassesRoot, std::string(programId).append(kInprocServer), kLibraryValue);
}

// Removes just the library value; other values in the same section stay and keep the key alive.
bool ComponentRegistry::UnregisterClass(std::string_view programId) {
    if (programId.empty()) {
        return false;
    }
    return DeleteValue(RegistryRoot::ClassesRoot, std::string(programId).append(kInprocServer),
                       kLibraryValue);
}

bool ComponentRegistry::KeyExists(RegistryRoot root, std::string_view keyPath) const {
    return UsableKeyPath(keyPath) && HasValues(Section(root, keyPath), Utf8ToWide(file_));
}

bool ComponentRegistry::SetValue(RegistryRoot root, std::string_view keyPath, std::string_view name,
                                 std::string_view value) {
    if (!UsableKeyPath(keyPath) || name.empty()) {
        return false;
    }
    // The first registration on a machine also makes the store's folder.
    std::error_code ignored;
    // A failure here is left to show in the result of the write below.
    std::filesystem::create_directories(std::filesystem::path(file_).parent_path(), ignored);
    // Empty text is still passed as a present value; a deletion is asked for with nullopt instead,
    // as DeleteValue does.
    const std::u16string wideValue = Utf8ToWide(value);
    return WritePrivateProfileString(Section(root, keyPath), Utf8ToWide(name), wideValue, Utf8ToWide(file_));
}

std::optional<std::string> ComponentRegistry::GetValue(RegistryRoot root, std::string_view keyPath,
                                                       std::string_view name) const {
    if (!UsableKeyPath(keyPath) || name.empty()) {
        return std::nullopt;
    }
    const std::optional<std::u16string> value =
        FindPrivateProfileString(Section(root, keyPath), Utf8ToWide(name), Utf8ToWide(file_));
    if (!value) {
        return std::nullopt;
    }
    return WideToUtf8(*value);
}

bool ComponentRegistry::DeleteValue(RegistryRoot root, std::string_view keyPath, std::string_view name) {
    if (!UsableKeyPath(keyPath) || name.empty()) {
        return false;
    }
    const std::u16string section = Section(root, keyPath);
    const std::u16string wideName = Utf8ToWide(name);
    const std::u16string file = Utf8ToWide(file_);
    // This look-up is what makes a missing value return false; after it, the result depends on the
    // write alone.
    if (!FindPrivateProfileString(section, wideName, file)) {
        return false;
    }
    return WritePrivateProfileString(section, wideName, std::nullopt, file);
}

} // namespace platform
