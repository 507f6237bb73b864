/*
 * Builds a POSIX access list from group ids and sets it on files and folders that were opened
 * without following links. An entry comes from a path or from its parent folder's descriptor, and
 * either way its type is recorded once, at opening, for the later link and folder checks. The
 * change itself goes through the /proc path of that descriptor, and the path-based functions end
 * in the one that takes an opened entry. The tree walk opens each child from its folder's
 * descriptor and hands it to the caller's visitor. Failures are reported as errno values through
 * an optional pointer.
 */
#include "platform/Acl.h"

#include "platform/Handles.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

// Takes the list by pointer because acl_create_entry may move it to new storage while adding. With
// `full` false the entry stays in the list with no permissions at all. On failure errno is left
// for BuildAcl to pick up.
bool AddEntry(acl_t* acl, acl_tag_t tag, const gid_t* qualifier, bool full) {
    acl_entry_t entry = nullptr;
    acl_permset_t permissions = nullptr;
    if (::acl_create_entry(acl, &entry) != 0 || ::acl_set_tag_type(entry, tag) != 0 ||
        (qualifier != nullptr && ::acl_set_qualifier(entry, qualifier) != 0) ||
        ::acl_get_permset(entry, &permissions) != 0 || ::acl_clear_perms(permissions) != 0) {
        return false;
    }
    if (full && (::acl_add_perm(permissions, ACL_READ) != 0 || ::acl_add_perm(permissions, ACL_WRITE) != 0 ||
                 ::acl_add_perm(permissions, ACL_EXECUTE) != 0)) {
        return false;
    }
    return ::acl_set_permset(entry, permissions) == 0;
}

// Owner rwx, owning group and others nothing, each group rwx, mask rwx.
acl_t BuildAcl(std::span<const std::uint32_t> groupIds) {
    // A group named twice would make the list invalid.
    std::vector<gid_t> groups(groupIds.begin(), groupIds.end());
    // std::unique drops only neighbouring repeats, hence the sort: 30, 10, 30 becomes 10, 30, 30
    // and then 10, 30.
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    // The 4 covers the owner, owning group, others and mask entries, so two distinct groups ask
    // for room for 6.
    acl_t acl = ::acl_init(static_cast<int>(groups.size() + 4));
    if (acl == nullptr) {
        return nullptr;
    }
    bool ok = AddEntry(&acl, ACL_USER_OBJ, nullptr, true) && AddEntry(&acl, ACL_GROUP_OBJ, nullptr, false) &&
              AddEntry(&acl, ACL_OTHER, nullptr, false) && AddEntry(&acl, ACL_MASK, nullptr, true);
    for (const gid_t& gid : groups) {
        ok = ok && AddEntry(&acl, ACL_GROUP, &gid, true);
    }
    if (!ok || ::acl_valid(acl) != 0) {
        // Saved before acl_free can overwrite it. The EINVAL fallback keeps a null result from
        // being reported with error 0.
        const int err = errno;
        ::acl_free(acl);
        errno = err != 0 ? err : EINVAL;
        return nullptr;
    }
    return acl;
}

// Returns false in every case, so a caller can record the error and leave in one statement.
bool Fail(int* error, int err) {
    if (error != nullptr) {
        *error = err;
    }
    return false;
}

// The entry a descriptor holds, as a path the kernel resolves to that very inode (the descriptor's own
// link in /proc), never again through the names that led to it. The default list can only be set by
// path, so the access list goes the same way.
std::string DescriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

AccessEntry::AccessEntry(int fd, unsigned mode, std::string path)
    : fd_(fd), mode_(mode), path_(std::move(path)) {}

AccessEntry::~AccessEntry() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
AccessEntry::AccessEntry(AccessEntry&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), mode_(other.mode_), path_(std::move(other.path_)) {}

AccessEntry& AccessEntry::operator=(AccessEntry&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        mode_ = other.mode_;
        path_ = std::move(other.path_);
    }
    return *this;
}

// Takes ownership of `fd` on every path: it ends up in the returned entry or is closed here. The
// error is recorded before close can change errno.
std::optional<AccessEntry> AccessEntry::Opened(int fd, std::string path, int* error) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        Fail(error, errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return std::nullopt;
    }
    return AccessEntry(fd, static_cast<unsigned>(st.st_mode), std::move(path));
}

std::optional<AccessEntry> AccessEntry::Open(std::string_view path, int* error) {
    std::string native = NativePath(path);
    // A trailing slash would make the kernel follow a link in the last step despite O_NOFOLLOW.
    // "/srv/data//" becomes "/srv/data", while "/" alone is kept.
    while (native.size() > 1 && native.back() == '/') {
        native.pop_back();
    }
    // O_PATH together with O_NOFOLLOW opens a link itself instead of failing, which is what lets
    // IsLink recognise it afterwards.
    return Opened(::open(native.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC), native, error);
}

bool AccessEntry::IsLink() const {
    return S_ISLNK(mode_);
}

bool AccessEntry::IsFolder() const {
    return S_ISDIR(mode_);
}

std::vector<std::string> AccessEntry::Names() const {
    std::vector<std::string> names;
    if (!IsFolder()) {
        return names;
    }
    // An O_PATH descriptor cannot be read, so "." is opened relative to it for listing; this
    // reaches the same folder even if it has been renamed since.
    const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return names;
    }
    // On success the stream owns `listing` and closedir closes it; only a failed fdopendir leaves
    // it to be closed here.
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<AccessEntry> AccessEntry::Child(const std::string& name, int* error) const {
    // O_NOFOLLOW guards only the last step, so a name with a slash could pass through a link on
    // the way, and ".." would leave the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        Fail(error, EINVAL);
        return std::nullopt;
    }
    return Opened(::openat(fd_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC),
                  path_ + (path_.back() == '/' ? "" : "/") + name, error);
}

bool ReplaceAccess(const AccessEntry& entry, std::span<const std::uint32_t> groupIds, int* error) {
    if (entry.IsLink()) {
        return Fail(error, ELOOP);
    }
    AclHandle access(BuildAcl(groupIds));
    if (access.get() == nullptr) {
        return Fail(error, errno);
    }
    const std::string target = DescriptorPath(entry.fd_);
    if (!entry.IsFolder()) {
        if (::acl_set_file(target.c_str(), ACL_TYPE_ACCESS, access.get()) != 0) {
            return Fail(error, errno);
        }
    } else {
        // Kept so that a default list that cannot be set does not leave half the change behind.
        AclHandle previous(::acl_get_file(target.c_str(), ACL_TYPE_ACCESS));
        // Without a copy to go back to, nothing is changed.
        if (previous.get() == nullptr) {
            return Fail(error, errno);
        }
        if (::acl_set_file(target.c_str(), ACL_TYPE_ACCESS, access.get()) != 0) {
            return Fail(error, errno);
        }
        if (::acl_set_file(target.c_str(), ACL_TYPE_DEFAULT, access.get()) != 0) {
            // Restoring the earlier list may itself change errno, so the reason for the failure is
            // kept first.
            const int err = errno;
            ::acl_set_file(target.c_str(), ACL_TYPE_ACCESS, previous.get());
            return Fail(error, err);
        }
    }
    if (error != nullptr) {
        *error = 0;
    }
    return true;
}

bool ReplaceFolderAccess(std::string_view folder, std::span<const std::uint32_t> groupIds, int* error) {
    const std::optional<AccessEntry> entry = AccessEntry::Open(folder, error);
    if (!entry) {
        return false;
    }
    // Tested before the folder check, since a link is not a folder either and would otherwise be
    // reported as ENOTDIR.
    if (entry->IsLink()) {
        return Fail(error, ELOOP);
    }
    if (!entry->IsFolder()) {
        return Fail(error, ENOTDIR);
    }
    return ReplaceAccess(*entry, groupIds, error);
}

bool ReplaceAccess(std::string_view path, std::span<const std::uint32_t> groupIds, int* error) {
    const std::optional<AccessEntry> entry = AccessEntry::Open(path, error);
    return entry && ReplaceAccess(*entry, groupIds, error);
}

// Each level of recursion keeps its folder's descriptor open until its children are done, so open
// descriptors grow with depth. The entry passed to `visit` is closed after its subtree has been
// walked, so a reference to it must not be kept.
void WalkAccessTree(const AccessEntry& folder, const std::function<void(const AccessEntry& entry)>& visit,
                    const AccessWalkHooks* hooks) {
    for (const std::string& name : folder.Names()) {
        const std::string path = folder.Path() + (folder.Path().back() == '/' ? "" : "/") + name;
        if (hooks != nullptr && hooks->beforeOpen) {
            hooks->beforeOpen(path);
        }
        // The names were read earlier, so an entry may be gone by now; one that cannot be opened
        // is skipped without a report and the walk goes on.
        const std::optional<AccessEntry> entry = folder.Child(name);
        if (!entry || entry->IsLink()) {
            continue;
        }
        if (hooks != nullptr && hooks->afterOpen) {
            hooks->afterOpen(path);
        }
        visit(*entry);
        // The folder's names are read only after `visit` has returned, so the listing already sees
        // whatever access or content the visitor changed.
        if (entry->IsFolder()) {
            WalkAccessTree(*entry, visit, hooks);
        }
    }
}

} // namespace platform
