#pragma once
// Replacing a folder's access list: the given groups get full access, nothing else is merged in. Every
// change is made on a descriptor of the entry, opened without following a link: a link is never changed
// nor followed, and an entry swapped for a link between a look and the change is not reached through it.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One file or folder, opened without following a link (the entry itself, not what it may point to).
class AccessEntry {
public:
    // Opens the last step of `path` without following it (the folders before it are the caller's);
    // nullopt with `error` set when it is missing (ENOENT) or cannot be opened.
    static std::optional<AccessEntry> Open(std::string_view path, int* error = nullptr);
    ~AccessEntry();
    AccessEntry(AccessEntry&& other) noexcept;
    AccessEntry& operator=(AccessEntry&& other) noexcept;
    AccessEntry(const AccessEntry&) = delete;
    AccessEntry& operator=(const AccessEntry&) = delete;

    bool IsLink() const;
    bool IsFolder() const;
    // The path it was opened by, for messages; never opened again.
    const std::string& Path() const { return path_; }
    // The names in a folder (without "." and ".."), sorted; empty for anything else.
    std::vector<std::string> Names() const;
    // The entry `name` of this folder, opened from this folder's descriptor without following a link.
    std::optional<AccessEntry> Child(const std::string& name, int* error = nullptr) const;

private:
    AccessEntry(int fd, unsigned mode, std::string path);
    // The entry a descriptor just opened holds (closed again when it cannot be looked at).
    static std::optional<AccessEntry> Opened(int fd, std::string path, int* error);
    friend bool ReplaceAccess(const AccessEntry& entry, std::span<const std::uint32_t> groupIds, int* error);

    int fd_ = -1;
    unsigned mode_ = 0;
    std::string path_;
};

// Replaces the POSIX access ACL of `folder` with: the owner rwx, the owning group and others none, each
// of `groupIds` rwx (mask rwx); and sets the same as the default ACL so that files and folders created
// in it later inherit it. False when the folder is missing, a link (ELOOP) or not a folder (ENOTDIR), or
// the ACL cannot be set; the earlier ACL stays then.
bool ReplaceFolderAccess(std::string_view folder, std::span<const std::uint32_t> groupIds,
                         int* error = nullptr);

// The same for a path that may also name a file: a folder as above, anything else only its access ACL
// (a file has no default list). A link is refused (ELOOP), never followed.
bool ReplaceAccess(std::string_view path, std::span<const std::uint32_t> groupIds, int* error = nullptr);
// The same on an entry already opened.
bool ReplaceAccess(const AccessEntry& entry, std::span<const std::uint32_t> groupIds, int* error = nullptr);

// Where a test steps into a walk: before an entry found in a folder is opened, and once it is open.
struct AccessWalkHooks {
    std::function<void(const std::string& path)> beforeOpen;
    std::function<void(const std::string& path)> afterOpen;
};

// Visits every entry below `folder`, depth first (a folder before what it holds): each is opened from
// its folder's descriptor without following a link, links are passed over, and folders are descended
// into through the descriptor visited.
void WalkAccessTree(const AccessEntry& folder, const std::function<void(const AccessEntry& entry)>& visit,
                    const AccessWalkHooks* hooks = nullptr);

} // namespace platform
