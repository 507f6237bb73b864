/*
 * Answers questions about the kernel version, group membership and the file system root of a path
 * through three replaceable providers kept in one shared record. Accessors lock that record only
 * while fetching a reference, so the provider's own work runs outside the lock. Group questions
 * translate a built-in group into Unix names through a single table and look these up in the group
 * database on each call. The drive root is found by resolving the path to something that exists
 * and climbing until the device number changes.
 */
#include "platform/SystemInfo.h"

#include "platform/Paths.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <grp.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// The one place where the built-in groups meet the Unix groups.
constexpr std::array<GroupMapping, 4> kGroupMappings{{
    {BuiltinGroup::Administrators, "sudo,wheel,admin"},
    {BuiltinGroup::Users, "users"},
    {BuiltinGroup::Guests, "nogroup"},
    {BuiltinGroup::PowerUsers, "staff"},
}};

// Names keep their order in the table, which GroupId relies on to pick the first existing one. A
// group missing from the table gives an empty list.
std::vector<std::string> Candidates(BuiltinGroup group) {
    std::vector<std::string> names;
    for (const auto& mapping : kGroupMappings) {
        if (mapping.group != group) {
            continue;
        }
        std::string_view list(mapping.unixGroups);
        while (!list.empty()) {
            const auto comma = list.find(',');
            names.emplace_back(list.substr(0, comma));
            // Without a further comma the list becomes empty, which ends the loop after the last
            // name.
            list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        }
    }
    return names;
}

std::optional<gid_t> LookUpGroup(const std::string& name) {
    // The system's figure is only a hint and may be -1 when there is no fixed limit; 1024 bytes
    // then serve as the start.
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 1024);
    for (;;) {
        group entry{};
        group* found = nullptr;
        const int rc = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit, so the buffer doubles and the lookup repeats.
        // Starting from 1024, growth stops at 1 MiB, and a still larger entry is treated as not
        // found.
        if (rc == ERANGE && buffer.size() < (1U << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A missing group is reported as success with a null result, so both values must be
        // checked.
        if (rc != 0 || found == nullptr) {
            return std::nullopt;
        }
        return found->gr_gid;
    }
}

std::optional<OsVersion> VersionFromUname() {
    utsname names{};
    if (::uname(&names) != 0) {
        return std::nullopt;
    }
    // The release reads "6.1.0-18-amd64": major and minor are its first two numbers.
    const std::string_view release(names.release);
    OsVersion version;
    const char* end = release.data() + release.size();
    auto [afterMajor, majorError] = std::from_chars(release.data(), end, version.major);
    if (majorError != std::errc{}) {
        return std::nullopt;
    }
    // The minor number is optional: from_chars leaves the value unchanged when it finds no digits,
    // so it stays 0.
    if (afterMajor != end && *afterMajor == '.') {
        std::from_chars(afterMajor + 1, end, version.minor);
    }
    version.platformNt = false;
    return version;
}

class RealOsVersionProvider final : public OsVersionProvider {
public:
    // Both records come from the same uname call, as there is no separate extended form here.
    std::optional<OsVersion> ReadExtended() override { return VersionFromUname(); }
    std::optional<OsVersion> ReadBasic() override { return VersionFromUname(); }
};

class RealGroupProvider final : public GroupProvider {
public:
    std::optional<bool> IsMember(BuiltinGroup group) override {
        // The effective user decides what the process may do, as a token's groups do.
        if (group == BuiltinGroup::Administrators && ::geteuid() == 0) {
            return true;
        }
        // A size of zero asks only for the number of supplementary groups, which sizes the list
        // for the second call.
        const int count = ::getgroups(0, nullptr);
        if (count < 0) {
            return std::nullopt;
        }
        std::vector<gid_t> gids(static_cast<std::size_t>(count));
        const int read = ::getgroups(count, gids.data());
        if (read < 0) {
            return std::nullopt;
        }
        // Trimmed to what the second call really delivered, so unused zero entries cannot pass for
        // membership of group 0.
        gids.resize(static_cast<std::size_t>(read));
        // getgroups need not include the effective group and does not promise the real one, so
        // both are added; duplicates do no harm to the search.
        gids.push_back(::getegid());
        gids.push_back(::getgid());
        for (const auto& name : Candidates(group)) {
            // Any matching candidate is enough, and names unknown on this system are skipped.
            const auto gid = LookUpGroup(name);
            if (gid && std::find(gids.begin(), gids.end(), *gid) != gids.end()) {
                return true;
            }
        }
        return false;
    }

    // Unlike IsMember, this settles on one group: where both "sudo" and "wheel" exist,
    // Administrators gives the id of "sudo", whether or not the process belongs to it.
    std::optional<std::uint32_t> GroupId(BuiltinGroup group) override {
        for (const auto& name : Candidates(group)) {
            if (const auto gid = LookUpGroup(name)) {
                return static_cast<std::uint32_t>(*gid);
            }
        }
        return std::nullopt;
    }
};

// "/a/b" gives "/a", while "/a", "/" and text without a slash give "/". Repeated calls therefore
// end at "/", which the loops below depend on.
std::string ParentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

class RealDriveRootProvider final : public DriveRootProvider {
public:
    // Falls back to "/" whenever the working directory or the path cannot be examined. With a
    // separate file system mounted at /mnt/usb, "/mnt/usb/a/new.txt" gives "/mnt/usb/" even if the
    // file does not exist yet.
    std::string DriveRoot(std::string_view path) override {
        std::string native = NativePath(path);
        if (native.empty() || native.front() != '/') {
            char cwd[PATH_MAX];
            if (::getcwd(cwd, sizeof cwd) == nullptr) {
                return "/";
            }
            native = std::string(cwd) + "/" + native;
        }
        // A path that does not exist (yet) lies on the file system of its nearest existing folder.
        std::string current;
        for (std::string candidate = native;; candidate = ParentOf(candidate)) {
            // Symbolic links are resolved before climbing, because the parents in the text may lie
            // on another file system than the target. realpath allocates the result, hence the
            // free.
            if (char* resolved = ::realpath(candidate.c_str(), nullptr)) {
                current = resolved;
                std::free(resolved);
                break;
            }
            if (candidate == "/") {
                return "/";
            }
        }
        struct stat st {};
        if (::stat(current.c_str(), &st) != 0) {
            return "/";
        }
        // The climb starts from a folder, so a file's own name never ends up in the root.
        if (!S_ISDIR(st.st_mode)) {
            current = ParentOf(current);
        }
        while (current != "/") {
            const std::string parent = ParentOf(current);
            struct stat parentStat {};
            // A parent on another device means the current folder is the mount point. A parent
            // that cannot be read ends the climb as well.
            if (::stat(parent.c_str(), &parentStat) != 0 || parentStat.st_dev != st.st_dev) {
                break;
            }
            current = parent;
        }
        // "/" already ends in a slash, and adding another would give "//".
        return current == "/" ? current : current + "/";
    }
};

struct Providers {
    std::mutex mutex;
    std::shared_ptr<OsVersionProvider> os = std::make_shared<RealOsVersionProvider>();
    std::shared_ptr<GroupProvider> groups = std::make_shared<RealGroupProvider>();
    std::shared_ptr<DriveRootProvider> drives = std::make_shared<RealDriveRootProvider>();
};

// The record is built on first use, and the language makes that initialisation thread-safe, so
// callers during static start-up find it ready.
Providers& State() {
    static Providers providers;
    return providers;
}

} // namespace

// Only numbers present in the table become a BuiltinGroup: 544 gives Administrators, and 548 gives
// nullopt.
std::optional<BuiltinGroup> BuiltinGroupFromRid(std::uint32_t rid) {
    for (const auto& mapping : kGroupMappings) {
        if (static_cast<std::uint32_t>(mapping.group) == rid) {
            return mapping.group;
        }
    }
    return std::nullopt;
}

OsVersionProvider& OsVersions() {
    std::lock_guard lock(State().mutex);
    return *State().os;
}

GroupProvider& Groups() {
    std::lock_guard lock(State().mutex);
    return *State().groups;
}

DriveRootProvider& DriveRoots() {
    std::lock_guard lock(State().mutex);
    return *State().drives;
}

// The lock covers the exchange of the pointer, not calls through references fetched earlier; those
// stay valid only while something still holds the old provider. The other two setters work the
// same way.
void SetOsVersionProvider(std::shared_ptr<OsVersionProvider> provider) {
    std::lock_guard lock(State().mutex);
    State().os = provider ? std::move(provider) : std::make_shared<RealOsVersionProvider>();
}

void SetGroupProvider(std::shared_ptr<GroupProvider> provider) {
    std::lock_guard lock(State().mutex);
    State().groups = provider ? std::move(provider) : std::make_shared<RealGroupProvider>();
}

void SetDriveRootProvider(std::shared_ptr<DriveRootProvider> provider) {
    std::lock_guard lock(State().mutex);
    State().drives = provider ? std::move(provider) : std::make_shared<RealDriveRootProvider>();
}

std::string DriveRoot(std::string_view path) {
    return DriveRoots().DriveRoot(path);
}

bool IsSuperUser() {
    return ::geteuid() == 0;
}

} // namespace platform
