/*
 * Builds a complete POSIX access list from the given group ids and puts it in place of the one on
 * a folder or file. The new list is finished and validated before the path is changed, and a
 * folder gets it twice, as its access list and as its default list. Failures reach the caller as
 * an errno value through the optional error pointer.
 */
#include "platform/Acl.h"

#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <sys/acl.h>
#include <sys/stat.h>
#include <vector>

namespace platform {
namespace {

// Sole owner of a list from libacl, freed on scope exit. It may hold null, which callers test
// through get(); copying is disabled because two owners would free the list twice.
class AclHandle {
public:
    explicit AclHandle(acl_t acl) : acl_(acl) {}
    ~AclHandle() {
        if (acl_ != nullptr) {
            ::acl_free(acl_);
        }
    }
    AclHandle(const AclHandle&) = delete;
    AclHandle& operator=(const AclHandle&) = delete;
    acl_t get() const { return acl_; }

private:
    acl_t acl_;
};

// Takes a pointer to the handle because acl_create_entry may move the list to new storage. The
// qualifier is null for tags that carry no id, and full false leaves the entry with no
// permissions.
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
acl_t BuildAcl(const std::vector<gid_t>& groups) {
    // Room for the four fixed entries plus one per group: 3 groups need 7.
    acl_t acl = ::acl_init(static_cast<int>(groups.size() + 4));
    if (acl == nullptr) {
        return nullptr;
    }
    // A list with named groups is valid only with a mask, and the mask caps what those groups get,
    // so it has to be rwx too.
    bool ok = AddEntry(&acl, ACL_USER_OBJ, nullptr, true) && AddEntry(&acl, ACL_GROUP_OBJ, nullptr, false) &&
              AddEntry(&acl, ACL_OTHER, nullptr, false) && AddEntry(&acl, ACL_MASK, nullptr, true);
    for (const gid_t& gid : groups) {
        ok = ok && AddEntry(&acl, ACL_GROUP, &gid, true);
    }
    if (!ok || ::acl_valid(acl) != 0) {
        // Saved first because acl_free may change errno. A zero becomes EINVAL, so that a failure
        // is never reported with error 0.
        const int err = errno;
        ::acl_free(acl);
        errno = err != 0 ? err : EINVAL;
        return nullptr;
    }
    return acl;
}

// Always returns false, so a caller can record the error and leave in one statement.
bool Fail(int* error, int err) {
    if (error != nullptr) {
        *error = err;
    }
    return false;
}

} // namespace

bool ReplaceFolderAccess(std::string_view folder, std::span<const std::uint32_t> groupIds, int* error) {
    const std::string path = NativePath(folder);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return Fail(error, errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return Fail(error, ENOTDIR);
    }
    // A group named twice would make the list invalid.
    std::vector<gid_t> groups(groupIds.begin(), groupIds.end());
    // unique removes only neighbouring duplicates, hence the sort: 5, 3, 5 becomes 3, 5.
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());

    AclHandle access(BuildAcl(groups));
    if (access.get() == nullptr) {
        return Fail(error, errno);
    }
    // Kept so that a default list that cannot be set does not leave half the change behind.
    AclHandle previous(::acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
    if (previous.get() == nullptr) {
        return Fail(error, errno);
    }
    if (::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, access.get()) != 0) {
        return Fail(error, errno);
    }
    if (::acl_set_file(path.c_str(), ACL_TYPE_DEFAULT, access.get()) != 0) {
        // Saved before the old access list is put back, since that call can overwrite errno.
        const int err = errno;
        ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, previous.get());
        return Fail(error, err);
    }
    if (error != nullptr) {
        *error = 0;
    }
    return true;
}

bool ReplaceAccess(std::string_view path, std::span<const std::uint32_t> groupIds, int* error) {
    const std::string native = NativePath(path);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) {
        return Fail(error, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        // Passes the original path, not the native one, because ReplaceFolderAccess converts it
        // itself.
        return ReplaceFolderAccess(path, groupIds, error);
    }
    std::vector<gid_t> groups(groupIds.begin(), groupIds.end());
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    AclHandle access(BuildAcl(groups));
    // Only one list is set here, so there is no earlier step to undo on failure.
    if (access.get() == nullptr || ::acl_set_file(native.c_str(), ACL_TYPE_ACCESS, access.get()) != 0) {
        return Fail(error, errno);
    }
    if (error != nullptr) {
        *error = 0;
    }
    return true;
}

} // namespace platform
