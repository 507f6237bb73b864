// Main and sub-lobby updates of real installation folders from an update server on loopback.

#include "app/Settings.h"
#include "app/SharedMem.h"
#include "platform/Acl.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ProfileIni.h"
#include "tests/update/UpdateFixture.h"
#include "tests/update/rar/RarWriter.h"
#include "update/RestartHandoff.h"
#include "update/UpdateErrors.h"

#include <acl/libacl.h>
#include <atomic>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updatetest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::StartsWith;

using UpdaterStart = UpdateFixture;

TEST_F(UpdaterStart, RefusesWithoutServersOrSettingsAndWithoutSubLobbyFolder) {
    // The updater has a server here but no settings file, so the first refusals can only come from
    // the settings.
    update::CUpdater& updater = MakeUpdater();
    EXPECT_FALSE(updater.StartMainUpdate());
    EXPECT_EQ(updater.LastError(), update::kSettingsUnreadable);
    EXPECT_EQ(updater.StartSubLobbyUpdate(1, nullptr), update::kSettingsUnreadable);

    // Settings that are not a file are as good as none, and never block the start.
    ASSERT_EQ(::mkfifo((Install() / "system.ini").c_str(), 0600), 0);
    // Opening a named pipe for reading waits until someone writes to it. A reader that did not
    // check the file type would hang here instead of failing.
    EXPECT_FALSE(updater.StartMainUpdate());
    EXPECT_EQ(updater.LastError(), update::kSettingsUnreadable);
    // The pipe has to go before Local writes the real settings, since opening it for writing would
    // wait for a reader.
    std::filesystem::remove(Install() / "system.ini");

    // Sub-lobby 1 has an empty folder, 2 leads out of the installation and 3 is not listed; all
    // three get the same error.
    Local("system.ini", UsableSettings("1") + "[sublobbydir]\n1=\n2=..\\elsewhere\n");
    EXPECT_EQ(updater.StartSubLobbyUpdate(1, nullptr), update::kNoSubLobbyFolder);
    EXPECT_EQ(updater.StartSubLobbyUpdate(2, nullptr), update::kNoSubLobbyFolder);
    EXPECT_EQ(updater.StartSubLobbyUpdate(3, nullptr), update::kNoSubLobbyFolder);
    EXPECT_EQ(updater.LastError(), update::kNoSubLobbyFolder);

    updater.ClearServers();
    // An empty address is not added, so the count stays 0 and the start fails for want of servers,
    // although the settings are usable by now.
    updater.AddServer("");
    EXPECT_EQ(updater.ServerCount(), 0U);
    EXPECT_FALSE(updater.StartMainUpdate());
    EXPECT_EQ(updater.LastError(), update::kNoServers);
    EXPECT_EQ(updater.StartSubLobbyUpdate(1, nullptr), update::kNoServers);
    // Every refusal above comes before any traffic; the server must not have been asked for even a
    // version file.
    EXPECT_TRUE(Server().Requests().empty());
}

using MainUpdate = UpdateFixture;

// Covers the four states a published file can be in: same version and present (same.txt), same
// version but gone from disk (missing.txt), another version (old.txt, 1 against 2), and not
// recorded at all (res\new.txt). Only the first is left alone.
TEST_F(MainUpdate, FetchesWhatDiffersOrIsMissingAndRecordsTheVersions) {
    Local("system.ini", UsableSettings("1", "same.txt=3\nmissing.txt=3\nold.txt=1\n"));
    Local("same.txt", "kept");
    Local("old.txt", "old");
    Publish("version.ini", "[version]\nini=1\n[hall]\nsame.txt=3\nmissing.txt=3\nold.txt=2\nres\\new.txt=1\n"
                           "[languageparam]\n1=en-us\n3=zh-cn\n");
    // The served bytes differ while the version is 3 on both sides. The version decides here, so
    // the local text must survive.
    Publish("same.txt", "changed on the server");
    Publish("missing.txt", "missing");
    Publish("old.txt", "new");
    Publish("res/new.txt", "in a new folder");
    MakeUpdater();

    EXPECT_THAT(RunMain(), ElementsAre("Started", "CheckDone", "FileStarted missing.txt", "FileFinished",
                                       "FileStarted old.txt", "FileFinished", "FileStarted res\\new.txt",
                                       "FileFinished", "Finished 0 0"));
    EXPECT_EQ(Server().RequestCount("up/same.txt"), 0U);
    EXPECT_EQ(LocalText("same.txt"), "kept");
    EXPECT_EQ(LocalText("missing.txt"), "missing");
    EXPECT_EQ(LocalText("old.txt"), "new");
    // The key is written with a backslash, but the file lands in a real subfolder, created on the
    // way.
    EXPECT_EQ(LocalText("res/new.txt"), "in a new folder");
    EXPECT_EQ(IniValue(Install() / "system.ini", u"hall", u"old.txt"), "2");
    EXPECT_EQ(IniValue(Install() / "system.ini", u"hall", u"res\\new.txt"), "1");
    // The parameters are looked up by language number; 2 has no entry in the version file and
    // gives an empty text.
    EXPECT_EQ(updater_->LanguageParameter(3), "zh-cn");
    EXPECT_EQ(updater_->LanguageParameter(2), "");
    // The version file is kept in the program folder for the lobbies.
    EXPECT_NE(LocalText("version.ini").find("zh-cn"), std::string::npos);
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
}

TEST_F(MainUpdate, SettingsRefreshKeepsThePlayersValuesAndInstalledVersions) {
    // The local settings are at version 1 and the version file says 2, so the published settings
    // are fetched and the local values worth keeping are carried over into them.
    Local("system.ini", "[update]\ndir=up\n[version]\nini=1\n[defaultlang]\nlang=2\n[language]\n2=English\n"
                        "[agreement]\naccept=1\n[hall]\na.txt=3\ngone.txt=1\n[game]\ncode=10, 11\n"
                        "[10]\nx_ver=5\ny=7\n[11]\nz_VER=9\n");
    Local("a.txt", "installed");
    Publish("system.ini", "[update]\ndir=up\n[version]\nini=2\n[defaultlang]\nlang=1\n[language]\n1=Other\n"
                          "2=English\n[agreement]\naccept=0\n[hall]\n[game]\ncode=10,11\n"
                          "[10]\nx_ver=0\ny=0\n[11]\nz_VER=0\n");
    Publish("version.ini", "[version]\nini=2\n[hall]\na.txt=3\n[10]\nx_ver=6\ny=1\n");
    // The published settings have an empty [hall]. If the installed version 3 were not carried
    // over, a.txt would look outdated and be fetched.
    Publish("a.txt", "should not be fetched");
    MakeUpdater();

    // The refresh of the settings raises no FileStarted or FileFinished of its own.
    EXPECT_THAT(RunMain(), ElementsAre("Started", "CheckDone", "Finished 0 0"));
    const auto settings = Install() / "system.ini";
    EXPECT_EQ(IniValue(settings, u"version", u"ini"), "2");
    // The published settings say language 1, but the player's choice of 2 wins.
    EXPECT_EQ(IniValue(settings, u"defaultlang", u"lang"), "2");
    EXPECT_EQ(IniValue(settings, u"agreement", u"accept"), "1");
    EXPECT_EQ(IniValue(settings, u"hall", u"a.txt"), "3");
    EXPECT_EQ(IniValue(settings, u"hall", u"gone.txt"), ""); // no longer published
    // Three values compete: 0 in the published settings, 6 in the version file and 5 installed.
    // The installed one is kept, so the difference from the published 6 remains visible.
    EXPECT_EQ(IniValue(settings, u"10", u"x_ver"), "5");
    EXPECT_EQ(IniValue(settings, u"10", u"y"), "0");     // not a version key
    EXPECT_EQ(IniValue(settings, u"11", u"z_VER"), "0"); // not in the version file
    EXPECT_EQ(IniValue(settings, u"language", u"1"), "Other");
    // Neither settings file has a [liveUpdate] section; the updater writes both names itself, from
    // the program name.
    EXPECT_EQ(IniValue(settings, u"liveUpdate", u"source"), "start");
    EXPECT_EQ(IniValue(settings, u"liveUpdate", u"destination"), "start_backup");
    EXPECT_EQ(Server().RequestCount("up/a.txt"), 0U);
}

TEST_F(MainUpdate, UnusableSettingsAreReplacedAndAStaleCopyIsReported) {
    Local("system.ini", "[update]\ndir=up\n[defaultlang]\nlang=4\n"); // language 4 is not listed
    // The published settings carry version 7 while the version file announces 8, so the copy that
    // replaces the unusable one is itself out of date.
    Publish("system.ini", UsableSettings("7"));
    Publish("version.ini", "[version]\nini=8\n[hall]\na.txt=1\n");
    Publish("a.txt", "a");
    MakeUpdater();

    // The update ends before CheckDone, and the same code appears in both the file's error and the
    // final notification.
    EXPECT_THAT(RunMain(), ElementsAre("Started", "Error system.ini 9900012", "Finished 0 9900012"));
    // The fetched settings stay in place despite the error, so the installation has usable
    // settings again, but no listed file is fetched.
    EXPECT_EQ(IniValue(Install() / "system.ini", u"version", u"ini"), "7");
    EXPECT_FALSE(LocalExists("a.txt"));
}

TEST_F(MainUpdate, ProgramFileGoesToItsReplacementNameAndSkipsTheFlashStep) {
    Local("system.ini", UsableSettings("1", "start=1\n") + "[liveUpdate]\nsource=start\ndestination=START\n");
    Local("start", "running program");
    // The host reports Flash version 0, so 110000 would normally lead to an install. That makes
    // the absence of one below meaningful.
    Publish("version.ini", "[version]\nini=1\n[hall]\nstart=2\n[Flash]\nocx=flash.so:110000\n");
    Publish("start", "new program");
    Publish("flash.so", "control");
    MakeUpdater();

    // The 1 in the last event asks for a restart, because the program itself was replaced.
    EXPECT_THAT(RunMain(),
                ElementsAre("Started", "CheckDone", "FileStarted start", "FileFinished", "Finished 1 0"));
    // The running program is not overwritten; the new one waits beside it under the backup name
    // until the restart.
    EXPECT_EQ(LocalText("start"), "running program");
    EXPECT_EQ(LocalText("start_backup"), "new program");
    // The download has to be made executable by the updater, or the replacement could not be
    // started.
    const auto perms = std::filesystem::status(Install() / "start_backup").permissions();
    EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
    // The restart program checks the replacement against the digest it was installed under.
    EXPECT_EQ(updater_->ReplacedProgramDigest(), update::BytesDigest("new program"));
    // A destination that names the program itself is replaced by the backup name.
    EXPECT_EQ(IniValue(Install() / "system.ini", u"liveUpdate", u"destination"), "start_backup");
    EXPECT_EQ(IniValue(Install() / "system.ini", u"hall", u"start"), "2");
    // The host is not even asked for its version, so the whole Flash step is skipped when a
    // restart is due.
    EXPECT_EQ(host_.flashQueries, 0);
    EXPECT_EQ(Server().RequestCount("up/flash.so"), 0U);
}

// An update whose restart never came (the client killed before it handed over, the restart program
// killed or refused before it put the file in place) leaves the replacement waiting and [hall] at the new
// version. The next update fetches the program again and asks for the restart, rather than taking the
// record for the program in place and leaving the old one running for ever.
TEST_F(MainUpdate, AReplacementStillWaitingIsFetchedAgainAndAsksForTheRestart) {
    // [hall] already records version 2, the published one, and the program exists. The file under
    // the destination name is the only sign that the update is unfinished.
    Local("system.ini",
          UsableSettings("1", "start=2\n") + "[liveUpdate]\nsource=start\ndestination=start_backup\n");
    Local("start", "running program");
    // The waiting file differs from the published program, so the checks below can tell a new
    // download from a reuse of what was there.
    Local("start_backup", "new program, cut off");
    Publish("version.ini", "[version]\nini=1\n[hall]\nstart=2\n");
    Publish("start", "new program");
    MakeUpdater();

    EXPECT_THAT(RunMain(),
                ElementsAre("Started", "CheckDone", "FileStarted start", "FileFinished", "Finished 1 0"));
    EXPECT_EQ(LocalText("start"), "running program");
    EXPECT_EQ(LocalText("start_backup"), "new program");
    // The digest for the restart comes from this run's download, not from the earlier, incomplete
    // one.
    EXPECT_EQ(updater_->ReplacedProgramDigest(), update::BytesDigest("new program"));
    EXPECT_EQ(IniValue(Install() / "system.ini", u"hall", u"start"), "2");
}

// In a folder whose access list hands every new file write rights for a group (a shared games folder
// opened to the players), the new program file still comes out writable by its owner only.
TEST_F(MainUpdate, ANewProgramFileNoOtherAccountCanWrite) {
    Local("system.ini", UsableSettings("1", "start=1\n"));
    Local("start", "running program");
    Publish("version.ini", "[version]\nini=1\n[hall]\nstart=2\n");
    Publish("start", "new program");
    // The test's own group stands in for the players' group, so no special account is needed.
    const std::uint32_t group = ::getgid();
    // This has to come before the update, since a folder's default access entries apply only to
    // files created afterwards.
    ASSERT_TRUE(platform::ReplaceFolderAccess(Install().string(), std::span(&group, 1)));
    MakeUpdater();

    EXPECT_THAT(RunMain(),
                ElementsAre("Started", "CheckDone", "FileStarted start", "FileFinished", "Finished 1 0"));
    const std::string program = (Install() / "start_backup").string();
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    // The mask covers the set-id and sticky bits as well as the permissions. 0755 leaves writing
    // to the owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // No entry beyond the mode is left for the group the folder named.
    EXPECT_EQ(::acl_extended_file(program.c_str()), 0);
}

TEST_F(MainUpdate, TheReplacementOfAProgramNamedWithCapitalsIsWhereTheRestartLooks) {
    // The program is called Vestibar, while the version file and [liveUpdate] write it in lower
    // case. The update has to recognise it all the same and then use one spelling throughout,
    // because file names are case-sensitive here.
    Local("system.ini", UsableSettings("1", "Vestibar=1\n") +
                            "[liveUpdate]\nsource=vestibar\ndestination=vestibar_backup\n");
    Local("Vestibar", "running program");
    Publish("version.ini", "[version]\nini=1\n[hall]\nvestibar=2\n");
    Publish("vestibar", "new program");
    MakeUpdater("Vestibar");

    EXPECT_THAT(RunMain(),
                ElementsAre("Started", "CheckDone", "FileStarted vestibar", "FileFinished", "Finished 1 0"));
    // No restart program there: only the hand-off file is looked at.
    const app::ScopedModuleFolder noRestartProgram((temp_.Path() / "tmp").string());
    // The hand-off gets the real program path and the digest kept by the updater, as a restart
    // after this update needs them.
    update::RestartHandoffInputs inputs{(temp_.Path() / "tmp").string(), (Install() / "Vestibar").string(),
                                        4242, updater_->ReplacedProgramDigest()};
    const update::RestartHandoffResult handoff = update::StartRestartProgram(inputs);
    // The hand-off file is written even though no restart program can be started from that folder,
    // and its content is what the test is after.
    ASSERT_FALSE(handoff.handoffFile.empty());
    const std::string renamed = platform::WideToUtf8(platform::GetPrivateProfileString(
        u"RestartSetting", u"RenameFile", u"", platform::Utf8ToWide(handoff.handoffFile)));
    // The restart side works out the replacement's path by itself. Reading the new program through
    // that path proves that both sides agree on the name, capitals included.
    EXPECT_EQ(ReadFile(renamed), "new program");
    EXPECT_EQ(LocalText("Vestibar"), "running program");
    // Both settings are rewritten to the program's own spelling, replacing the lower-case values.
    EXPECT_EQ(IniValue(Install() / "system.ini", u"liveUpdate", u"source"), "Vestibar");
    EXPECT_EQ(IniValue(Install() / "system.ini", u"liveUpdate", u"destination"), "Vestibar_backup");
}

// One row for the Flash step: what the version file says, what the host reports as installed, and
// what should follow.
struct FlashCase {
    const char* name;
    // The text after "ocx=", a file name and a version joined by a colon.
    std::string ocx;
    std::int32_t installed;
    bool installs;
    // Only looked at when nothing is installed; after an install the stale copy has been replaced
    // by the new file.
    bool staleDeleted;
};

class FlashStep : public UpdateFixture, public ::testing::WithParamInterface<FlashCase> {};

TEST_P(FlashStep, DeletesTheStaleCopyAndInstallsOnlyWhenOlder) {
    Local("system.ini", UsableSettings("1"));
    // Left over from an earlier run. It shows whether the step cleans up even when it downloads
    // nothing.
    Local("flash.so", "stale copy");
    Publish("version.ini", "[version]\nini=1\n[Flash]\nocx=" + GetParam().ocx + "\n");
    Publish("flash.so", "control");
    // The host is asked during the update, so its answer has to be set before RunMain.
    host_.flashVersion = GetParam().installed;
    MakeUpdater();

    const auto events = RunMain();

    if (GetParam().installs) {
        EXPECT_THAT(events, ElementsAre("Started", "CheckDone", "FileStarted flash.so", "FileFinished",
                                        "Finished 0 0"));
        // The host receives the full path of the file in the program folder.
        EXPECT_THAT(host_.installs, ElementsAre((Install() / "flash.so").string()));
        EXPECT_EQ(LocalText("flash.so"), "control");
    } else {
        EXPECT_THAT(events, ElementsAre("Started", "CheckDone", "Finished 0 0"));
        EXPECT_TRUE(host_.installs.empty());
        // For sameMajor the stale file is deleted without a new download; for noColon the value
        // cannot be split, so the local file is left alone.
        EXPECT_EQ(LocalExists("flash.so"), !GetParam().staleDeleted);
    }
}

// In "older" the blanks around name and version are ignored and 100000 is below 110000, so it
// installs. In "sameMajor" both are 100000. "noColon" reports 0 as installed, so any version would
// be newer and only the missing colon stops it.
INSTANTIATE_TEST_SUITE_P(Versions, FlashStep,
                         ::testing::Values(FlashCase{"older", " flash.so : 110000 ", 100000, true, true},
                                           FlashCase{"sameMajor", "flash.so:100000", 100000, false, true},
                                           FlashCase{"noColon", "flash.so 110000", 0, false, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// What a man in the middle or a broken mirror can do to a program file under a signed version file, and
// a client that trusts no key at all: the program file is refused, deleted and never run.
struct ProgramCase {
    const char* name;
    // The enumeration has no name of its own; its values are reached through the struct, as in
    // ProgramCase::NotListed.
    enum { NotListed, MalformedEntry, OtherBytes, NoTrustedKey } spoil;
};

class ProgramDigest : public UpdateFixture, public ::testing::WithParamInterface<ProgramCase> {};

// In every case the version 2 differs from the installed 1, so the updater wants the file, and
// only the digest check stands between the download and the program folder.
TEST_P(ProgramDigest, RefusesAndDeletesAProgramFileWithoutItsSignedDigest) {
    Local("system.ini", UsableSettings("1", "start=1\n"));
    Local("start", "running program");
    // after.txt follows the program in the list, which lets the test see whether the update goes
    // on after the refusal.
    const std::string body = "[version]\nini=1\n[hall]\nstart=2\nafter.txt=1\n";
    Publish("after.txt", "after");
    Publish("start", "new program");
    const std::int64_t expires = update::NowSeconds() + 3600;
    switch (GetParam().spoil) {
    case ProgramCase::NotListed:
        // The signature is valid and after.txt is listed, but the program has no entry in
        // [sha256].
        PublishSignedAs("version.ini", update::WithSignedSections(
                                           body, 1, expires, {{"after.txt", update::BytesDigest("after")}}));
        break;
    case ProgramCase::MalformedEntry:
        // Dropping the first digit leaves 63, which the signed file reports as Malformed instead
        // of as a digest to compare with.
        PublishSignedAs("version.ini",
                        update::WithSignedSections(
                            body, 1, expires, {{"start", update::BytesDigest("new program").substr(1)}}));
        break;
    case ProgramCase::OtherBytes:
        Publish("version.ini", body);
        // The order matters: the tree is signed with the right program, automatic signing is
        // switched off and only then are the bytes exchanged. With it still on, RunMain would sign
        // the exchanged file and the case would succeed.
        SignServed();
        autoSign_ = false;
        Publish("start", "another program");
        break;
    case ProgramCase::NoTrustedKey:
        // RunMain signs this tree properly. The case differs only in the updater, which is given
        // no key and so has no digest to go by.
        Publish("version.ini", body);
        break;
    }
    MakeUpdater("start", GetParam().spoil != ProgramCase::NoTrustedKey);

    const std::string code = std::to_string(update::kBadDigest);
    // The refused program asks for no restart, and the code is repeated in the final event.
    EXPECT_THAT(RunMain(), ElementsAre("Started", "CheckDone", "FileStarted start", "Error start " + code,
                                       "Finished 0 " + code));
    EXPECT_FALSE(LocalExists("start_backup"));
    EXPECT_FALSE(LocalExists("after.txt")); // the loop ends as after any failed download
    EXPECT_EQ(LocalText("start"), "running program");
    // The old version stays recorded, so the next update will try the program again.
    EXPECT_EQ(IniValue(Install() / "system.ini", u"hall", u"start"), "1");
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
    // Only bytes that could match are fetched; no per-file signature is asked for.
    const bool fetched = GetParam().spoil == ProgramCase::OtherBytes;
    EXPECT_EQ(Server().RequestCount("up/start"), fetched ? 1U : 0U);
    EXPECT_EQ(Server().RequestCount("up/start.sig"), 0U);
    // No digest is handed on to the restart when no replacement was installed.
    EXPECT_EQ(updater_->ReplacedProgramDigest(), "");
}

INSTANTIATE_TEST_SUITE_P(Digests, ProgramDigest,
                         ::testing::Values(ProgramCase{"notListed", ProgramCase::NotListed},
                                           ProgramCase{"malformedEntry", ProgramCase::MalformedEntry},
                                           ProgramCase{"otherBytes", ProgramCase::OtherBytes},
                                           ProgramCase{"noTrustedKey", ProgramCase::NoTrustedKey}),
                         [](const auto& p) { return std::string(p.param.name); });

class OutsidePath : public UpdateFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(OutsidePath, IsRefusedAndNothingIsWrittenOutsideTheProgramFolder) {
    const std::string name = GetParam();
    Local("system.ini", UsableSettings("1"));
    Publish("version.ini", "[version]\nini=1\n[hall]\n" + name + "=1\n");
    // A real file stands where the two relative names lead on the server, so a refusal cannot be
    // confused with a file that was not found.
    WriteFile(Served() / "outside.txt", "escaped");
    MakeUpdater();

    const std::string code = std::to_string(update::kPathOutsideFolder);
    EXPECT_THAT(RunMain(), ElementsAre("Started", "CheckDone", "FileStarted " + name,
                                       "Error " + name + " " + code, "Finished 0 " + code));
    // The installation lies one level below the test's folder, so this is where ..\outside.txt
    // would have been written.
    EXPECT_FALSE(std::filesystem::exists(temp_.Path() / "outside.txt"));
    // The list is compared whole: only the version file and its signature were requested, so the
    // name is refused before any download.
    EXPECT_EQ(Server().Requests(), (std::vector<std::string>{"up/version.ini", "up/version.ini.sig"}));
}

// Three ways out of the folder: up with a backslash, up again after entering a subfolder, and an
// absolute path. A check for a leading ".." alone would let the last two through.
INSTANTIATE_TEST_SUITE_P(Names, OutsidePath,
                         ::testing::Values("..\\outside.txt", "sub/../../outside.txt", "/tmp/outside.txt"));

// A name longer than the file system takes cannot be looked at: the update reports it as a failed file
// instead of ending the program.
TEST_F(MainUpdate, ANameTooLongForTheFileSystemFailsThatFileOnly) {
    // The usual Linux file systems take at most 255 bytes in one name.
    const std::string name(300, 'n');
    // The file in [hall] has an empty version, just like the local entry that does not exist, so
    // the versions do not differ and the file itself has to be looked up. The second pass reaches
    // the same trouble through the Flash step.
    for (const std::string& section : {"[hall]\n" + name + "=\n", "[Flash]\nocx=" + name + ":110000\n"}) {
        SCOPED_TRACE(section.substr(0, 7));
        Local("system.ini", UsableSettings("1"));
        Publish("version.ini", "[version]\nini=1\n" + section);
        update::CUpdater& updater = MakeUpdater();
        SignServed();
        ASSERT_TRUE(updater.StartMainUpdate());
        // A failed file makes the wait return false; the failure must arrive this way and not as
        // an exception that ends the worker.
        EXPECT_FALSE(updater.WaitForUpdates());
        const std::vector<std::string> events = observer_.Events();
        // Guards the index below: with fewer than two events the unsigned subtraction would wrap
        // around.
        ASSERT_GE(events.size(), 2u);
        // The observer keeps the events of both passes, so only the end of the list is examined:
        // the last event is Finished and the one before it the error. "Error " has 6 characters
        // and the name 300, so the first 306 are compared and the code is left out.
        EXPECT_EQ(events[events.size() - 2].substr(0, 6 + name.size()), "Error " + name);
    }
}

// The control is registered only with the digest its signed version file gives it.
TEST_F(MainUpdate, AFlashControlWithOtherBytesIsNeitherKeptNorRegistered) {
    Local("system.ini", UsableSettings("1"));
    Publish("version.ini", "[version]\nini=1\n[Flash]\nocx=flash.so:110000\n");
    Publish("flash.so", "control");
    // Signs the tree while it still holds the genuine control, then stops RunMain from signing the
    // exchanged one.
    SignServed();
    autoSign_ = false;
    Publish("flash.so", "another control");
    MakeUpdater();

    const std::string code = std::to_string(update::kBadDigest);
    EXPECT_THAT(RunMain(), ElementsAre("Started", "CheckDone", "FileStarted flash.so",
                                       "Error flash.so " + code, "Finished 0 " + code));
    // The control is code that the host would register, so the digest has to be checked before the
    // host is called.
    EXPECT_TRUE(host_.installs.empty());
    EXPECT_FALSE(LocalExists("flash.so"));
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
}

TEST_F(MainUpdate, AFlashControlNameOutsideTheFolderIsRefused) {
    Local("system.ini", UsableSettings("1"));
    Publish("version.ini", "[version]\nini=1\n[Flash]\nocx=..\\flash.so:110000\n");
    // This file lies exactly where ..\flash.so leads from the installation. The step deletes a
    // stale copy before it downloads, so an unchecked name would remove it.
    WriteFile(temp_.Path() / "flash.so", "must stay");
    MakeUpdater();

    const std::string code = std::to_string(update::kPathOutsideFolder);
    EXPECT_THAT(RunMain(), ElementsAre("Started", "CheckDone", "FileStarted ..\\flash.so",
                                       "Error ..\\flash.so " + code, "Finished 0 " + code));
    EXPECT_EQ(ReadFile(temp_.Path() / "flash.so"), "must stay");
    EXPECT_TRUE(host_.installs.empty());
}

// Builds a RAR file in `folder` and returns its bytes, so the folder should lie outside the
// installation. `badName` adds one entry under that name; `damaged` adds a last entry with a wrong
// checksum.
std::string Archive(const std::filesystem::path& folder, bool damaged, const char* badName = nullptr) {
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "pack.rar").string();
    rartest::RarWriter writer(path, rartest::RarFormat::Rar5);
    // The good entries come first, so an unpacker that wrote files as it read them would leave
    // these behind when a later entry fails.
    writer.AddFile("res/a.txt", "from the archive");
    writer.AddFile("b.txt", "b");
    if (badName != nullptr) {
        writer.AddFile(badName, "x");
    }
    if (damaged) {
        rartest::EntryOptions broken;
        broken.corruptDataCrc = true;
        writer.AddFile("c.txt", "c", broken);
    }
    // The file has to be completed before it is read back from disk.
    writer.Finish();
    return ReadFile(path);
}

TEST_F(MainUpdate, ArchiveIsUnpackedNextToItAndKept) {
    Local("system.ini", UsableSettings("1"));
    Local("b.txt", "old b");
    Publish("version.ini", "[version]\nini=1\n[hall]\npack.rar=1\n");
    Publish("pack.rar", Archive(temp_.Path(), false));
    MakeUpdater();

    // The archive counts as one file; its entries raise no notifications of their own.
    EXPECT_THAT(RunMain(),
                ElementsAre("Started", "CheckDone", "FileStarted pack.rar", "FileFinished", "Finished 0 0"));
    EXPECT_EQ(LocalText("res/a.txt"), "from the archive");
    // An existing file is overwritten by the entry of the same name.
    EXPECT_EQ(LocalText("b.txt"), "b");
    EXPECT_TRUE(LocalExists("pack.rar"));
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
}

// A name that only holds ".rar" is unpacked too, so it is code: only unpacked with its signed digest, and
// never by a client that trusts no key.
enum class ArchiveTrust { Listed, OtherBytes, NoTrustedKey };

class ArchiveInsideTheName : public UpdateFixture, public ::testing::WithParamInterface<ArchiveTrust> {};

// The three cases share one version file and differ in the bytes served or the keys given to the
// updater. Only the case with matching bytes and a known key may unpack anything.
TEST_P(ArchiveInsideTheName, IsUnpackedOnlyWithItsSignedDigest) {
    const ArchiveTrust trust = GetParam();
    Local("system.ini", UsableSettings("1"));
    Local("b.txt", "old b");
    Publish("version.ini", "[version]\nini=1\n[hall]\nx.rar.txt=1\n");
    const std::string archive = Archive(temp_.Path(), false);
    Publish("x.rar.txt", archive);
    if (trust == ArchiveTrust::OtherBytes) {
        // The first archive is signed here. The larger one follows after automatic signing is off,
        // so its bytes no longer match the listed digest.
        SignServed();
        autoSign_ = false;
        // The same archive with one more entry: whole and valid, but not the one signed.
        Publish("x.rar.txt", Archive(temp_.Path() / "other", false, "evil.txt"));
    }
    MakeUpdater("start", trust != ArchiveTrust::NoTrustedKey);

    const auto events = RunMain();
    if (trust == ArchiveTrust::Listed) {
        EXPECT_THAT(events, ElementsAre("Started", "CheckDone", "FileStarted x.rar.txt", "FileFinished",
                                        "Finished 0 0"));
        EXPECT_EQ(LocalText("res/a.txt"), "from the archive");
        EXPECT_EQ(LocalText("b.txt"), "b");
        EXPECT_EQ(IniValue(Install() / "system.ini", u"hall", u"x.rar.txt"), "1");
    } else {
        const std::string code = std::to_string(update::kBadDigest);
        EXPECT_THAT(events, ElementsAre("Started", "CheckDone", "FileStarted x.rar.txt",
                                        "Error x.rar.txt " + code, "Finished 0 " + code));
        // Nothing of the archive may show: not an overwritten file, not the added entry and not
        // the archive itself.
        EXPECT_EQ(LocalText("b.txt"), "old b");
        EXPECT_FALSE(LocalExists("res/a.txt"));
        EXPECT_FALSE(LocalExists("evil.txt"));
        EXPECT_FALSE(LocalExists("x.rar.txt"));
        // Without a recorded version the file still counts as outdated, so a later update tries it
        // again.
        EXPECT_EQ(IniValue(Install() / "system.ini", u"hall", u"x.rar.txt"), "");
    }
    // The digest in the signed version file is the only proof used; a signature for the file
    // itself is not requested.
    EXPECT_EQ(Server().RequestCount("up/x.rar.txt.sig"), 0U);
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Digests, ArchiveInsideTheName,
                         ::testing::Values(ArchiveTrust::Listed, ArchiveTrust::OtherBytes,
                                           ArchiveTrust::NoTrustedKey),
                         [](const auto& p) {
                             switch (p.param) {
                             case ArchiveTrust::Listed:
                                 return std::string("listed");
                             case ArchiveTrust::OtherBytes:
                                 return std::string("otherBytes");
                             case ArchiveTrust::NoTrustedKey:
                                 // The last case leaves the switch and shares the return after it,
                                 // so the function gives a value on every path.
                                 break;
                             }
                             return std::string("noTrustedKey");
                         });

class BrokenArchive : public UpdateFixture, public ::testing::WithParamInterface<bool> {};

// RunMain signs the archive as it is, so the digest matches in both cases and the failure has to
// come from the unpacking.
TEST_P(BrokenArchive, ChangesNothingAndShowsTheExtractionError) {
    const bool escaping = GetParam();
    Local("system.ini", UsableSettings("1"));
    Local("b.txt", "old b");
    Publish("version.ini", "[version]\nini=1\n[hall]\npack.rar=1\n");
    // The parameter picks one defect at a time: false gives an entry with a bad checksum, true a
    // sound archive with an entry that climbs out of the folder.
    Publish("pack.rar", Archive(temp_.Path() / "made", !escaping, escaping ? "../evil.txt" : nullptr));
    MakeUpdater();

    const std::string code = std::to_string(update::kExtraction);
    EXPECT_THAT(RunMain(), ElementsAre("Started", "CheckDone", "FileStarted pack.rar",
                                       "Error pack.rar " + code, "Finished 0 " + code));
    // An extraction error is also shown through the host, in addition to the observer's events.
    EXPECT_THAT(host_.messages, ElementsAre(update::kExtraction));
    // b.txt and res/a.txt are intact and come before the bad entry, yet neither reaches the
    // installation: an archive is applied as a whole or not at all.
    EXPECT_EQ(LocalText("b.txt"), "old b");
    EXPECT_FALSE(LocalExists("res/a.txt"));
    EXPECT_FALSE(LocalExists("pack.rar"));
    EXPECT_FALSE(std::filesystem::exists(temp_.Path() / "evil.txt"));
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Archives, BrokenArchive, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "entryOutside" : "badCrc"); });

TEST_F(MainUpdate, UpdatesNeverOverlap) {
    Local("system.ini", UsableSettings("1"));
    Publish("version.ini", "[version]\nini=1\n");
    // Holds up the first update, so that the second start arrives while it is still running.
    Server().SetDelay("up/version.ini", 100);
    update::CUpdater& updater = MakeUpdater();
    SignServed();

    ASSERT_TRUE(updater.StartMainUpdate());
    // A start during a running update is accepted and waits its turn; it is not refused.
    ASSERT_TRUE(updater.StartMainUpdate());
    updater.WaitForUpdates();
    // The events of the two runs come one after the other. Any overlap would mix the two
    // sequences.
    EXPECT_THAT(observer_.Events(),
                ElementsAre("Started", "CheckDone", "Finished 0 0", "Started", "CheckDone", "Finished 0 0"));
}

// Passes the notifications on to the next observer from inside its CheckDone, as a window that closes
// on the first answer does; what it was still told is recorded.
class HandingOverObserver final : public update::CUpdateObserver {
public:
    // Keeps references only, so both the updater and the next observer have to outlive this
    // object.
    HandingOverObserver(update::CUpdater& updater, update::CUpdateObserver& next)
        : updater_(updater), next_(next) {}
    void Started() override { seen.emplace_back("Started"); }
    void CheckDone() override {
        seen.emplace_back("CheckDone");
        // Runs on the worker, inside a notification. If the updater held a plain lock during the
        // call and needed the same one in SetObserver, the update would hang here.
        updater_.SetObserver(&next_);
    }
    void FileStarted(std::u16string_view) override { seen.emplace_back("FileStarted"); }
    void Progress(std::uint32_t, std::uint32_t) override { seen.emplace_back("Progress"); }
    void Error(std::u16string_view, std::int32_t) override { seen.emplace_back("Error"); }
    void FileFinished() override { seen.emplace_back("FileFinished"); }
    void Finished(bool, std::int32_t) override { seen.emplace_back("Finished"); }
    std::vector<std::string> seen; // only touched by the update's worker

private:
    update::CUpdater& updater_;
    update::CUpdateObserver& next_;
};

TEST_F(MainUpdate, AnObserverMayHandOverFromInsideANotification) {
    Local("system.ini", UsableSettings("1"));
    Publish("version.ini", "[version]\nini=1\n");
    update::CUpdater& updater = MakeUpdater();
    HandingOverObserver first(updater, observer_);
    // Takes the place of the fixture's observer, which MakeUpdater had set.
    updater.SetObserver(&first);
    SignServed();

    ASSERT_TRUE(updater.StartMainUpdate());
    updater.WaitForUpdates();
    // The old observer hears nothing after the call in which it handed over. It is destroyed with
    // the test body while the updater lives on in the fixture, so the updater must no longer refer
    // to it.
    EXPECT_THAT(first.seen, ElementsAre("Started", "CheckDone"));
    EXPECT_THAT(observer_.Events(), ElementsAre("Finished 0 0"));
}

// Temporary files of updates whose process has ended go at the start of the next update; those of a
// process that still runs, and names the updater never makes, stay.
TEST_F(MainUpdate, TheTemporaryFilesOfEndedUpdatesGoAndThoseOfRunningOnesStay) {
    // Real processes supply the two ids, one ended and one running, because the updater judges a
    // temporary file by the process id in its name.
    std::optional<platform::Process> ended = platform::Process::Spawn({"/bin/true"});
    std::optional<platform::Process> running = platform::Process::Spawn({"/bin/sleep", "30"});
    ASSERT_TRUE(ended && running);
    // An ended child keeps its process id until it has been waited for, so without this its files
    // could still seem to belong to a living process.
    ASSERT_TRUE(ended->Wait(10'000));
    const std::string dead = std::to_string(ended->Pid());
    const std::string alive = std::to_string(running->Pid());
    Local("system.ini", UsableSettings("1"));
    // The names consist of a kind, the process id and a counter. The cases cover downloads at the
    // top and in a subfolder, merged settings and a whole unpacking folder.
    Local(".download-" + dead + "-0.tmp", "partial");
    Local("res/.download-" + dead + "-3.tmp", "partial");
    Local(".settings-" + dead + "-1.tmp", "merged");
    Local(".unpack-" + dead + "-2/entry.txt", "unpacked");
    Local(".download-" + alive + "-0.tmp", "still being written");
    // It looks like a download but has no number where the process id belongs, so it cannot be
    // tied to an ended process and stays.
    Local(".download-notapid-0.tmp", "not ours");
    Local("res/.hidden", "the installation's own");
    // Fetched version files lie in the system's temporary folder and not in the installation, so
    // HiddenLeftovers does not see them and they are checked one by one.
    const std::filesystem::path deadVersion =
        std::filesystem::path(platform::TempFolder()) / ("VER" + dead + "-abcdef.tmp");
    const std::filesystem::path aliveVersion =
        std::filesystem::path(platform::TempFolder()) / ("VER" + alive + "-abcdef.tmp");
    WriteFile(deadVersion, "[version]");
    WriteFile(aliveVersion, "[version]");
    Publish("version.ini", "[version]\nini=1\n");
    MakeUpdater();

    EXPECT_EQ(RunMain().back(), "Finished 0 0");

    // The names come from a sorted set, which fixes the expected order: digits sort before
    // letters, and the dot before "res".
    EXPECT_EQ(HiddenLeftovers(), (std::vector<std::string>{".download-" + alive + "-0.tmp",
                                                           ".download-notapid-0.tmp", "res/.hidden"}));
    EXPECT_FALSE(std::filesystem::exists(deadVersion));
    EXPECT_TRUE(std::filesystem::exists(aliveVersion));
    // The sleeping process would otherwise outlive the test.
    running->Kill();
    running->Wait(-1);
    // This file lies outside the test's own folder and is not removed along with it.
    std::filesystem::remove(aliveVersion);
}

// A repair: an installed file at its published version whose bytes were changed is fetched again only
// when installed files are verified against their signed digests; the others stay.
TEST_F(MainUpdate, VerifyingInstalledFilesFetchesAChangedFileAtItsPublishedVersion) {
    Local("system.ini", UsableSettings("1", "a.txt=1\nb.txt=1\n"));
    Local("a.txt", "published a");
    // The version is 1 on both sides while the bytes differ, which a comparison of versions alone
    // cannot notice.
    Local("b.txt", "changed by hand");
    Publish("version.ini", "[version]\nini=1\n[hall]\na.txt=1\nb.txt=1\n");
    Publish("a.txt", "published a");
    Publish("b.txt", "published b");
    MakeUpdater();
    EXPECT_EQ(RunMain().back(), "Finished 0 0");
    EXPECT_EQ(LocalText("b.txt"), "changed by hand");

    MakeUpdater();
    // Has to be set before the update starts. The updater is a new one, and the run before it had
    // the option at its default.
    updater_->VerifyInstalledFiles(true);
    EXPECT_EQ(RunMain().back(), "Finished 0 0");
    EXPECT_EQ(LocalText("b.txt"), "published b");
    // The counts cover both runs, so the single request for b.txt belongs to the second, and a.txt
    // passed the check without a download.
    EXPECT_EQ(Server().RequestCount("up/a.txt"), 0U);
    EXPECT_EQ(Server().RequestCount("up/b.txt"), 1U);
}

using SubLobbyUpdate = UpdateFixture;

TEST_F(SubLobbyUpdate, FillsTheFolderInKeyOrderAndNamesItInTheSharedBlock) {
    // The process id keeps test processes running at the same time apart, and the counter keeps
    // repeated runs within one process apart, so no two of them share a block by name.
    static std::atomic<int> counter{0};
    app::CSharedMemMap lc;
    ASSERT_TRUE(lc.Create("vestibar-update-test-" + std::to_string(platform::CurrentProcessId()) + "-" +
                              std::to_string(counter++),
                          app::kLcSharedBlockSize));
    Local("system.ini", UsableSettings("1") + "[sublobbydir]\n1=lc\n");
    // The keys are deliberately out of order: z.txt, lobby, a.txt. The events below have them
    // sorted.
    Publish("lc/version.ini", "[version]\nini=4\n[hall]\nz.txt=1\nlobby=1\na.txt=1\n");
    // A sub-lobby has its own settings file, which names its program in [lobbyexe].
    Publish("lc/system.ini", "[version]\nini=4\n[hall]\n[lobbyexe]\nexe=lobby\n");
    Publish("lc/z.txt", "z");
    Publish("lc/a.txt", "a");
    Publish("lc/lobby", "lobby program");
    update::CUpdater& updater = MakeUpdater();
    SignServed();

    ASSERT_EQ(updater.StartSubLobbyUpdate(1, &lc), 0);
    updater.WaitForUpdates();

    // The path joins the main update folder "up" and the sub-lobby's folder "lc" with a backslash.
    EXPECT_EQ(lc.GetString("updatedir"), "up\\lc");
    // A sub-lobby update raises Started twice and no CheckDone, and its file names carry the
    // folder in front.
    EXPECT_THAT(observer_.Events(), ElementsAre("Started", "Started", "FileStarted lc\\a.txt", "FileFinished",
                                                "FileStarted lc\\lobby", "FileFinished",
                                                "FileStarted lc\\z.txt", "FileFinished", "Finished 0 0"));
    EXPECT_EQ(LocalText("lc/lobby"), "lobby program");
    EXPECT_EQ(LocalText("lc/z.txt"), "z");
    // The installed version is recorded in the sub-lobby's own settings file.
    EXPECT_EQ(IniValue(Install() / "lc" / "system.ini", u"hall", u"z.txt"), "1");
}

TEST_F(SubLobbyUpdate, ANameTooLongForTheFileSystemFailsThatFileOnly) {
    const std::string name(300, 'n');
    Local("system.ini", UsableSettings("1") + "[sublobbydir]\n1=lc\n");
    // An empty version, as in the main update's case, so the update has to look for the file
    // itself.
    Publish("lc/version.ini", "[version]\nini=4\n[hall]\n" + name + "=\n");
    Publish("lc/system.ini", "[version]\nini=4\n[hall]\n[lobbyexe]\nexe=lobby\n");
    update::CUpdater& updater = MakeUpdater();
    SignServed();

    // The shared block is optional; without one the update still runs. The return value 0 only
    // means that it started, and the failure shows in the wait.
    ASSERT_EQ(updater.StartSubLobbyUpdate(1, nullptr), 0);
    EXPECT_FALSE(updater.WaitForUpdates());
    EXPECT_THAT(observer_.Events(), Contains(StartsWith("Error lc\\" + name)));
}

TEST_F(SubLobbyUpdate, RefusesALobbyProgramServedWithOtherBytes) {
    Local("system.ini", UsableSettings("1") + "[sublobbydir]\n1=lc\n");
    Publish("lc/version.ini", "[version]\nini=4\n[hall]\nlobby=1\n");
    Publish("lc/system.ini", "[version]\nini=4\n[hall]\n[lobbyexe]\nexe=lobby\n");
    Publish("lc/lobby", "lobby program");
    update::CUpdater& updater = MakeUpdater();
    // The tree is signed by hand and the program exchanged afterwards. RunMain is not used, so
    // nothing signs the tree a second time.
    SignServed();
    Publish("lc/lobby", "another lobby program");

    ASSERT_EQ(updater.StartSubLobbyUpdate(1, nullptr), 0);
    updater.WaitForUpdates();

    const std::string code = std::to_string(update::kBadDigest);
    // The program named in the lobby's settings is held to its signed digest just like the main
    // program, and the refusal ends the update with the same code.
    EXPECT_THAT(observer_.Events(), ElementsAre("Started", "Started", "FileStarted lc\\lobby",
                                                "Error lc\\lobby " + code, "Finished 0 " + code));
    EXPECT_FALSE(LocalExists("lc/lobby"));
}

} // namespace
} // namespace updatetest
