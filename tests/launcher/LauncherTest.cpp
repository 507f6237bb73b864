// The `vestibar` command as a player runs it (as `nobody` when the tests run as root): the copy of a
// program image made whole on the first run, brought up to date after an upgrade without losing what the
// player and the live update changed, and refused in words when the image or the disk cannot give it.

#include "platform/ProfileIni.h"
#include "platform/Text.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the built command in a child shell against a throwaway tree of image, settings and home,
// and judges it by exit code, captured output and the files it leaves. WriteImage lays down an
// image with its list, Vestibar launches through Command and Shell, and Contents and Ini read the
// result back. The copy lives on between launches of one test, so an upgrade is a second
// WriteImage followed by a second Vestibar. What a test does to the copy between the two plays the
// part of the player or the live update.
const std::string kVestibar = std::string(VESTIBAR_TEST_BIN_DIR) + "/vestibar";
const std::string kAdmin = std::string(VESTIBAR_TEST_BIN_DIR) + "/vestibar-admin";

// A file that cannot be opened reads as empty text, so a missing file and an empty one look the
// same here; tests that care ask fs::exists.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a launch that follows.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Makes one shell word of any text: a quote inside closes the quoting, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

bool IsRoot() {
    // The first number after "Uid:" is the real user id; the tabs on both sides make the match
    // exact, so 1000 does not pass for 0.
    return ReadFile("/proc/self/status").find("\nUid:\t0\t") != std::string::npos;
}

int Shell(const std::string& command) {
    // The shell's own exit code: std::system hands back the wait status, the code in its second byte.
    const int status = std::system(("sh -c " + Quote(command) + "; exit $?").c_str());
    // Status 0x0700 gives 7. Low bits that are set mean the shell died of a signal; a std::system
    // that failed returns -1, whose low bits are set too, so both give -1.
    return (status & 0x7f) == 0 ? (status >> 8) & 0xff : -1;
}

// A missing key comes back as "(missing)", which keeps it apart from a key with an empty value and
// shows in the message of a failed check.
std::string Ini(const fs::path& file, const char16_t* section, const char16_t* key) {
    return platform::WideToUtf8(
        platform::FindPrivateProfileString(section, key, platform::Utf8ToWide(file.string()))
            .value_or(u"(missing)"));
}

// Every file below a folder with its bytes: what a copy or an image holds.
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    // The directory iterator would throw on a missing folder; a copy that was never made counts as
    // empty.
    if (!fs::exists(folder)) {
        return contents;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Folders and access modes are not recorded, so two equal maps say nothing about an empty
        // folder or a lost execute bit; tests check modes apart.
        if (entry.is_regular_file()) {
            // Paths are relative to the folder, so that an image and its copy in another place can
            // be compared as maps.
            contents[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
        }
    }
    return contents;
}

struct Outcome {
    // -1 is no exit code a program can return, so a run that never finished cannot pass for one
    // that did.
    int exit = -1;
    std::string out;
    std::string err;
};

// Gives each test a tree of its own. The image and settings belong to the user running the tests;
// the home belongs to the player, who must be able to create the copy in it but has no need to
// write anywhere else.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random part keeps test processes running at the same time out of each other's trees.
        root_ = fs::temp_directory_path() / ("launcher-test-" + std::to_string(std::random_device{}()));
        image_ = root_ / "opt" / "vestibar";
        settings_ = root_ / "etc" / "vestibar";
        home_ = root_ / "home";
        data_ = home_ / ".local" / "share";
        copy_ = data_ / "vestibar";
        fs::create_directories(root_);
        // Set outright, whatever the umask: nobody has to pass through this folder to reach the
        // image, the home and the program.
        fs::permissions(root_, fs::perms(0755));
        fs::create_directories(home_);
        if (IsRoot()) {
            // Root has just created the home, and nobody could not make the data folder in it
            // otherwise.
            Shell("chown nobody:nogroup " + Quote(home_.string()));
            // The player runs a copy of the program: the build folder may lie where nobody cannot reach
            // it, as a clone in root's own home does.
            program_ = root_ / "vestibar";
            fs::copy_file(kVestibar, program_);
            fs::permissions(program_, fs::perms(0755));
        }
    }
    void TearDown() override {
        // Unmounting comes first, because a folder that still carries a mount cannot be removed.
        for (const fs::path& mount : mounts_) {
            Shell("umount " + Quote(mount.string()));
        }
        // A test that stopped early may leave folders without write permission, and an ordinary
        // user could not empty those. The capital X gives the execute bit to folders and to files
        // that already have one.
        Shell("chmod -R u+rwX " + Quote(root_.string()) + " 2>/dev/null");
        std::error_code ignored;
        // With the error code the call does not throw, so a failed cleanup does not turn into a
        // failed test.
        fs::remove_all(root_, ignored);
    }

    // A program image in the package's layout: the files with their list in `image_`, the settings apart.
    void WriteImage(const std::map<std::string, std::string>& files, const std::string& systemIni,
                    const std::string& agentIni = "[keys]\nheader=1\n") {
        // Starting from nothing matters for upgrades: a file that the new set lacks must really be
        // gone from the image. The settings folder is not emptied, its two files are just written
        // over.
        fs::remove_all(image_);
        for (const auto& [path, bytes] : files) {
            WriteFile(image_ / path, bytes);
        }
        // WriteFile creates files without the execute bit, and fs::permissions would throw if the
        // set had no such file.
        if (files.count("start") != 0) {
            fs::permissions(image_ / "start", fs::perms(0755));
        }
        WriteFile(settings_ / "system.ini", systemIni);
        WriteFile(settings_ / "agent.ini", agentIni);
        // The list is made last, when the files it describes are in place. A failed ASSERT leaves
        // this helper but not the test that called it.
        ASSERT_EQ(Shell(Quote(VESTIBAR_CMAKE) + " -DIMAGE=" + Quote(image_.string()) + " -P " +
                        Quote(VESTIBAR_IMAGE_LIST_SCRIPT)),
                  0);
    }

    // `vestibar` with the arguments, as the player: `nobody` when the tests run as root.
    std::string Command(const std::string& args, const std::string& tag,
                        const std::string& settings = std::string()) const {
        // Clearing the groups matters as well: without it the process would keep root's
        // supplementary groups and could reach files that a player cannot.
        const std::string player = IsRoot() ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
        // env -i drops the tester's own environment, so the launcher sees just the paths named
        // here. The redirections are opened by the test's shell before the user changes, which is
        // why the output can go to root_, where nobody may not write. The tag keeps the output of
        // launches running side by side apart.
        return player + "env -i PATH=/usr/bin:/bin HOME=" + Quote(home_.string()) +
               " XDG_DATA_HOME=" + Quote(data_.string()) + " VESTIBAR_IMAGE=" + Quote(image_.string()) +
               " VESTIBAR_SETTINGS=" + Quote(settings.empty() ? settings_.string() : settings) +
               " START_RECORD=" + Quote((home_ / "start-record").string()) + " " + Quote(program_.string()) +
               " " + args + " >" + Quote((root_ / (tag + ".out")).string()) + " 2>" +
               Quote((root_ / (tag + ".err")).string());
    }
    // By default the copy is prepared and the client is not started, so an exit code of 0 is the
    // launcher's own. Each run overwrites run.out and run.err, hence the texts are kept in the
    // Outcome.
    Outcome Vestibar(const std::string& args = "--prepare", const std::string& settings = std::string()) {
        Outcome run;
        run.exit = Shell(Command(args, "run", settings));
        run.out = ReadFile(root_ / "run.out");
        run.err = ReadFile(root_ / "run.err");
        return run;
    }

    // Changes a file of the copy as the player (the owner of the copy) would.
    void PlayerWrites(const fs::path& file, const std::string& bytes) {
        WriteFile(file, bytes);
        // A file newly created by root would belong to root. Just the file is handed over, so its
        // folder should already exist in the copy; one created here would stay root's.
        if (IsRoot()) {
            Shell("chown nobody:nogroup " + Quote(file.string()));
        }
    }
    void PlayerSets(const fs::path& file, const char16_t* section, const char16_t* key,
                    const char16_t* value) {
        // A failed write is recorded but ends just this helper; the calling test goes on.
        ASSERT_TRUE(platform::WritePrivateProfileString(section, key, std::u16string_view(value),
                                                        platform::Utf8ToWide(file.string())));
    }

    // Names of unfinished copies. The launcher builds a copy under such a name beside the final
    // one, so any name left after a run is half a copy that was not cleaned up.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        if (fs::exists(data_)) {
            for (const auto& entry : fs::directory_iterator(data_)) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with(".vestibar.new-")) {
                    names.push_back(name);
                }
            }
        }
        return names;
    }

    fs::path root_;
    fs::path image_;
    fs::path settings_;
    fs::path home_;
    // Handed to the launcher as XDG_DATA_HOME; copy_ is the folder expected to appear in it.
    fs::path data_;
    fs::path copy_;
    // The built program itself, unless SetUp puts a copy in its place for runs as nobody.
    fs::path program_ = kVestibar;
    // File systems a test has mounted, for TearDown to unmount.
    std::vector<fs::path> mounts_;
};

const std::string kSystemIniV1 = "[version]\nini=1\n[defaultlang]\nlang=1\n[language]\n1=en-us\n2=chs\n"
                                 "[agreement]\naccept=-1\n[url]\nurl=http://old.invalid/\n"
                                 "[hall]\nres\\a.txt=1\nres\\updated.txt=1\n"
                                 "[game]\ncode=101\n[101]\ntable_ver=1\nname=one\n";
// Against V1 this changes the version, the url, the number of a.txt and the name in [101], and
// adds c.txt and [extra]. The language, the agreement, updated.txt and table_ver are the same in
// both, so a different value in the copy can come just from the player or the update.
const std::string kSystemIniV2 = "[version]\nini=2\n[defaultlang]\nlang=1\n[language]\n1=en-us\n2=chs\n"
                                 "[agreement]\naccept=-1\n[url]\nurl=http://new.invalid/\n"
                                 "[hall]\nres\\a.txt=2\nres\\updated.txt=1\nres\\c.txt=1\n"
                                 "[game]\ncode=101\n[101]\ntable_ver=1\nname=uno\n[extra]\nx=1\n";
// Stands in for the client: it records its working folder and argument count, then exits with 7, a
// code that the launcher's own results 0, 1 and 2 cannot be mistaken for.
const std::string kStart = "#!/bin/sh\necho \"$(pwd) $#\" >\"$START_RECORD\"\nexit 7\n";

std::map<std::string, std::string> FirstImage() {
    return {
        {"start", kStart},
        {"res/a.txt", "a1"},
        {"res/gone.txt", "g1"},
        {"res/updated.txt", "u1"},
        {"lclobby/system.ini", "[version]\nini=1\n[hall]\nlobby=1\n[lobbyexe]\nexe=lclobby\n[1]\nname=L1\n"}};
}

// Set against FirstImage, each path is one case of an upgrade: a.txt changed, gone.txt dropped,
// c.txt new, and updated.txt changed here while a test may have changed it in the copy too.
std::map<std::string, std::string> SecondImage() {
    return {
        {"start", kStart},
        {"res/a.txt", "a2"},
        {"res/c.txt", "c1"},
        {"res/updated.txt", "u-package-2"},
        {"lclobby/system.ini", "[version]\nini=1\n[hall]\nlobby=1\n[lobbyexe]\nexe=lclobby\n[1]\nname=L2\n"}};
}

TEST_F(LauncherTest, TheFirstRunMakesAWholeCopyOfTheImageThatTheClientsChecksAccept) {
    // The demo installation as the package's image, its settings in the same folder.
    fs::create_directories(image_);
    fs::copy(VESTIBAR_DEMO_INSTALL_DIR, image_, fs::copy_options::recursive);
    // Removed before the list is made, so that it is no part of the image compared below.
    fs::remove_all(image_ / "kqDebugTraceLog");
    ASSERT_EQ(Shell(Quote(VESTIBAR_CMAKE) + " -DIMAGE=" + Quote(image_.string()) + " -P " +
                    Quote(VESTIBAR_IMAGE_LIST_SCRIPT)),
              0);
    // Taken after the list is written, so that the last comparison shows whether the launcher
    // touched its source.
    const auto image = Contents(image_);

    const Outcome run = Vestibar("--prepare", image_.string());
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, copy_.string() + "\n");
    auto copied = Contents(copy_);
    // The launcher's own record in the copy has no counterpart in the image, just as the image's
    // list is not copied; both are taken out before the comparison. erase returns the next entry,
    // which keeps the loop's iterator valid.
    for (auto it = copied.begin(); it != copied.end();) {
        it = it->first.starts_with(".vestibar-image/") ? copied.erase(it) : std::next(it);
    }
    auto expected = image;
    expected.erase("vestibar-image.list");
    EXPECT_EQ(copied, expected);
    // Contents does not see modes, so they are checked here: the copy is open to its owner alone,
    // and the client can still be run.
    EXPECT_EQ(fs::status(copy_).permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_EQ(fs::status(copy_ / "start").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(Contents(image_), image) << "the image was written";

    EXPECT_EQ(Shell(Quote(kAdmin) + " check-install " + Quote(copy_.string()) + " >/dev/null"), 0);
}

TEST_F(LauncherTest, TheClientRunsFromTheCopyInTheCopysFolder) {
    WriteImage(FirstImage(), kSystemIniV1);
    const Outcome run = Vestibar("");
    // The client's own code comes through the launcher unchanged.
    EXPECT_EQ(run.exit, 7) << run.err;
    // The 0 is the argument count: the launcher adds none of its own.
    EXPECT_EQ(ReadFile(home_ / "start-record"), copy_.string() + " 0\n");
}

TEST_F(LauncherTest, AnUpgradeBringsTheImagesNewFilesAndKeepsWhatThePlayerAndTheUpdateChanged) {
    WriteImage(FirstImage(), kSystemIniV1, "[keys]\nheader=1\n");
    ASSERT_EQ(Vestibar().exit, 0);
    // The player chose a language and accepted the agreement; the live update installed a newer file,
    // a file of its own, a new game version and a sub-lobby version.
    const fs::path settings = copy_ / "system.ini";
    PlayerSets(settings, u"defaultlang", u"lang", u"2");
    PlayerSets(settings, u"agreement", u"accept", u"1");
    PlayerSets(settings, u"hall", u"res\\updated.txt", u"2");
    PlayerSets(settings, u"hall", u"res\\fromupdate.txt", u"1");
    PlayerSets(settings, u"101", u"table_ver", u"2");
    PlayerSets(copy_ / "lclobby" / "system.ini", u"hall", u"lobby", u"2");
    PlayerWrites(copy_ / "res" / "updated.txt", "u2-from-the-update");
    PlayerWrites(copy_ / "res" / "fromupdate.txt", "from the update");

    WriteImage(SecondImage(), kSystemIniV2, "[keys]\nheader=2\n");
    const Outcome run = Vestibar();
    ASSERT_EQ(run.exit, 0) << run.err;
    // This file changed on both sides, to u2-from-the-update in the copy and u-package-2 in the
    // image. The copy's version wins, and the player is told.
    EXPECT_NE(run.err.find("kept your res/updated.txt"), std::string::npos) << run.err;

    EXPECT_EQ(ReadFile(copy_ / "res" / "a.txt"), "a2");
    EXPECT_EQ(ReadFile(copy_ / "res" / "c.txt"), "c1");
    // The new image dropped it and nobody had changed it in the copy, so it goes; fromupdate.txt
    // is in neither image and stays.
    EXPECT_FALSE(fs::exists(copy_ / "res" / "gone.txt"));
    EXPECT_EQ(ReadFile(copy_ / "res" / "updated.txt"), "u2-from-the-update");
    EXPECT_EQ(ReadFile(copy_ / "res" / "fromupdate.txt"), "from the update");
    // The player never touched this file, so the image's new one replaces it.
    EXPECT_EQ(ReadFile(copy_ / "agent.ini"), "[keys]\nheader=2\n");
    // The image's new settings, with the player's and the update's values where they had changed them.
    const struct {
        const char16_t* section;
        const char16_t* key;
        const char* value;
    } expected[] = {
        {u"url", u"url", "http://new.invalid/"},
        {u"version", u"ini", "2"},
        {u"extra", u"x", "1"},
        {u"defaultlang", u"lang", "2"},
        {u"agreement", u"accept", "1"},
        {u"hall", u"res\\a.txt", "2"},
        {u"hall", u"res\\c.txt", "1"},
        {u"hall", u"res\\updated.txt", "2"},
        {u"hall", u"res\\fromupdate.txt", "1"},
        {u"101", u"table_ver", "2"},
        {u"101", u"name", "uno"},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(Ini(settings, e.section, e.key), e.value)
            << platform::WideToUtf8(e.section) << " " << platform::WideToUtf8(e.key);
    }
    // The sub-lobby's settings are merged by the same rule: lobby was raised to 2 in the copy and
    // stays, name was untouched and moves from L1 to L2.
    EXPECT_EQ(Ini(copy_ / "lclobby" / "system.ini", u"hall", u"lobby"), "2");
    EXPECT_EQ(Ini(copy_ / "lclobby" / "system.ini", u"1", u"name"), "L2");

    // Without a new image the copy is left as it is.
    PlayerWrites(copy_ / "res" / "a.txt", "a-by-the-player");
    ASSERT_EQ(Vestibar().exit, 0);
    EXPECT_EQ(ReadFile(copy_ / "res" / "a.txt"), "a-by-the-player");
    EXPECT_EQ(Ini(settings, u"defaultlang", u"lang"), "2");
}

TEST_F(LauncherTest, HalfACopyLeftByARunThatWasCutShortIsRemovedAndACopyWithoutItsRecordIsKept) {
    WriteImage(FirstImage(), kSystemIniV1);
    // The name starts with the prefix that Leftovers looks for, as if an earlier launch had died
    // before finishing.
    fs::create_directories(data_ / ".vestibar.new-cut");
    WriteFile(data_ / ".vestibar.new-cut" / "start", "half");
    // The folders above were created by root; the player must own them to clear the half copy away
    // and put a whole one there.
    if (IsRoot()) {
        Shell("chown -R nobody:nogroup " + Quote(home_.string()));
    }
    ASSERT_EQ(Vestibar().exit, 0);
    EXPECT_TRUE(Leftovers().empty());
    // The text "half" must not have found its way into the finished copy.
    EXPECT_EQ(ReadFile(copy_ / "start"), kStart);

    // A copy whose record is gone (made by hand, or by an older launcher): what it holds is the player's.
    fs::remove_all(copy_ / ".vestibar-image");
    fs::remove(copy_ / "res" / "gone.txt");
    PlayerWrites(copy_ / "res" / "a.txt", "a-by-the-player");
    PlayerSets(copy_ / "system.ini", u"defaultlang", u"lang", u"2");
    WriteImage(SecondImage(), kSystemIniV2);
    const Outcome run = Vestibar();
    ASSERT_EQ(run.exit, 0) << run.err;
    // It differs from the image's a2, and without a record nothing tells whether the player or an
    // old image wrote it, so it is kept. c.txt is not in the copy at all and can be added without
    // loss.
    EXPECT_EQ(ReadFile(copy_ / "res" / "a.txt"), "a-by-the-player");
    EXPECT_EQ(ReadFile(copy_ / "res" / "c.txt"), "c1");
    EXPECT_EQ(Ini(copy_ / "system.ini", u"defaultlang", u"lang"), "2");
    EXPECT_EQ(Ini(copy_ / "system.ini", u"url", u"url"), "http://new.invalid/");
    // From now on the record tells the image's files from the player's again.
    WriteImage(FirstImage(), kSystemIniV1);
    // Going back to the first image is a change of image like any other, although its version
    // number is lower: gone.txt, which the second image lacks, arrives again.
    ASSERT_EQ(Vestibar().exit, 0);
    EXPECT_EQ(ReadFile(copy_ / "res" / "gone.txt"), "g1");
    EXPECT_EQ(ReadFile(copy_ / "res" / "updated.txt"), "u1");
}

TEST_F(LauncherTest, TwoLaunchesAtOnceMakeOneWholeCopy) {
    // 24 MiB make the copying last long enough for the launches to overlap. The fixed seed gives
    // the same bytes on each run, and their irregular pattern lets a lost or misplaced block show.
    std::string big(24u << 20, '\0');
    std::mt19937 random(7);
    for (char& c : big) {
        c = static_cast<char>(random());
    }
    auto files = FirstImage();
    files["res/big.bin"] = big;
    WriteImage(files, kSystemIniV1);
    std::string together;
    for (int i = 0; i < 4; ++i) {
        // Each launch runs in a background subshell and writes its exit code to a file of its own,
        // because a plain wait returns 0 whatever the launches returned.
        together += "(" + Command("--prepare", "launch" + std::to_string(i)) + "; echo $? >" +
                    Quote((root_ / ("launch" + std::to_string(i) + ".rc")).string()) + ") & ";
    }
    ASSERT_EQ(Shell(together + "wait"), 0);
    for (int i = 0; i < 4; ++i) {
        const std::string name = "launch" + std::to_string(i);
        EXPECT_EQ(ReadFile(root_ / (name + ".rc")), "0\n") << ReadFile(root_ / (name + ".err"));
    }
    EXPECT_EQ(ReadFile(copy_ / "res" / "big.bin"), big);
    EXPECT_EQ(ReadFile(copy_ / "res" / "a.txt"), "a1");
    EXPECT_TRUE(Leftovers().empty());
}

// An image that cannot give a whole copy: refused in words, and neither a first copy nor the player's
// existing one is left half made.
TEST_F(LauncherTest, AnImageThatIsMissingUnreadableOrHalfWrittenIsRefusedAndTheCopyStaysAsItWas) {
    // Each case damages a good image or its settings through spoil and names in said a piece of
    // the message the player must see.
    const struct {
        const char* what;
        void (*spoil)(const fs::path& image, const fs::path& settings);
        const char* said;
    } cases[] = {
        {"no image", [](const fs::path& image, const fs::path&) { fs::remove_all(image); },
         "there is no program image at"},
        {"no file list",
         [](const fs::path& image, const fs::path&) { fs::remove(image / "vestibar-image.list"); },
         "has no file list"},
        {"a file list cut short",
         [](const fs::path& image, const fs::path&) {
             // The last ten bytes include the end line, so the list can no longer prove that it is
             // whole.
             const std::string list = ReadFile(image / "vestibar-image.list");
             WriteFile(image / "vestibar-image.list", list.substr(0, list.size() - 10));
         },
         "damaged or half written"},
        {"a listed file missing",
         [](const fs::path& image, const fs::path&) { fs::remove(image / "res" / "c.txt"); },
         "res/c.txt is missing"},
        {"a listed file half written",
         [](const fs::path& image, const fs::path&) { WriteFile(image / "res" / "c.txt", "c"); },
         "differs from the image's file list"},
        {"an unreadable file list",
         [](const fs::path& image, const fs::path&) {
             // This works in a run as root too, since the launcher itself runs as nobody and is
             // bound by the mode.
             fs::permissions(image / "vestibar-image.list", fs::perms::none);
         },
         "Permission denied"},
        {"no settings file",
         [](const fs::path&, const fs::path& settings) { fs::remove(settings / "system.ini"); },
         "cannot read the installation's settings file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A first run on a spoiled image.
        fs::remove_all(home_ / ".local");
        // WriteImage builds the image anew and rewrites both settings files, so the damage of the
        // case before does not carry over.
        WriteImage(SecondImage(), kSystemIniV2);
        c.spoil(image_, settings_);
        Outcome run = Vestibar();
        EXPECT_EQ(run.exit, 1);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(copy_));
        EXPECT_TRUE(Leftovers().empty());

        // An upgrade to a spoiled image.
        WriteImage(FirstImage(), kSystemIniV1);
        ASSERT_EQ(Vestibar().exit, 0);
        // The snapshot includes the launcher's record in the copy, so a refused upgrade may not
        // alter that either.
        const auto before = Contents(copy_);
        WriteImage(SecondImage(), kSystemIniV2);
        c.spoil(image_, settings_);
        run = Vestibar();
        EXPECT_EQ(run.exit, 1);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(Contents(copy_), before);
        // The base settings must still be those of the first image. Were they already the
        // second's, the next upgrade would take the copy's old values for changes made by the
        // player.
        EXPECT_EQ(Ini(copy_ / ".vestibar-image" / "base" / "system.ini", u"version", u"ini"), "1");
    }
}

TEST_F(LauncherTest, AFolderThePlayerCannotWriteIsRefusedAndTheCopyStaysAsItWas) {
    WriteImage(FirstImage(), kSystemIniV1);
    fs::create_directories(data_);
    // With the player as owner, it is the mode set below that refuses the write, not someone
    // else's ownership.
    if (IsRoot()) {
        Shell("chown -R nobody:nogroup " + Quote(home_.string()));
    }
    fs::permissions(data_, fs::perms(0555));
    Outcome run = Vestibar();
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(copy_));

    fs::permissions(data_, fs::perms(0755));
    ASSERT_EQ(Vestibar().exit, 0);
    const auto before = Contents(copy_);
    // Just one folder is closed while the rest of the copy stays writable, so an upgrade that
    // changed other files before meeting the refusal would be caught by the comparison below.
    fs::permissions(copy_ / "res", fs::perms(0555));
    WriteImage(SecondImage(), kSystemIniV2);
    run = Vestibar();
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    fs::permissions(copy_ / "res", fs::perms(0755));
    EXPECT_EQ(Contents(copy_), before);
    // Once the player can write it again, the upgrade goes through.
    ASSERT_EQ(Vestibar().exit, 0);
    EXPECT_EQ(ReadFile(copy_ / "res" / "a.txt"), "a2");
}

TEST_F(LauncherTest, ADiskThatFillsWhileTheCopyIsMadeLeavesNoHalfCopyAndKeepsTheOldOne) {
    if (!IsRoot()) {
        GTEST_SKIP() << "a small file system of its own needs mount, which only root may use";
    }
    fs::create_directories(data_);
    // The mount hides the folder beneath it and would belong to root, so the options give it to
    // user and group 65534, the usual ids of nobody and nogroup. The size caps it at 2 MiB.
    ASSERT_EQ(Shell("mount -t tmpfs -o size=2m,mode=0755,uid=65534,gid=65534 tmpfs " + Quote(data_.string())),
              0);
    // Noted at once, so that TearDown unmounts it even if a later check ends the test.
    mounts_.push_back(data_);
    auto files = FirstImage();
    // 3 MiB can never fit into the 2 MiB file system, so the copy fails partway through.
    files["res/big.bin"] = std::string(3u << 20, 'x');
    WriteImage(files, kSystemIniV1);
    Outcome run = Vestibar();
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(copy_));
    // The unfinished copy has to be cleared away as well; left behind, it would keep the small
    // disk full for the run that follows.
    EXPECT_TRUE(Leftovers().empty());

    // An upgrade that does not fit: the copy keeps its files whole.
    WriteImage(FirstImage(), kSystemIniV1);
    ASSERT_EQ(Vestibar().exit, 0);
    const auto before = Contents(copy_);
    files = SecondImage();
    files["res/big.bin"] = std::string(3u << 20, 'x');
    WriteImage(files, kSystemIniV2);
    run = Vestibar();
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(copy_ / "res" / "big.bin"));
    // The name under which a new file is written before it takes its final one; it must not stay
    // behind with part of the data.
    EXPECT_FALSE(fs::exists(copy_ / "res" / "big.bin.vestibar-new"));
    EXPECT_EQ(Contents(copy_), before);
}

TEST_F(LauncherTest, TheCommandLineFollowsTheUsualHabits) {
    // No image has been written in this test, so these switches must be answered without one.
    Outcome run = Vestibar("--version");
    EXPECT_EQ(run.exit, 0);
    EXPECT_TRUE(run.out.starts_with("vestibar ")) << run.out;
    run = Vestibar("--help");
    EXPECT_EQ(run.exit, 0);
    EXPECT_NE(run.out.find("Usage:"), std::string::npos);
    run = Vestibar("--no-such-switch");
    // Wrong usage has a code of its own, apart from the 1 of a refused image or a failed write.
    EXPECT_EQ(run.exit, 2);
    EXPECT_NE(run.err.find("Usage:"), std::string::npos) << run.err;
    // After a mistake the usage text goes to the error stream alone, so a script reading the
    // output does not take it for a result.
    EXPECT_TRUE(run.out.empty());
    EXPECT_FALSE(fs::exists(copy_));
}

} // namespace
