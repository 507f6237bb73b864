/*
 * Wraps POSIX file and folder calls so that failures come back as results, mostly with the reason
 * in an optional error code. Paths pass through NativePath before they reach the system, and
 * descriptors are mostly held by an owner that closes them on early returns. Whole-file writes go
 * to a temporary file that is synced and then renamed over the target, while appends go out in a
 * single write call. Where a file's type or owner matters, it is checked on the open descriptor,
 * so the object checked is the one used. Unnamed files follow their own order: create, write, link
 * to a name, close.
 */
#include "platform/FileSystem.h"

#include "platform/FileCalls.h"
#include "platform/Handles.h"
#include "platform/Paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

using file_calls::Fail;
using file_calls::IdentityOf;
using file_calls::ReadToEnd;
using file_calls::Succeed;
using file_calls::WriteAll;

// Works on the text alone: "a.txt" gives ".", "/a.txt" gives "/", and "/x/a.txt" gives "/x".
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The file a chain of symbolic links ends at, which need not exist yet; `path` itself when it is no link.
// Empty with ELOOP in errno when the chain does not end.
std::string FinalTarget(std::string path) {
    // Each pass resolves one link, so a chain of up to 39 links reaches its end and a loop runs
    // out of passes.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        std::string target(4096, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        // A length that fills the buffer may mean a cut-off target, so the link's own path is
        // returned rather than a wrong one.
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return path;
        }
        target.resize(static_cast<std::size_t>(length));
        // A relative target counts from the folder of the link: "../b" read from "/x/y/a" becomes
        // "/x/y/../b".
        path = target.front() == '/' ? target : FolderOf(path) + "/" + target;
    }
    errno = ELOOP;
    return std::string();
}

// Turns FileError values into text. A number outside the enumeration, which an error_code can
// carry, falls through to the last return.
class FileErrorCategoryImpl final : public std::error_category {
public:
    const char* name() const noexcept override { return "file"; }
    std::string message(int value) const override {
        switch (static_cast<FileError>(value)) {
        case FileError::NotRegularFile:
            return "not a regular file";
        case FileError::TooLarge:
            return "too large";
        }
        return "unknown file error";
    }
};

// A folder is reported with the system's EISDIR, other types with NotRegularFile, so a caller has
// to compare against both categories.
bool FailNotRegular(std::error_code* error, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        return Fail(error, EISDIR);
    }
    if (error != nullptr) {
        *error = make_error_code(FileError::NotRegularFile);
    }
    return false;
}

} // namespace

const std::error_category& FileErrorCategory() {
    // Error codes compare their categories by address, so there must be exactly one instance.
    static const FileErrorCategoryImpl category;
    return category;
}

std::error_code make_error_code(FileError error) {
    return {static_cast<int>(error), FileErrorCategory()};
}

// Follows symbolic links: the identity is that of the file a link leads to, and a dangling link
// fails.
std::optional<FileIdentity> GetFileIdentity(std::string_view path, std::error_code* error) {
    struct stat st {};
    if (::stat(NativePath(path).c_str(), &st) != 0) {
        Fail(error);
        return std::nullopt;
    }
    Succeed(error);
    return IdentityOf(st);
}

std::optional<RegularFileContent> ReadRegularFile(std::string_view path, std::size_t maxBytes,
                                                  std::error_code* error) {
    const std::string native = NativePath(path);
    // Looked at before the open, which would already block on a FIFO without a writer or act on a
    // device; the open itself never waits, and the descriptor is checked again against a swap.
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) {
        Fail(error);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        FailNotRegular(error, st);
        return std::nullopt;
    }
    Descriptor fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        Fail(error);
        return std::nullopt;
    }
    if (::fstat(fd.get(), &st) != 0) {
        Fail(error);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        FailNotRegular(error, st);
        return std::nullopt;
    }
    // Refuses an oversized file before memory is reserved for it. The limit is passed to ReadToEnd
    // as well, because the file may grow after this check.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        if (error != nullptr) {
            *error = make_error_code(FileError::TooLarge);
        }
        return std::nullopt;
    }
    RegularFileContent content;
    // Taken from the fstat of the open descriptor, so the identity belongs to the bytes read even
    // if the path is renamed meanwhile.
    content.identity = IdentityOf(st);
    content.bytes.reserve(static_cast<std::size_t>(st.st_size));
    if (!ReadToEnd(fd.get(), maxBytes, content.bytes, error)) {
        return std::nullopt;
    }
    return content;
}

std::optional<FileAttributes> GetFileAttributes(std::string_view path, std::error_code* error) {
    struct stat st {};
    if (::stat(NativePath(path).c_str(), &st) != 0) {
        Fail(error);
        return std::nullopt;
    }
    Succeed(error);
    // The second value looks at the owner's write bit alone, the same bit SetReadOnly changes; it
    // does not say whether the current user may write.
    return FileAttributes{S_ISDIR(st.st_mode), (st.st_mode & S_IWUSR) == 0};
}

bool SetReadOnly(std::string_view path, bool readOnly, std::error_code* error) {
    const std::string native = NativePath(path);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) {
        return Fail(error);
    }
    mode_t mode = st.st_mode & 07777;
    // Only the owner's write bit changes: 0644 becomes 0444, and clearing read-only turns it back
    // into 0644. The other bits are carried over because chmod sets them all at once.
    mode = readOnly ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR);
    if (::chmod(native.c_str(), mode) != 0) {
        return Fail(error);
    }
    Succeed(error);
    return true;
}

namespace {
// The result separates an existing entry from other failures, but `error` is set to EEXIST in that
// case too. The existing entry need not be a folder, since mkdir fails the same way over a file.
CreateFolderResult MakeFolder(std::string_view path, mode_t mode, std::error_code* error) {
    if (::mkdir(NativePath(path).c_str(), mode) == 0) {
        Succeed(error);
        return CreateFolderResult::Created;
    }
    const int err = errno;
    Fail(error, err);
    return err == EEXIST ? CreateFolderResult::AlreadyExists : CreateFolderResult::Failed;
}
} // namespace

CreateFolderResult CreateFolder(std::string_view path, std::error_code* error) {
    // The umask takes its bits off: with 022 the folder gets 0755.
    return MakeFolder(path, 0777, error);
}

CreateFolderResult CreatePrivateFolder(std::string_view path, std::error_code* error) {
    return MakeFolder(path, 0700, error);
}

bool CanWriteInFolder(std::string_view path) {
    struct stat st {};
    const std::string native = NativePath(path);
    // Making an entry in a folder takes both write and search permission, hence the two flags
    // together. access asks for the real user, not the effective one.
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(native.c_str(), W_OK | X_OK) == 0;
}

std::optional<unsigned> PermissionBits(std::string_view path) {
    struct stat st {};
    if (::stat(NativePath(path).c_str(), &st) != 0) {
        return std::nullopt;
    }
    // Masks off the file type as well as the set-user, set-group and sticky bits: a mode of
    // 0100644 comes back as 0644.
    return static_cast<unsigned>(st.st_mode) & 0777u;
}

namespace {

// One write call: lines appended by other threads or processes never land inside this one.
bool AppendOnce(Descriptor& fd, std::string_view bytes) {
    ssize_t n = 0;
    do {
        n = ::write(fd.get(), bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    // A short write counts as failure and the rest is not sent, since a second call could land
    // after someone else's line. The bytes already written stay in the file.
    return n == static_cast<ssize_t>(bytes.size()) && fd.Close();
}

} // namespace

bool AppendToFile(std::string_view path, std::string_view bytes, unsigned createMode) {
    // `createMode` matters only when the file is made here, and the umask still reduces it.
    // O_APPEND moves to the current end of the file with each write.
    Descriptor fd(::open(NativePath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                         static_cast<mode_t>(createMode & 0777u)));
    return fd.get() >= 0 && AppendOnce(fd, bytes);
}

namespace {

// A folder that only this user (or the superuser) can change: owned by one of them, no write bit for the
// group or others.
bool IsTrustedFolderStat(const struct stat& st) {
    return S_ISDIR(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & 022) == 0;
}

} // namespace

bool IsTrustedFolder(std::string_view path) {
    struct stat st {};
    // lstat looks at the last name itself, so a symbolic link to a folder is not accepted as one.
    return ::lstat(NativePath(path).c_str(), &st) == 0 && IsTrustedFolderStat(st);
}

// Splits `relative` into names, walks the folders one descriptor at a time, creating missing ones,
// and appends to the file named last. For "a/b/c.log" the loop steps through "a" and "b", and
// "c.log" is opened in "b". Leading and doubled separators vanish, so "/a" is still looked up
// below `root`.
bool AppendBelowTrustedFolders(std::string_view root, std::string_view relative, std::string_view bytes,
                               unsigned createMode) {
    std::vector<std::string> names;
    std::string name;
    for (const char c : relative) {
        if (c == '/' || c == '\\') {
            if (!name.empty()) {
                names.push_back(std::move(name));
                name.clear();
            }
        } else {
            name += c;
        }
    }
    // Nothing after the last separator means there is no file name, as with "logs/" or an empty
    // string.
    if (name.empty()) {
        return false;
    }
    names.push_back(std::move(name));
    auto folder =
        std::make_unique<Descriptor>(::open(NativePath(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder->get() < 0) {
        return false;
    }
    // Each step is taken from the descriptor of the one before, never by the whole path again, and none
    // follows a link: the folder checked is the folder written in.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const char* step = names[i].c_str();
        // ".." would climb out of the folder just checked, and no link check would catch it.
        if (names[i] == "." || names[i] == "..") {
            return false;
        }
        int next = ::openat(folder->get(), step, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Another thread or process may make the folder at the same moment.
        if (next < 0 && errno == ENOENT && (::mkdirat(folder->get(), step, 0700) == 0 || errno == EEXIST)) {
            // Opened again whether this call or another made the folder; the owner and mode check
            // below then applies to both cases.
            next = ::openat(folder->get(), step, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        auto opened = std::make_unique<Descriptor>(next);
        struct stat st {};
        if (opened->get() < 0 || ::fstat(opened->get(), &st) != 0 || !IsTrustedFolderStat(st)) {
            return false;
        }
        // The move closes the parent's descriptor, which is no longer needed once the child is
        // open and checked.
        folder = std::move(opened);
    }
    // A FIFO would block the open and a device is no log file: only a regular file is written.
    Descriptor file(::openat(folder->get(), names.back().c_str(),
                             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                             static_cast<mode_t>(createMode & 0777u)));
    struct stat st {};
    return file.get() >= 0 && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && AppendOnce(file, bytes);
}

bool RemoveFile(std::string_view path, std::error_code* error) {
    // Removes the name itself: for a symbolic link the link goes and its target stays.
    if (::unlink(NativePath(path).c_str()) != 0) {
        return Fail(error);
    }
    Succeed(error);
    return true;
}

bool RemoveFolder(std::string_view path, std::error_code* error) {
    // rmdir takes only an empty folder; one with entries fails and is left as it was.
    if (::rmdir(NativePath(path).c_str()) != 0) {
        return Fail(error);
    }
    Succeed(error);
    return true;
}

bool RenameFile(std::string_view from, std::string_view to, std::error_code* error) {
    // An existing file at `to` is replaced in one step. Both paths must lie on the same file
    // system, otherwise rename fails with EXDEV and nothing is copied.
    if (::rename(NativePath(from).c_str(), NativePath(to).c_str()) != 0) {
        return Fail(error);
    }
    Succeed(error);
    return true;
}

// Unlike ReadRegularFile it sets no size limit and refuses only folders. A FIFO or device is read
// until it ends, so both the open and the read may wait.
std::optional<std::string> ReadWholeFile(std::string_view path, std::error_code* error) {
    Descriptor fd(::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        Fail(error);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        Fail(error);
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        Fail(error, EISDIR);
        return std::nullopt;
    }
    std::string content;
    if (!ReadToEnd(fd.get(), content.max_size(), content, error)) {
        return std::nullopt;
    }
    return content;
}

// Readers of a regular file see either the old content or the new, never a part, because the bytes
// reach the real name only through the rename. The order is write, mode, sync, close, rename;
// syncing after the rename could leave an empty or partial file under the real name after a crash.
bool WriteWholeFile(std::string_view path, std::string_view bytes, std::error_code* error) {
    std::string native = NativePath(path);
    // A replaced file keeps its mode; a new one gets 0666 less the umask through open itself.
    struct stat st {};
    const bool exists = ::stat(native.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        return Fail(error, EISDIR);
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe (/dev/null, /dev/stdout, a FIFO) takes the bytes as they come; replacing it
        // by a plain file would break whatever reads from it.
        Descriptor fd(::open(native.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
        if (fd.get() < 0 || !WriteAll(fd.get(), bytes)) {
            return Fail(error);
        }
        if (!fd.Close()) {
            return Fail(error);
        }
        Succeed(error);
        return true;
    }
    // Through a symbolic link the file it names is replaced, in that file's own folder, and the link stays.
    native = FinalTarget(std::move(native));
    if (native.empty()) {
        return Fail(error);
    }
    // Shared by all threads, so two of them never pick the same number at once; the process id
    // keeps processes apart. "a.cfg" becomes, for example, "a.cfg.1234.0.tmp", in the same folder
    // so that the rename stays on one file system.
    static std::atomic<unsigned> sequence{0};
    std::string temp;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        temp = native + "." + std::to_string(::getpid()) + "." + std::to_string(sequence++) + ".tmp";
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken, such as a leftover from an earlier process with the same id,
        // is worth another try.
        if (raw < 0 && errno != EEXIST) {
            break;
        }
    }
    Descriptor fd(raw);
    if (fd.get() < 0) {
        return Fail(error);
    }
    int err = 0;
    // `st` came from stat, which follows links, so the mode copied is that of the file being
    // replaced. The chain stops at the first failure and errno still belongs to it.
    if (!WriteAll(fd.get(), bytes) || (exists && ::fchmod(fd.get(), st.st_mode & 07777) != 0) ||
        ::fsync(fd.get()) != 0) {
        err = errno;
    }
    // The close runs in either case, but its error is kept only when nothing failed before.
    if (!fd.Close() && err == 0) {
        err = errno;
    }
    if (err == 0 && ::rename(temp.c_str(), native.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(temp.c_str());
        return Fail(error, err);
    }
    // Make the rename itself durable; failing here does not undo a finished replacement.
    Descriptor folder(::open(FolderOf(native).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        ::fsync(folder.get());
    }
    Succeed(error);
    return true;
}

bool OpenOrCreate(std::string_view path, bool readWrite, std::error_code* error) {
    Descriptor fd(
        ::open(NativePath(path).c_str(), (readWrite ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        return Fail(error);
    }
    Succeed(error);
    return true;
}

std::optional<std::string> CreateTempFile(std::string_view prefix, std::string_view folder,
                                          std::error_code* error) {
    std::string path = folder.empty() ? TempFolder() : NativePath(folder);
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += NativePath(prefix);
    path += "XXXXXX.tmp";
    // The 4 is the length of ".tmp", which tells mkostemps where the six X end. The chosen name is
    // written into `path`; the file stays on disk, closed, for the caller to fill and remove.
    Descriptor fd(::mkostemps(path.data(), 4, O_CLOEXEC));
    if (fd.get() < 0) {
        Fail(error);
        return std::nullopt;
    }
    Succeed(error);
    return path;
}

std::FILE* CreateNewFile(std::string_view path, unsigned mode) {
    const int fd = ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(mode & 07777));
    if (fd < 0) {
        return nullptr;
    }
    // fchmod restores the bits the umask took from the open. On success the stream owns the
    // descriptor, and fclose closes it.
    std::FILE* file = ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0 ? ::fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        // O_EXCL means this call made the file, so it may be removed; errno is kept across the
        // clean-up for the caller to read.
        const int saved = errno;
        ::close(fd);
        ::unlink(NativePath(path).c_str());
        errno = saved;
    }
    return file;
}

std::FILE* CreateUnnamedFile(std::string_view folder, unsigned mode) {
    // Without /proc such a file could never be named (see LinkUnnamedFile): the caller's named file then.
    static const bool canName = ::access("/proc/self/fd", X_OK) == 0;
    if (!canName) {
        return nullptr;
    }
    // O_TMPFILE makes a file without a name in the folder's file system; unless it is linked, it
    // disappears when closed. File systems without support fail here, and the caller gets nullptr.
    const int fd = ::open(NativePath(folder).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                          static_cast<mode_t>(mode & 07777));
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0 ? ::fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        ::close(fd);
    } else {
        // Written in large chunks already: a buffer would only copy them.
        std::setvbuf(file, nullptr, _IONBF, 0);
    }
    return file;
}

std::string OpenFilePath(std::FILE* file) {
    // Good only while the stream is open and only inside this process, since "self" means whoever
    // looks it up.
    return "/proc/self/fd/" + std::to_string(::fileno(file));
}

bool LinkUnnamedFile(std::FILE* file, std::string_view path) {
    // Through the descriptor's entry in /proc: naming the descriptor itself (AT_EMPTY_PATH) takes a
    // privilege an ordinary user does not have.
    return std::fflush(file) == 0 && ::linkat(AT_FDCWD, OpenFilePath(file).c_str(), AT_FDCWD,
                                              NativePath(path).c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool IsOwnedByCurrentUser(std::string_view path) {
    struct stat st {};
    // For a symbolic link this is the owner of the link, not of its target.
    return ::lstat(NativePath(path).c_str(), &st) == 0 && st.st_uid == ::getuid();
}

std::vector<std::string> ListFolder(std::string_view path) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(NativePath(path).c_str()), &::closedir);
    // A folder that cannot be opened gives the same empty list as one without entries.
    if (!dir) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    // readdir promises no order; sorting by byte value makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Joins `relative` to `base` only if it stays below it: absolute paths, drive forms such as "C:x",
// ".." and symbolic links on the way give nullopt. Both slashes separate, so "a/./b\c" under "/r"
// becomes "/r/a/b/c".
std::optional<std::string> PathBelow(const std::string& base, std::string_view relative) {
    if (relative.empty() || relative.front() == '/' || relative.front() == '\\' ||
        (relative.size() >= 2 && relative[1] == ':')) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        // A missing separator gives npos, cut back to the size. For "a/b" the parts are [0,1) and
        // [2,3), then start is 4 and the loop ends.
        const std::size_t end = std::min(relative.find_first_of("/\\", start), relative.size());
        const std::string_view part = relative.substr(start, end - start);
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    std::string path = base;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!path.empty() && path.back() != '/') {
            path.push_back('/');
        }
        path += parts[i];
        std::error_code ec;
        // Each prefix is looked at as it grows, so a link in the middle is found too. Names that
        // do not exist yet pass, which allows paths for new files.
        const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
        if (status.type() == std::filesystem::file_type::symlink) {
            return std::nullopt;
        }
    }
    return path;
}

} // namespace platform
