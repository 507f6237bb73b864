#include "platform/FileRights.h"

#include "platform/FileCalls.h"
#include "platform/Handles.h"
#include "platform/Paths.h"

#include <acl/libacl.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Whether an access-list entry beyond the owner, group and other bits could let someone else write.
// With entries beyond those, the group bits of the mode are the list's mask, which limits every named
// entry; so a mode without group or other write leaves no one but the owner writing.
bool OthersMayWrite(const struct stat& st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

} // namespace

bool RestrictToOwnerWrite(std::string_view path, bool executable, int* error) {
    const Descriptor fd(::open(NativePath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    const bool opened = fd.get() >= 0 && ::fstat(fd.get(), &st) == 0;
    if (!opened || !S_ISREG(st.st_mode)) {
        if (error != nullptr) {
            *error = opened ? EINVAL : errno;
        }
        return false;
    }
    const mode_t mode = executable ? 0755 : 0644;
    const AclHandle minimal(::acl_from_mode(mode));
    const bool aclSet = minimal.get() != nullptr && ::acl_set_fd(fd.get(), minimal.get()) == 0;
    const int aclError = errno;
    // A file system without access lists has nothing beyond the mode to drop.
    if (!aclSet && aclError != ENOTSUP) {
        if (error != nullptr) {
            *error = aclError;
        }
        return false;
    }
    if (::fchmod(fd.get(), mode) != 0) {
        if (error != nullptr) {
            *error = errno;
        }
        return false;
    }
    return true;
}

std::optional<OwnerOnlyFile> ReadOwnerOnlyFile(std::string_view path, std::string* problem) {
    const auto fail = [&](std::string text) -> std::optional<OwnerOnlyFile> {
        if (problem != nullptr) {
            *problem = std::move(text);
        }
        return std::nullopt;
    };
    const Descriptor fd(::open(NativePath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        return fail(std::string("cannot be opened: ") + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail("is not a regular file");
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        return fail("belongs to another account");
    }
    if (OthersMayWrite(st)) {
        return fail("can be written by other accounts than its owner");
    }
    OwnerOnlyFile file;
    std::error_code readError;
    if (!file_calls::ReadToEnd(fd.get(), file.bytes.max_size(), file.bytes, &readError)) {
        return fail(std::string("cannot be read: ") + std::strerror(readError.value()));
    }
    file.identity = file_calls::IdentityOf(st);
    return file;
}

} // namespace platform
