/*
 * Compares what the platform layer reports about the system version, built-in groups, mount points
 * and local time with values worked out separately from /proc, /etc/group and the C++ calendar.
 * Small parsers turn those text files into the expected answers. The providers are shared by the
 * whole process, so the test that installs fakes ends by passing null to bring the real ones back.
 * The time test likewise changes TZ for the process and puts the old value back.
 */
#include "platform/SystemInfo.h"

#include "platform/LocalTime.h"
#include "tests/platform/ScratchFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Empty fields between separators are kept, but a trailing one is not: "a::b:" gives "a", "" and
// "b", and empty text gives no parts.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        parts.push_back(part);
    }
    return parts;
}

// What the kernel and the group database say, read from their text files rather than the calls the
// provider makes.
struct Identity {
    unsigned long effectiveUid = 0;
    std::set<unsigned long> gids;
};

Identity ReadIdentity() {
    Identity identity;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        unsigned long value = 0;
        if (key == "Uid:") {
            // The kernel lists the real id first and the effective id second, so the first number
            // is read only to step over it.
            fields >> value >> identity.effectiveUid;
        } else if (key == "Gid:" || key == "Groups:") {
            // The ids of the Gid line and the supplementary groups share one set, so repeats
            // collapse. An empty Groups line adds nothing.
            while (fields >> value) {
                identity.gids.insert(value);
            }
        }
    }
    return identity;
}

std::map<std::string, unsigned long> ReadGroupFile() {
    std::map<std::string, unsigned long> groups;
    std::ifstream in("/etc/group");
    for (std::string line; std::getline(in, line);) {
        const auto fields = Split(line, ':');
        // The id is the third field of name:password:gid:members. Shorter lines are skipped before
        // the index is used, and emplace keeps the first entry if a name repeats.
        if (fields.size() >= 3) {
            groups.emplace(fields[0], std::stoul(fields[2]));
        }
    }
    return groups;
}

TEST(SystemInfoTest, RealVersionIsNotNtAndCarriesTheKernelRelease) {
    std::string release;
    std::ifstream("/proc/sys/kernel/osrelease") >> release;
    // A release of 6.8.0-45-generic splits into "6", "8" and "0-45-generic", so the first two
    // parts are the major and minor numbers.
    const auto numbers = Split(release, '.');
    ASSERT_GE(numbers.size(), 2U) << release;

    for (const auto& version : {OsVersions().ReadExtended(), OsVersions().ReadBasic()}) {
        ASSERT_TRUE(version);
        EXPECT_FALSE(version->platformNt);
        EXPECT_EQ(version->major, std::stoul(numbers[0]));
        EXPECT_EQ(version->minor, std::stoul(numbers[1]));
    }
}

TEST(SystemInfoTest, BuiltinGroupsByRelativeIdentifier) {
    // 543 and 548 lie just outside the four mapped identifiers, so a range check that is off by
    // one at either end fails.
    const struct {
        std::uint32_t rid;
        std::optional<BuiltinGroup> group;
    } cases[] = {
        {544, BuiltinGroup::Administrators},
        {545, BuiltinGroup::Users},
        {546, BuiltinGroup::Guests},
        {547, BuiltinGroup::PowerUsers},
        {543, std::nullopt},
        {548, std::nullopt},
        {0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuiltinGroupFromRid(c.rid), c.group) << c.rid;
    }
}

TEST(SystemInfoTest, RealMembershipFollowsTheMappingTable) {
    const Identity identity = ReadIdentity();
    const auto groupFile = ReadGroupFile();
    // The names are tried in the order given. The root flag marks the group to which an effective
    // user id of 0 belongs even without a matching group id.
    const struct {
        BuiltinGroup group;
        std::vector<std::string> names;
        bool root;
    } cases[] = {
        {BuiltinGroup::Administrators, {"sudo", "wheel", "admin"}, true},
        {BuiltinGroup::Users, {"users"}, false},
        {BuiltinGroup::Guests, {"nogroup"}, false},
        {BuiltinGroup::PowerUsers, {"staff"}, false},
    };
    for (const auto& c : cases) {
        bool expected = c.root && identity.effectiveUid == 0;
        std::optional<std::uint32_t> expectedId;
        for (const auto& name : c.names) {
            const auto found = groupFile.find(name);
            if (found == groupFile.end()) {
                continue;
            }
            // Membership in any listed group that exists is enough, so the loop goes on after a
            // match.
            expected = expected || identity.gids.count(found->second) > 0;
            // The id comes from the first listed name that exists, whether or not this process
            // belongs to it. With only wheel and admin in the file, wheel's id is expected; with
            // none of the names, no id is.
            if (!expectedId) {
                expectedId = static_cast<std::uint32_t>(found->second);
            }
        }
        EXPECT_EQ(Groups().IsMember(c.group), expected) << static_cast<std::uint32_t>(c.group);
        EXPECT_EQ(Groups().GroupId(c.group), expectedId) << static_cast<std::uint32_t>(c.group);
    }
}

// The mount point holding each path, as the mount table lists it: the longest mount point that is a
// prefix of the resolved path.
std::string MountPointFromTable(const std::string& path) {
    std::string best = "/";
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        const auto fields = Split(line, ' ');
        if (fields.size() < 5) {
            continue;
        }
        const std::string& point = fields[4];
        // The added slash makes a match end at a whole path component, so /dev/shm does not claim
        // /dev/shmem. Requiring a longer point lets the deepest mount win: with /, /dev and
        // /dev/shm in the table, /dev/shm/x gives /dev/shm.
        if ((path == point || path.rfind(point + "/", 0) == 0) && point.size() > best.size()) {
            best = point;
        }
    }
    // The root already ends in a slash; every other mount point needs one added to match the form
    // DriveRoot returns.
    return best == "/" ? best : best + "/";
}

TEST(SystemInfoTest, RealDriveRootIsTheMountPointHoldingThePath) {
    testing::ScratchFolder dir;
    // The mount table holds resolved paths, so symbolic links in the scratch folder's path must be
    // resolved before comparing.
    const std::string build = fs::canonical(dir.Path()).string();
    // Backslashes have to work as separators, and a path whose tail does not exist must still give
    // the mount that holds its existing part.
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {"/proc/self/status", "/proc/"},
        {"\\proc\\self", "/proc/"},
        {"/dev/shm/missing/deeper", MountPointFromTable("/dev/shm")},
        {build + "/not/yet/there", MountPointFromTable(build)},
        {build, MountPointFromTable(build)},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DriveRoot(c.path), c.expected) << c.path;
    }
}

// One reading is filled and the other empty, so the test can tell which of the two reached the
// caller.
class FixedVersion final : public OsVersionProvider {
public:
    std::optional<OsVersion> ReadExtended() override { return OsVersion{true, 6, 1}; }
    std::optional<OsVersion> ReadBasic() override { return std::nullopt; }
};
// An unknown membership beside a known id shows that the two answers are passed on independently.
class NoGroups final : public GroupProvider {
public:
    std::optional<bool> IsMember(BuiltinGroup) override { return std::nullopt; }
    std::optional<std::uint32_t> GroupId(BuiltinGroup) override { return 77; }
};
class FixedRoot final : public DriveRootProvider {
public:
    std::string DriveRoot(std::string_view) override { return "/fixed/"; }
};

TEST(SystemInfoTest, InstalledProvidersAnswerUntilTheRealOnesAreRestored) {
    SetOsVersionProvider(std::make_shared<FixedVersion>());
    SetGroupProvider(std::make_shared<NoGroups>());
    SetDriveRootProvider(std::make_shared<FixedRoot>());
    EXPECT_TRUE(OsVersions().ReadExtended()->platformNt);
    EXPECT_FALSE(OsVersions().ReadBasic());
    EXPECT_EQ(Groups().IsMember(BuiltinGroup::Users), std::nullopt);
    EXPECT_EQ(Groups().GroupId(BuiltinGroup::Users), 77U);
    EXPECT_EQ(DriveRoot("/proc"), "/fixed/");

    // Each real answer checked below differs from its fake, so a provider that was not restored is
    // noticed.
    SetOsVersionProvider(nullptr);
    SetGroupProvider(nullptr);
    SetDriveRootProvider(nullptr);
    EXPECT_FALSE(OsVersions().ReadExtended()->platformNt);
    EXPECT_TRUE(Groups().IsMember(BuiltinGroup::Users).has_value());
    EXPECT_EQ(DriveRoot("/proc"), "/proc/");
}

} // namespace
} // namespace platform

namespace platform {
namespace {

// The local time against the civil date of the system clock, both in UTC; read between two clock
// samples so that a change of second or day while the test runs is seen and retried.
TEST(LocalTimeTest, NowIsTheLocalCivilDateAndTime) {
    const char* old = std::getenv("TZ");
    // The text is copied before setenv, which may invalidate the pointer from getenv. An empty
    // optional records that TZ was unset, as opposed to set to an empty string.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    bool checked = false;
    // If all five tries straddle a change of second, checked stays false and the test fails rather
    // than passing without a comparison.
    for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
        using namespace std::chrono;
        const auto before = floor<seconds>(system_clock::now());
        const LocalTime now = Now();
        const auto after = floor<seconds>(system_clock::now());
        if (before != after) {
            continue;
        }
        // Rounding down to days gives midnight UTC, and the rest is the time of day. At 97445
        // seconds after the epoch, 86400 go to the day and 11045 remain, which is 03:04:05 on 2
        // January 1970.
        const auto day = floor<days>(before);
        const year_month_day date(day);
        const hh_mm_ss time(before - day);
        EXPECT_EQ(now.year, static_cast<int>(date.year()));
        // A chrono month converts only to unsigned, hence the two casts. It counts from 1, so
        // Now() must give January as 1, not 0.
        EXPECT_EQ(now.month, static_cast<int>(static_cast<unsigned>(date.month())));
        EXPECT_EQ(now.day, static_cast<int>(static_cast<unsigned>(date.day())));
        EXPECT_EQ(now.hour, time.hours().count());
        EXPECT_EQ(now.minute, time.minutes().count());
        EXPECT_EQ(now.second, time.seconds().count());
        checked = true;
    }
    EXPECT_TRUE(checked);
    if (saved) {
        ::setenv("TZ", saved->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

} // namespace
} // namespace platform
