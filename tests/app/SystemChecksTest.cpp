/*
 * Runs the system checks against a real file system and fake system providers: naming the
 * operating system, group membership, writing to the program folder, making directories and
 * setting folder access lists. A test that needs a provider installs its fake before calling the
 * function under test, and the shared fixture clears both providers afterwards. File tests work in
 * a scratch folder and use /proc as a place where nothing can be created. The access list tests
 * run setfacl and getfacl, so they need both tools and a file system that supports such lists.
 */
#include "app/SystemChecks.h"

#include "app/Settings.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"
#include "tests/platform/ScratchFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace app {
namespace {

namespace fs = std::filesystem;
using platform::BuiltinGroup;
using platform::OsVersion;
using platform::testing::ScratchFolder;

// Serves two fixed records. Either may be empty, which stands for a failed read, so a table row
// can drive the choice between the extended and the basic one.
class FakeVersions final : public platform::OsVersionProvider {
public:
    FakeVersions(std::optional<OsVersion> extended, std::optional<OsVersion> basic)
        : extended_(extended), basic_(basic) {}
    std::optional<OsVersion> ReadExtended() override { return extended_; }
    std::optional<OsVersion> ReadBasic() override { return basic_; }

private:
    std::optional<OsVersion> extended_;
    std::optional<OsVersion> basic_;
};

// Tests keep their shared pointer after installing this fake, so they can change its public fields
// between calls and read back what was asked.
class FakeGroups final : public platform::GroupProvider {
public:
    std::optional<bool> IsMember(BuiltinGroup group) override {
        // Unreadable is a third answer beside member and non-member, and it wins even when the
        // group is in the set.
        if (unreadable) {
            return std::nullopt;
        }
        return members.count(group) != 0;
    }
    std::optional<std::uint32_t> GroupId(BuiltinGroup group) override {
        // Recorded before the lookup, so a group without an id still appears in the list of
        // questions.
        asked.push_back(group);
        const auto found = ids.find(group);
        if (found == ids.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    bool unreadable = false;
    std::set<BuiltinGroup> members;
    std::map<BuiltinGroup, std::uint32_t> ids;
    std::vector<BuiltinGroup> asked;
};

class SystemChecksTest : public ::testing::Test {
protected:
    // The providers are held outside the fixture. Without this reset a fake from one test would
    // still answer in the next.
    void TearDown() override {
        platform::SetOsVersionProvider(nullptr);
        platform::SetGroupProvider(nullptr);
    }
};

TEST_F(SystemChecksTest, OsNameAndVistaOr7FollowTheVersionRecord) {
    // Version 6.1 would count as Vista or 7 on an NT platform, so this record shows that the
    // platform flag outweighs the numbers.
    const OsVersion notNt{false, 6, 1};
    // Names are compared exactly, trailing blanks included. The two results are independent: 6.1
    // has an empty name but still counts as Vista or 7, while 6.2 has an empty name and does not.
    const struct {
        std::optional<OsVersion> extended;
        std::optional<OsVersion> basic;
        std::string name;
        bool vistaOr7;
    } cases[] = {
        {notNt, std::nullopt, "Unknow OS", false},
        {OsVersion{true, 6, 0}, std::nullopt, "Windows Vista ", true},
        {OsVersion{true, 6, 1}, std::nullopt, "", true},
        {OsVersion{true, 6, 2}, std::nullopt, "", false},
        {OsVersion{true, 5, 0}, std::nullopt, "Microsoft Windows 2000 ", false},
        {OsVersion{true, 5, 1}, std::nullopt, "Microsoft Windows XP ", false},
        {OsVersion{true, 5, 2}, std::nullopt, "Microsoft Windows Server 2003, ", false},
        {OsVersion{true, 5, 3}, std::nullopt, "", false},
        {OsVersion{true, 4, 0}, std::nullopt, "Microsoft Windows NT ", false},
        {OsVersion{true, 3, 51}, std::nullopt, "Microsoft Windows NT ", false},
        {OsVersion{true, 7, 0}, std::nullopt, "", false},
        {OsVersion{true, 10, 0}, std::nullopt, "", false},
        // The basic record is only the fallback.
        {std::nullopt, OsVersion{true, 6, 0}, "Windows Vista ", true},
        {OsVersion{true, 5, 1}, OsVersion{true, 6, 0}, "Microsoft Windows XP ", false},
        {std::nullopt, std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        platform::SetOsVersionProvider(std::make_shared<FakeVersions>(c.extended, c.basic));
        // Picks the record that should count, for the failure label only: extended first, then
        // basic, then a default one. With 5.1 extended and 6.0 basic the label reads "1 5.1".
        const OsVersion shown = c.extended.value_or(c.basic.value_or(OsVersion{}));
        const std::string label = std::to_string(shown.platformNt) + " " + std::to_string(shown.major) + "." +
                                  std::to_string(shown.minor);
        EXPECT_EQ(OsName(), c.name) << label;
        EXPECT_EQ(IsVistaOr7(), c.vistaOr7) << label;
    }
}

TEST_F(SystemChecksTest, BuiltinGroupMembershipComesFromTheGroupProvider) {
    auto groups = std::make_shared<FakeGroups>();
    // With these two groups held, only 544 and 546 may answer true. The other numbers, 0 and 32
    // among them, must give a plain false.
    groups->members = {BuiltinGroup::Administrators, BuiltinGroup::Guests};
    platform::SetGroupProvider(groups);
    const struct {
        std::uint32_t rid;
        bool member;
    } cases[] = {{544, true}, {545, false}, {546, true}, {547, false}, {548, false}, {0, false}, {32, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsInBuiltinGroup(c.rid), c.member) << c.rid;
    }
    // Administrators is still in the set, so the false below comes from the unreadable answer
    // alone: unknown membership counts as no membership.
    groups->unreadable = true;
    EXPECT_FALSE(IsInBuiltinGroup(544));
}

// Tries a real file because mode bits do not bind every user, root for example. The temporary
// stream is closed at the end of its statement, before the removal, and removing a file that was
// never made is no error.
bool CanCreateFileIn(const fs::path& folder) {
    const fs::path probe = folder / "probe";
    const bool created = static_cast<bool>(std::ofstream(probe));
    fs::remove(probe);
    return created;
}

TEST_F(SystemChecksTest, AWritableProgramFolderIsWritableAndKeepsNoTestFile) {
    ScratchFolder folder;
    ScopedModuleFolder module(folder.Path().string());
    EXPECT_TRUE(CanWriteProgramFolder());
    EXPECT_FALSE(fs::exists(folder.Path() / "test.dll"));

    // A test file already there, even a read-only one, is removed by the test.
    std::ofstream(folder.Path() / "test.dll") << "old";
    // On POSIX, deleting a file needs write permission on its folder, not on the file. A check
    // that merely opened the old file for writing would fail here for an ordinary user.
    fs::permissions(folder.Path() / "test.dll", fs::perms::owner_read);
    EXPECT_TRUE(CanWriteProgramFolder());
    EXPECT_FALSE(fs::exists(folder.Path() / "test.dll"));
}

TEST_F(SystemChecksTest, AFolderThatCannotTakeFilesIsNotWritable) {
    // Even root cannot create files here, so this case still holds where the mode-based test below
    // is skipped.
    ScopedModuleFolder module("/proc/");
    EXPECT_FALSE(CanWriteProgramFolder());
    EXPECT_FALSE(fs::exists("/proc/test.dll"));
}

TEST_F(SystemChecksTest, AReadOnlyFolderIsNotWritable) {
    ScratchFolder folder;
    const fs::path readOnly = folder.Path() / "ro";
    fs::create_directory(readOnly);
    // The execute bit stays so that paths inside can still be looked up; only creating entries is
    // refused.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    if (CanCreateFileIn(readOnly)) {
        // GTEST_SKIP returns from the test, so the permissions have to be restored on this way out
        // as well.
        fs::permissions(readOnly, fs::perms::owner_all);
        GTEST_SKIP() << "this user writes into read-only folders";
    }
    {
        ScopedModuleFolder module(readOnly.string());
        EXPECT_FALSE(CanWriteProgramFolder());
    }
    EXPECT_FALSE(fs::exists(readOnly / "test.dll"));
    fs::permissions(readOnly, fs::perms::owner_all);
}

TEST_F(SystemChecksTest, CreateDirectoryPathMakesEveryLevelAndMayRunAgain) {
    ScratchFolder folder;
    const std::string base = folder.Path().string();
    // Both separators, a mix of them, a trailing one and an existing folder. A backslash is a
    // legal name character on POSIX, so checking the nested folder shows that it was treated as a
    // separator.
    const struct {
        std::string path;
        fs::path deepest;
    } cases[] = {
        {base + "\\one\\two", folder.Path() / "one" / "two"},
        {base + "/three/four/", folder.Path() / "three" / "four"},
        {base + "/five\\six/seven", folder.Path() / "five" / "six" / "seven"},
        {base, folder.Path()},
    };
    for (const auto& c : cases) {
        const std::u16string path = platform::Utf8ToWide(c.path);
        EXPECT_TRUE(CreateDirectoryPath(path)) << c.path;
        EXPECT_TRUE(fs::is_directory(c.deepest)) << c.path;
        // Every level exists by now, and that must count as success.
        EXPECT_TRUE(CreateDirectoryPath(path)) << c.path << " again";
    }
}

TEST_F(SystemChecksTest, CreateDirectoryPathStopsAtALevelItCannotMake) {
    ScratchFolder folder;
    std::ofstream(folder.Path() / "file") << "x";
    const std::string base = folder.Path().string();
    // An empty path, a file as the last level, a file as a parent, and a parent that takes no new
    // folders.
    const std::string cases[] = {"", base + "/file", base + "/file/sub", "/proc/new/level"};
    for (const auto& path : cases) {
        EXPECT_FALSE(CreateDirectoryPath(platform::Utf8ToWide(path))) << path;
    }
    EXPECT_TRUE(fs::is_regular_file(folder.Path() / "file"));
    EXPECT_FALSE(fs::exists("/proc/new"));
}

// The folder's access list as getfacl shows it, numeric, one entry a line.
std::string AccessList(const fs::path& folder) {
    // Written beside the folder, not into it, so that looking does not change what is examined.
    // The single quotes keep a path with blanks together.
    const fs::path out = folder.parent_path() / "acl.txt";
    const std::string command =
        "getfacl -n -p --omit-header '" + folder.string() + "' > '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) {
        // This text contains none of the entries searched for, so checks that expect an entry fail
        // and print or reveal it.
        return "getfacl failed";
    }
    std::ifstream in(out);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test a folder with a named user entry already on it, so that a replaced list can be
// told from an untouched one.
class FolderSecurityTest : public SystemChecksTest {
protected:
    void SetUp() override {
        fs::create_directory(target_);
        const std::string command = "setfacl -m u:65534:rwx '" + target_.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // Proves the entry really took hold; otherwise its later absence would mean nothing.
        ASSERT_NE(AccessList(target_).find("user:65534:rwx"), std::string::npos);
        groups_->ids = {{BuiltinGroup::PowerUsers, 4101},
                        {BuiltinGroup::Administrators, 4102},
                        {BuiltinGroup::Users, 4103},
                        {BuiltinGroup::Guests, 4104}};
        platform::SetGroupProvider(groups_);
    }

    ScratchFolder folder_;
    // Built from folder_, so it must stay declared after it: members are initialised in
    // declaration order.
    fs::path target_ = folder_.Path() / "program";
    std::shared_ptr<FakeGroups> groups_ = std::make_shared<FakeGroups>();
};

TEST_F(FolderSecurityTest, TheFourGroupsReplaceTheEarlierEntries) {
    ASSERT_TRUE(My_SetFolderSecurity(platform::Utf8ToWide(target_.string())));
    const std::string acl = AccessList(target_);
    // Searched without the rights, so an entry left with reduced rights, or as a default entry, is
    // caught too.
    EXPECT_EQ(acl.find("user:65534"), std::string::npos) << acl;
    for (const char* gid : {"4101", "4102", "4103", "4104"}) {
        // The leading line break matters: "default:group:4101:rwx" also contains "group:4101:rwx"
        // and would otherwise satisfy this check.
        EXPECT_NE(acl.find(std::string("\ngroup:") + gid + ":rwx"), std::string::npos) << gid << "\n" << acl;
        // Default entries are what new items in the folder inherit.
        EXPECT_NE(acl.find(std::string("default:group:") + gid + ":rwx"), std::string::npos) << gid << "\n"
                                                                                             << acl;
    }
    EXPECT_EQ(groups_->asked,
              (std::vector<BuiltinGroup>{BuiltinGroup::PowerUsers, BuiltinGroup::Administrators,
                                         BuiltinGroup::Users, BuiltinGroup::Guests}));
}

TEST_F(FolderSecurityTest, AGroupWithoutCounterpartLeavesTheFolderAlone) {
    // Users is third in the order of lookup. Two ids are found before the failure, so the
    // unchanged list shows that nothing is applied until all are known, and Guests is not asked
    // for.
    groups_->ids.erase(BuiltinGroup::Users);
    EXPECT_FALSE(My_SetFolderSecurity(platform::Utf8ToWide(target_.string())));
    EXPECT_NE(AccessList(target_).find("user:65534:rwx"), std::string::npos);
    EXPECT_EQ(groups_->asked, (std::vector<BuiltinGroup>{BuiltinGroup::PowerUsers,
                                                         BuiltinGroup::Administrators, BuiltinGroup::Users}));
}

TEST_F(FolderSecurityTest, AMissingFolderFails) {
    EXPECT_FALSE(My_SetFolderSecurity(platform::Utf8ToWide((folder_.Path() / "missing").string())));
}

} // namespace
} // namespace app
