#pragma once
// Facts about the system that the program asks for and that tests must be able to steer: the system
// version record, membership of the built-in groups, and the drive root of a path. Each comes from a
// provider; production code uses the real one, tests install their own with the Set... functions.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct OsVersion {
    bool platformNt = false; // true only for the Windows NT family; never on Linux
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
};

class OsVersionProvider {
public:
    virtual ~OsVersionProvider() = default;
    // The extended version record; nullopt when it cannot be read.
    virtual std::optional<OsVersion> ReadExtended() = 0;
    // The basic version record, tried when the extended one fails.
    virtual std::optional<OsVersion> ReadBasic() = 0;
};

// The built-in groups by their relative identifiers (S-1-5-32-rid).
enum class BuiltinGroup : std::uint32_t { Administrators = 544, Users = 545, Guests = 546, PowerUsers = 547 };

// The Unix group that stands for a built-in group; Administrators also counts uid 0 and any of
// "sudo", "wheel", "admin". One table, in SystemInfo.cpp.
struct GroupMapping {
    BuiltinGroup group;
    const char* unixGroups; // comma-separated candidates, the first existing one is used for access lists
};
std::optional<BuiltinGroup> BuiltinGroupFromRid(std::uint32_t rid);

class GroupProvider {
public:
    virtual ~GroupProvider() = default;
    // Whether the current process (its effective user, primary and supplementary groups) is in the
    // group; nullopt when the groups cannot be read.
    virtual std::optional<bool> IsMember(BuiltinGroup group) = 0;
    // The group id to name in an access list for the built-in group; nullopt when none exists here.
    virtual std::optional<std::uint32_t> GroupId(BuiltinGroup group) = 0;
};

class DriveRootProvider {
public:
    virtual ~DriveRootProvider() = default;
    // The root of the file system that holds `path`, with a trailing "/".
    virtual std::string DriveRoot(std::string_view path) = 0;
};

// The providers in use (the real ones until a Set... call replaces them; passing nullptr restores the
// real one). Not thread-safe against concurrent Set... calls: tests set them before use.
OsVersionProvider& OsVersions();
GroupProvider& Groups();
DriveRootProvider& DriveRoots();
void SetOsVersionProvider(std::shared_ptr<OsVersionProvider> provider);
void SetGroupProvider(std::shared_ptr<GroupProvider> provider);
void SetDriveRootProvider(std::shared_ptr<DriveRootProvider> provider);

// Shortcut for DriveRoots().DriveRoot(path).
std::string DriveRoot(std::string_view path);

// Whether the process runs with the superuser's effective user id.
bool IsSuperUser();

} // namespace platform
