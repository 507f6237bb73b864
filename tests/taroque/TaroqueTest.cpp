#include "tools/taroque/Taroque.h"

#include "platform/Acl.h"
#include "platform/SystemInfo.h"
#include "tests/update/TempFolder.h"

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

namespace taroque {
namespace {

namespace fs = std::filesystem;
using platform::BuiltinGroup;
using updatetest::TempFolder;

class RecordingMessages final : public IMessageSink {
public:
    // Makes a string of the view, since the text behind it need not live longer than the call.
    void Show(std::string_view text) override { shown.emplace_back(text); }
    std::vector<std::string> shown;
};

// Built-in groups with fixed ids; one call of the folder rights operation (four questions) can be made
// to find no counterpart for Users.
class FakeGroups final : public platform::GroupProvider {
public:
    std::optional<bool> IsMember(BuiltinGroup) override { return false; }
    std::optional<std::uint32_t> GroupId(BuiltinGroup group) override {
        // Integer division turns the running question number into a call number: questions 0 to 3
        // are call 0, 4 to 7 are call 1. If the operation asked for more or fewer groups per
        // entry, `failingCall` would hit a different entry.
        const int call = questions++ / 4;
        if (group == BuiltinGroup::Users && call == failingCall) {
            return std::nullopt;
        }
        // `at` throws for a group without an id in the map, so an unexpected question does not
        // pass as id 0.
        return ids.at(group);
    }
    int questions = 0;
    // Call numbers start at 0, so -1 matches none and every lookup succeeds.
    int failingCall = -1;
    std::map<BuiltinGroup, std::uint32_t> ids{{BuiltinGroup::PowerUsers, 4101},
                                              {BuiltinGroup::Administrators, 4102},
                                              {BuiltinGroup::Users, 4103},
                                              {BuiltinGroup::Guests, 4104}};
};

// getfacl's numeric listing of one entry, without the header.
std::string AccessList(const fs::path& path) {
    // The listing is written beside the listed entry, which for entries below the root is inside
    // the tree itself. It is removed after reading so that a later run of the tool does not walk
    // over it.
    const fs::path out = path.string() + ".acl";
    const std::string command =
        "getfacl -n -p --omit-header '" + path.string() + "' > '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) {
        // This text contains neither a group entry nor the marker user, so the checks that look
        // for one of them fail instead of passing by accident.
        return "getfacl failed";
    }
    std::string text = updatetest::ReadFile(out);
    fs::remove(out);
    return text;
}

// Demands `rwx` for each id, default entries on folders and none on files, and no trace of the
// marker user.
bool HasTheFourGroups(const std::string& acl, const std::vector<std::uint32_t>& gids, bool folder) {
    for (const std::uint32_t gid : gids) {
        const std::string entry = "group:" + std::to_string(gid) + ":rwx";
        // The leading newline ties the match to the start of a line. Without it,
        // `default:group:4101:rwx` would also count as the access entry `group:4101:rwx`.
        if (acl.find("\n" + entry) == std::string::npos ||
            (folder != (acl.find("default:" + entry) != std::string::npos))) {
            return false;
        }
    }
    return acl.find("user:65534") == std::string::npos;
}

class TaroqueTest : public ::testing::Test {
protected:
    // The provider and the fixture share one object, so a test can still set `failingCall` or read
    // `questions` through `groups_` after it is installed.
    TaroqueTest() { platform::SetGroupProvider(groups_); }
    ~TaroqueTest() override { platform::SetGroupProvider(nullptr); }

    // root/{a/{x}, b/{deep/{y}}, c} with a named user's entry on every one of them.
    fs::path MakeTree() {
        fs::path root = folder_.Path() / "tree";
        for (const char* file : {"a/x", "b/deep/y", "c"}) {
            updatetest::WriteFile(root / file, "content");
        }
        const std::string command = "setfacl -R -m u:65534:rwx '" + root.string() + "'";
        // `EXPECT_EQ` and not `ASSERT_EQ`, because the fatal form needs a function returning void.
        EXPECT_EQ(std::system(command.c_str()), 0);
        return root;
    }

    int RunOn(const std::vector<std::string>& args) { return taroque::Run(args, messages_); }

    // Has to agree with the ids in `FakeGroups`, since the lists are compared by number.
    const std::vector<std::uint32_t> gids_{4101, 4102, 4103, 4104};
    const std::vector<std::string> entries_{"a", "a/x", "b", "b/deep", "b/deep/y", "c"};
    std::shared_ptr<FakeGroups> groups_ = std::make_shared<FakeGroups>();
    TempFolder folder_;
    RecordingMessages messages_;
};

TEST_F(TaroqueTest, BadArgumentsAreToldAndChangeNothing) {
    const std::string missing = folder_ / "missing";
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {{{}, kExitParameters, "Parameter count invalid!"},
                 {{folder_ / "a", folder_ / "b"}, kExitParameters, "Parameter count invalid!"},
                 {{""}, kExitFailed, "Set file right failed!\nPath is not exist!"},
                 {{missing}, kExitFailed, "Set file right failed!\nPath is not exist!"}};
    for (const auto& c : cases) {
        messages_.shown.clear();
        EXPECT_EQ(RunOn(c.args), c.exitCode) << c.message;
        EXPECT_EQ(messages_.shown, std::vector<std::string>{c.message});
    }
    // None of the bad calls got as far as looking up a group.
    EXPECT_EQ(groups_->questions, 0);
}

TEST_F(TaroqueTest, EveryEntryOfTheTreeGetsTheGroupsWithAnyPathSpelling) {
    for (const std::string suffix : {"", "/", "\\"}) {
        // A fresh tree for each spelling: one left from the round before would already carry the
        // groups and hide a run that did nothing. The checks use the plain path, without the
        // suffix.
        const fs::path root = MakeTree();
        EXPECT_EQ(RunOn({root.string() + suffix}), kExitOk) << suffix;
        EXPECT_TRUE(messages_.shown.empty()) << suffix;
        EXPECT_TRUE(HasTheFourGroups(AccessList(root), gids_, true)) << suffix << AccessList(root);
        for (const std::string& entry : entries_) {
            const fs::path path = root / entry;
            EXPECT_TRUE(HasTheFourGroups(AccessList(path), gids_, fs::is_directory(path)))
                << suffix << " " << entry << "\n"
                << AccessList(path);
        }
        fs::remove_all(root);
    }
}

TEST_F(TaroqueTest, AnEntryThatCannotBeChangedDoesNotStopTheWalk) {
    const fs::path root = MakeTree();
    groups_->failingCall = 1; // the second call: the folder "a", right after the tree's own
    EXPECT_EQ(RunOn({root.string()}), kExitOk);
    EXPECT_TRUE(messages_.shown.empty());
    // The marker survives on "a", yet "a/x" is checked for the groups below: a folder that could
    // not be changed is still entered.
    EXPECT_NE(AccessList(root / "a").find("user:65534:rwx"), std::string::npos);
    for (const std::string entry : {"a/x", "b", "b/deep/y", "c"}) {
        EXPECT_TRUE(HasTheFourGroups(AccessList(root / entry), gids_, fs::is_directory(root / entry)))
            << entry;
    }
}

TEST_F(TaroqueTest, TheFoldersOwnFailureIsShownWithItsCodeAndNothingBelowChanges) {
    const fs::path root = MakeTree();
    // Call 0 is the path given to the tool, whose failure ends the run, unlike that of an entry
    // below it.
    groups_->failingCall = 0;
    EXPECT_EQ(RunOn({root.string()}), kExitFailed);
    EXPECT_EQ(messages_.shown, std::vector<std::string>{
                                   "Set file right failed!\nMy_SetFolderSecurity() Failed! ErrorCode = 22"});
    EXPECT_NE(AccessList(root / "c").find("user:65534:rwx"), std::string::npos);
}

TEST_F(TaroqueTest, AFileGetsTheListAndASecondRunChangesNothing) {
    const fs::path root = MakeTree();
    // Given a file, the tool changes that file alone; the marker on its neighbour "a" shows it did
    // not reach out to the parent.
    EXPECT_EQ(RunOn({(root / "c").string()}), kExitOk);
    EXPECT_TRUE(HasTheFourGroups(AccessList(root / "c"), gids_, false)) << AccessList(root / "c");
    EXPECT_NE(AccessList(root / "a").find("user:65534:rwx"), std::string::npos);

    // Brings the whole tree to its final state, including "c" for the second time, so the listings
    // kept here can be compared as text with those after another run.
    EXPECT_EQ(RunOn({root.string()}), kExitOk);
    std::vector<std::string> first;
    for (const std::string& entry : entries_) {
        first.push_back(AccessList(root / entry));
    }
    EXPECT_EQ(RunOn({root.string()}), kExitOk);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        EXPECT_EQ(AccessList(root / entries_[i]), first[i]) << entries_[i];
    }
    EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(TaroqueTest, SymbolicLinksAreNeitherChangedNorFollowed) {
    const fs::path root = MakeTree();
    // Lies next to the tree, not in it, so the links made below are the one way the walk could get
    // there.
    const fs::path outside = folder_.Path() / "outside";
    updatetest::WriteFile(outside / "z", "not in the tree");
    const std::string command = "setfacl -R -m u:65534:rwx '" + outside.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::create_directory_symlink(outside, root / "link");
    fs::create_symlink(outside / "z", root / "filelink");

    EXPECT_EQ(RunOn({root.string()}), kExitOk);
    EXPECT_NE(AccessList(outside).find("user:65534:rwx"), std::string::npos);
    // Guards both routes to this file: through the folder link and through the link to the file
    // itself.
    EXPECT_NE(AccessList(outside / "z").find("user:65534:rwx"), std::string::npos);
    // Shows the walk did take place, as the marker checks alone would also hold for a run that did
    // nothing.
    EXPECT_TRUE(HasTheFourGroups(AccessList(root / "c"), gids_, false));
}

// The owner of a folder in the tree swaps it for a link while the walk runs (a stand-in for a root-only
// folder such as /etc outside the tree), at each point of the walk: the link is never followed.
TEST_F(TaroqueTest, AFolderSwappedForALinkDuringTheWalkIsNotFollowed) {
    struct Case {
        const char* what;
        const char* swapped; // the entry swapped, below the tree
        bool beforeOpen;     // swapped before the walk opens it (else right after)
    };
    for (const Case c :
         {Case{"a folder, before it is opened", "b", true}, Case{"a folder, once it is open", "b", false},
          Case{"a folder deeper down, before it is opened", "b/deep", true}}) {
        SCOPED_TRACE(c.what);
        const fs::path root = MakeTree();
        const fs::path outside = folder_.Path() / "outside";
        updatetest::WriteFile(outside / "shadow", "root only");
        ASSERT_EQ(std::system(("setfacl -R -m u:65534:rwx '" + outside.string() + "'").c_str()), 0);
        const std::string outsideBefore = AccessList(outside) + AccessList(outside / "shadow");
        const fs::path swapped = root / c.swapped;
        const fs::path moved = swapped.string() + ".moved";
        platform::AccessWalkHooks hooks;
        auto swap = [&](const std::string& path) {
            if (fs::path(path) == swapped) {
                fs::rename(swapped, moved);
                fs::create_directory_symlink(outside, swapped);
            }
        };
        (c.beforeOpen ? hooks.beforeOpen : hooks.afterOpen) = swap;

        EXPECT_EQ(taroque::Run(std::vector<std::string>{root.string()}, messages_, &hooks), kExitOk);
        ASSERT_TRUE(fs::is_symlink(swapped));
        EXPECT_EQ(AccessList(outside) + AccessList(outside / "shadow"), outsideBefore);
        EXPECT_TRUE(HasTheFourGroups(AccessList(root / "c"), gids_, false));
        if (!c.beforeOpen) {
            // Opened before the swap: the walk stays on the folder it opened, wherever it now is.
            EXPECT_TRUE(HasTheFourGroups(AccessList(moved / "deep/y"), gids_, false))
                << AccessList(moved / "deep/y");
        }
        fs::remove_all(root);
        fs::remove_all(outside);
    }
    EXPECT_TRUE(messages_.shown.empty());
}

// The folder named on the command line must not be a link either: its target is left alone.
TEST_F(TaroqueTest, AFolderNamedThroughALinkIsRefused) {
    const fs::path root = MakeTree();
    const fs::path link = folder_.Path() / "link";
    fs::create_directory_symlink(root, link);
    const std::string before = AccessList(root);
    for (const std::string suffix : {"", "/"}) {
        messages_.shown.clear();
        EXPECT_EQ(RunOn({link.string() + suffix}), kExitFailed) << suffix;
        EXPECT_EQ(messages_.shown,
                  std::vector<std::string>{
                      "Set file right failed!\nMy_SetFolderSecurity() Failed! ErrorCode = 40"});
    }
    EXPECT_EQ(AccessList(root), before);
}

// The program itself, with the system's own groups.
TEST(TaroqueProgramTest, ItOpensAFolderAndTellsBadArgumentsOnStandardError) {
    std::vector<std::uint32_t> gids;
    for (const BuiltinGroup group : {BuiltinGroup::PowerUsers, BuiltinGroup::Administrators,
                                     BuiltinGroup::Users, BuiltinGroup::Guests}) {
        const std::optional<std::uint32_t> gid = platform::Groups().GroupId(group);
        if (!gid) {
            GTEST_SKIP() << "a built-in group has no counterpart on this system";
        }
        gids.push_back(*gid);
    }
    const TempFolder folder;
    updatetest::WriteFile(folder.Path() / "sub/file", "content");
    const std::string program = std::string(VESTIBAR_TEST_BIN_DIR) + "/taroque";
    const std::string err = folder / "stderr.txt";

    EXPECT_EQ(std::system(("'" + program + "' '" + (folder / "sub") + "' 2> '" + err + "'").c_str()), 0);
    EXPECT_EQ(updatetest::ReadFile(err), "");
    EXPECT_TRUE(HasTheFourGroups(AccessList(folder.Path() / "sub"), gids, true));
    EXPECT_TRUE(HasTheFourGroups(AccessList(folder.Path() / "sub/file"), gids, false));

    for (const std::string arguments : {"one two", ""}) {
        const int status = std::system(("'" + program + "' " + arguments + " 2> '" + err + "'").c_str());
        EXPECT_NE(status, 0) << arguments;
        EXPECT_EQ(updatetest::ReadFile(err), "Parameter count invalid!\nusage: taroque FOLDER\n")
            << arguments;
    }
    // Asked for, the help is no wrong count: it goes to standard output and the folder ./--help is left
    // alone.
    const std::string out = folder / "stdout.txt";
    EXPECT_EQ(std::system(("'" + program + "' --help > '" + out + "' 2> '" + err + "'").c_str()), 0);
    EXPECT_THAT(updatetest::ReadFile(out), testing::HasSubstr("Usage: taroque [OPTIONS] FOLDER\n"));
    EXPECT_EQ(updatetest::ReadFile(err), "");
}

} // namespace
} // namespace taroque
