#pragma once
// The machine's component store: the folder that stands for the system folder, and one small INI file
// that maps program ids to the shared libraries implementing them and holds registry keys with named
// values. It is machine-wide (like the local-machine registry root) so that a helper started with
// administrator rights and the client started by the user see the same registrations.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The store's folder with a trailing "/": $VESTIBAR_COMPONENT_STORE when set and non-empty, else
// "/var/opt/vestibar/". SetComponentStoreFolder overrides both for the calling process (an empty text
// removes the override again); a child process gets the folder through the environment variable.
std::string ComponentStoreFolder();
void SetComponentStoreFolder(std::string folder);
inline constexpr const char* kComponentStoreVariable = "VESTIBAR_COMPONENT_STORE";

// The folder that stands for the system folder: the store's "system" folder, without a trailing "/"
// (as the system folder is reported).
std::string SystemFolder();

// The roots of registry key paths.
enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine };

// One registry store file. Key paths use "\\" between levels and, like value names, match without
// regard to case. A key exists while it holds at least one value. Every call reads or writes the file
// afresh, so several processes may share it; a failed write leaves the file as it was.
class ComponentRegistry {
public:
    // The store's "registry.ini".
    ComponentRegistry();
    explicit ComponentRegistry(std::string file);

    const std::string& File() const { return file_; }

    // Program id -> library path of an in-process component.
    bool RegisterClass(std::string_view programId, std::string_view libraryPath);
    std::optional<std::string> ClassLibrary(std::string_view programId) const;
    bool UnregisterClass(std::string_view programId);

    bool KeyExists(RegistryRoot root, std::string_view keyPath) const;
    // Creates the key when missing. False for an empty key path or value name, or a failed write.
    bool SetValue(RegistryRoot root, std::string_view keyPath, std::string_view name, std::string_view value);
    std::optional<std::string> GetValue(RegistryRoot root, std::string_view keyPath,
                                        std::string_view name) const;
    // False when the value is not there (nothing to delete) or the file cannot be written.
    bool DeleteValue(RegistryRoot root, std::string_view keyPath, std::string_view name);

private:
    std::string file_;
};

} // namespace platform
