// vestibar-admin update, keygen and sign run as programs: key pairs and signatures checked with the
// client's own verification, and live updates of copies of the demo installation from copies of the demo
// update tree, served on 127.0.0.1 by the update server the test starts.

#include "app/Settings.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tests/vestibar-admin/AdminTestSupport.h"
#include "tools/sim/UpdateServer.h"
#include "update/Signature.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

// The build passes in the demo tree's folder and the path of the demo key pair. The key path has
// no extension: the tests add .pub or .key themselves.
const fs::path kDemoUpdate = VESTIBAR_DEMO_UPDATE_DIR;
const std::string kDemoKey = VESTIBAR_DEMO_UPDATE_KEY;
using admintest::IniValue;
using admintest::kAdmin;
using admintest::kDemoInstall;
using admintest::ReadText;
using admintest::Replace;
using admintest::WriteText;
using platform::testing::ScratchFolder;

// Strips line ends from the back only, with or without a carriage return; blanks and inner line
// breaks stay. Key files end in a line break that must not become part of the hex text.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// A view, not a copy: it is valid only as long as the string it was made from.
std::span<const unsigned char> Bytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Whether FILE.sig is a signature of FILE by the public key in `publicKeyFile`.
bool SignatureVerifies(const fs::path& file, const fs::path& publicKeyFile) {
    const auto keys = update::ParsePublicKeys(Trimmed(ReadText(publicKeyFile)));
    // Exactly one key is required, so a file with several cannot make the check pass through a key
    // the caller did not mean.
    if (!keys || keys->size() != 1) {
        return false;
    }
    const std::string signature = ReadText(file.string() + ".sig");
    // The view on the file's content points into a temporary string. That works because the
    // temporary lives until the end of the whole expression, which includes the call to Verify.
    return update::Verify(Bytes(ReadText(file)), Bytes(signature), keys->front());
}

using admintest::AdminRun;
using admintest::RunAdmin;

// --- keygen and sign ----------------------------------------------------------------------------------

TEST(KeygenCommand, WritesAnOwnerOnlyPrivateKeyWhosePublicHalfItPrints) {
    ScratchFolder temp;
    const fs::path name = temp.Path() / "operator";
    const AdminRun run = RunAdmin(temp.Path(), {"keygen", name.string()});
    ASSERT_EQ(run.exitCode, 0) << run.errors;

    const std::string publicHex = Trimmed(ReadText(name.string() + ".pub"));
    // The public key must be the only line printed, so that a script can take the output as it is.
    EXPECT_THAT(run.lines, ElementsAre(publicHex));
    // The key file holds the seed and, after it, the public key the seed gives.
    const auto privateBytes = update::FromHex(Trimmed(ReadText(name.string() + ".key")));
    ASSERT_TRUE(privateBytes.has_value());
    ASSERT_EQ(privateBytes->size(), 64U);
    update::PrivateKey privateKey{};
    // The first part is the seed. Deriving the public key from it and comparing the result with
    // the printed one proves that the two belong together, and are not merely stored side by side.
    std::copy_n(privateBytes->begin(), privateKey.size(), privateKey.begin());
    const auto derived = update::PublicKeyOf(privateKey);
    ASSERT_TRUE(derived.has_value());
    EXPECT_EQ(update::ToHex(*derived), publicHex);
    // Bytes 32 to 63 repeat the public key. The signing command depends on this copy to notice a
    // damaged key file.
    EXPECT_EQ(update::ToHex(std::span(*privateBytes).subspan(32)), publicHex);
    // The printed form is the one the build setting and --trust take.
    EXPECT_TRUE(update::ParsePublicKeys(publicHex).has_value());

    // The mask drops bits such as set-user-id, leaving the nine access bits. The result must be
    // exactly 0600, so group and others can neither read nor write the key.
    const fs::perms mode = fs::status(name.string() + ".key").permissions();
    EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(KeygenCommand, KeepsAnExistingPrivateKeyUnlessToldToReplaceIt) {
    ScratchFolder temp;
    const std::string name = (temp.Path() / "operator").string();
    ASSERT_EQ(RunAdmin(temp.Path(), {"keygen", name}).exitCode, 0);
    const std::string firstKey = ReadText(name + ".key");
    const std::string firstPublic = ReadText(name + ".pub");

    // A refusal must leave both files as they were. Had only the public half been rewritten, the
    // pair would no longer match and signatures by the old key would stop verifying against it.
    const AdminRun refused = RunAdmin(temp.Path(), {"keygen", name});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.errors, HasSubstr(name + ".key exists already"));
    EXPECT_EQ(ReadText(name + ".key"), firstKey);
    EXPECT_EQ(ReadText(name + ".pub"), firstPublic);

    const AdminRun replaced = RunAdmin(temp.Path(), {"keygen", "--force", name});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.errors;
    // Both halves have to change together. The permissions are checked again because replacing an
    // existing file is another path than creating a new one, and it must end at owner-only access
    // too.
    EXPECT_NE(ReadText(name + ".key"), firstKey);
    EXPECT_NE(ReadText(name + ".pub"), firstPublic);
    EXPECT_EQ(fs::status(name + ".key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SignCommand, WritesASignatureNextToEachFileByTheKeyPair) {
    ScratchFolder temp;
    const std::string name = (temp.Path() / "operator").string();
    ASSERT_EQ(RunAdmin(temp.Path(), {"keygen", name}).exitCode, 0);
    const fs::path program = temp.Path() / "start";
    const fs::path archive = temp.Path() / "res" / "lobby.rar";
    WriteText(program, "the program\n");
    // The length is given because the content holds a zero byte: 4 letters, 4 header bytes and 9
    // characters of text make 17. Without it the view would end in front of the zero byte, after
    // 7, and binary content would go untested.
    WriteText(archive, std::string_view("Rar!\x1a\x07\x01\x00 and more", 17));

    const AdminRun run =
        RunAdmin(temp.Path(), {"sign", "--key", name + ".key", program.string(), archive.string()});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    for (const fs::path& file : {program, archive}) {
        // The .sig file holds the raw signature bytes and nothing else, neither hex text nor a
        // line end.
        EXPECT_EQ(fs::file_size(file.string() + ".sig"), std::tuple_size_v<update::SignatureBytes>) << file;
        EXPECT_TRUE(SignatureVerifies(file, name + ".pub")) << file;
    }
    // The signature covers the content: a changed file no longer matches it.
    WriteText(program, "the program, changed\n");
    EXPECT_FALSE(SignatureVerifies(program, name + ".pub"));
}

TEST(SignCommand, NamesWhatItCannotUse) {
    ScratchFolder temp;
    const std::string name = (temp.Path() / "operator").string();
    ASSERT_EQ(RunAdmin(temp.Path(), {"keygen", name}).exitCode, 0);
    const std::string present = (temp.Path() / "present.txt").string();
    const std::string missing = (temp.Path() / "missing.txt").string();
    WriteText(present, "signed anyway\n");
    // The key file with one digit of its public half changed.
    const std::string damaged = (temp.Path() / "damaged.key").string();
    std::string key = Trimmed(ReadText(name + ".key"));
    // Turns a final 0 into 1 and any other digit into 0, so the digit changes in every case and
    // remains valid hex. The file keeps its proper form and length, and only the mismatch between
    // seed and public half can give it away.
    key.back() = key.back() == '0' ? '1' : '0';
    WriteText(damaged, key + "\n");
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing file", {"sign", "--key", name + ".key", missing, present}, "cannot read " + missing},
        {"public key given as the key", {"sign", "--key", name + ".pub", present}, "not a private key file"},
        {"missing key file", {"sign", "--key", name + ".none", present}, "not a private key file"},
        {"damaged key file", {"sign", "--key", damaged, present}, "not a private key file"},
    };
    for (const Case& c : cases) {
        // The first case leaves a signature for present.txt behind. Without this line the check in
        // the later cases that none was written would fail on that leftover.
        fs::remove(present + ".sig");
        const AdminRun run = RunAdmin(temp.Path(), c.args);
        EXPECT_EQ(run.exitCode, 1) << c.what;
        EXPECT_THAT(run.errors, HasSubstr(c.message)) << c.what;
        EXPECT_FALSE(fs::exists(missing + ".sig")) << c.what;
        // The missing file comes first among the arguments, so a signature for the second proves
        // that the command carries on after a failure and still exits with 1.
        if (c.what == "missing file") {
            // The other files are still signed.
            EXPECT_TRUE(SignatureVerifies(present, name + ".pub"));
        } else {
            EXPECT_FALSE(fs::exists(present + ".sig")) << c.what;
        }
    }
}

// --- sign-tree and verify-tree ------------------------------------------------------------------------

// sign-tree signs every version file of a tree as the client checks it; verify-tree, run as the client
// would check, names each file the client would refuse and why.
TEST(TreeCommands, SignATreeAndNameEveryFileAClientWouldRefuse) {
    ScratchFolder temp;
    const fs::path tree = temp.Path() / "tree";
    fs::copy(kDemoUpdate, tree, fs::copy_options::recursive);
    const std::string name = (temp.Path() / "operator").string();
    ASSERT_EQ(RunAdmin(temp.Path(), {"keygen", name}).exitCode, 0);
    const std::string key = Trimmed(ReadText(name + ".pub"));
    // Read before signing, because sign-tree rewrites version.ini in place. Afterwards the serial
    // must have grown, and it is compared as a number because as text "10" would sort before "9".
    const std::string before = IniValue(tree / "version.ini", u"signed", u"serial");

    // The copied tree carries the demo key's signatures; signing again replaces them with ones by
    // the key made here, the only key the verification below trusts.
    const AdminRun signedRun =
        RunAdmin(temp.Path(), {"sign-tree", tree.string(), "--key", name + ".key", "--expires-days", "2"});
    EXPECT_EQ(signedRun.exitCode, 0) << signedRun.errors;
    EXPECT_EQ(signedRun.lines.size(), 2U); // version.ini and lclobby/version.ini
    EXPECT_GT(std::stoull(IniValue(tree / "version.ini", u"signed", u"serial")), std::stoull(before));
    // A SHA-256 digest is 32 bytes, so its hex form has 64 digits.
    EXPECT_EQ(IniValue(tree / "lclobby" / "version.ini", u"sha256", u"lclobby").size(), 64U);
    const AdminRun clean = RunAdmin(temp.Path(), {"verify-tree", tree.string(), "--trust", key});
    EXPECT_EQ(clean.exitCode, 0) << clean.errors;
    EXPECT_THAT(clean.lines, ElementsAre("a client trusting these keys would accept this tree"));

    // Spoiled after signing: a file changed, a sub-lobby's signature gone.
    WriteText(tree / "readme.txt", "changed after signing\n");
    fs::remove(tree / "lclobby" / "version.ini.sig");
    const AdminRun spoiled = RunAdmin(temp.Path(), {"verify-tree", tree.string(), "--trust", key});
    EXPECT_EQ(spoiled.exitCode, 1);
    // The two kinds of damage are reported differently: a lost .sig refuses the version file
    // itself, while a changed file is refused by name against its digest in a version file that
    // still verifies. The closing line changes along with the exit code.
    EXPECT_THAT(
        spoiled.lines,
        ElementsAre("refused: lclobby/version.ini: signature missing (no .sig beside it on the servers)",
                    "refused: readme.txt: its digest differs from the one signed in version.ini",
                    "a client trusting these keys would refuse the files named above"));
    // A key the tree was not signed with refuses every version file.
    const AdminRun untrusted =
        RunAdmin(temp.Path(), {"verify-tree", tree.string(), "--trust", std::string(64, 'a')});
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_THAT(untrusted.lines,
                testing::Contains(testing::StartsWith("refused: version.ini: signature invalid")));
}

// --- update -------------------------------------------------------------------------------------------

// A copy of the demo installation, a copy of the demo update tree served on 127.0.0.1, and the tool run
// on them with the build's demo key trusted explicitly.
class UpdateCommand : public ::testing::Test {
protected:
    // Each test gets fresh copies, so it may change the installation and the served tree freely.
    // The tree is in place before the server starts on it.
    void SetUp() override {
        fs::copy(kDemoInstall, Install(), fs::copy_options::recursive);
        fs::copy(kDemoUpdate, Served(), fs::copy_options::recursive);
        server_ = std::make_unique<sim::UpdateServer>(Served().string());
        ASSERT_TRUE(server_->Start());
        trustedKey_ = Trimmed(ReadText(kDemoKey + ".pub"));
    }

    fs::path Install() const { return temp_.Path() / "install"; }
    fs::path Served() const { return temp_.Path() / "served"; }
    sim::UpdateServer& Server() { return *server_; }

    // Runs the tool against the fixture's server and waits for it to end. With trust set to false
    // the --trust argument is left out, and extra always comes last, so a test can add options
    // without repeating the common ones.
    AdminRun Update(std::vector<std::string> extra = {}, bool trust = true) {
        std::vector<std::string> args{"update", Install().string(), "--server", server_->BaseUrl()};
        if (trust) {
            args.insert(args.end(), {"--trust", trustedKey_});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return RunAdmin(temp_.Path(), args);
    }

    // The line the tool prints once a file has arrived. The size comes from the served copy, so
    // the expectation follows the demo files when these change.
    static std::string Received(const fs::path& file) {
        return "received " + std::to_string(fs::file_size(file)) + " bytes";
    }

    ScratchFolder temp_;
    std::unique_ptr<sim::UpdateServer> server_;
    std::string trustedKey_;
};

// A code as the tool prints it: number, catalogue name and the demo installation's English text.
std::string Said(const std::string& code) {
    static const std::map<std::string, std::string> texts = {
        {"9900001 U101", "The settings file is missing. Please reinstall the program and try again."},
        {"9900003 U103", "The update address is not valid."},
        {"9900004 U104", "The update server cannot be reached."},
        {"9900005 U105", "The update server refused the request."},
        {"9900006 U106", "The update server has an internal problem. Please try again later."},
        {"9900009 U109", "An update file cannot be written. Please check the free disk space."},
        {"9900010 U110", "The download was interrupted. Please try again."},
        {"9900014 U114",
         "The update could not be trusted: its signature is missing or not valid. Nothing was changed."},
    };
    // The name is what follows the first blank: "9900005 U105" gives U105, and the result is
    // 9900005 U105 "Error [U105]! The update server refused the request." A code without an entry
    // in the table makes at() throw, so a new expectation needs its text added there first.
    const std::string name = code.substr(code.find(' ') + 1);
    return code + " \"Error [" + name + "]! " + texts.at(code) + "\"";
}

TEST_F(UpdateCommand, BringsTheDemoInstallationUpToDateAndKeepsThePlayersSettings) {
    // Both settings are moved away from their delivered values, so that finding 2 and 1 again
    // after the update proves they were kept and not reset to what the demo ships.
    Replace(Install() / "system.ini", "lang = 1", "lang = 2");
    Replace(Install() / "system.ini", "accept = 0", "accept = 1");
    const std::string oldProgram = ReadText(Install() / "start");

    const AdminRun run = Update();
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // The exact sequence is checked, file by file. Progress lines are not in it, because the run
    // keeps them apart in run.progress.
    EXPECT_THAT(run.lines, ElementsAre("started", "version check done", "file: readme.txt",
                                       Received(Served() / "readme.txt"), "file done", "file: res/lobby.rar",
                                       Received(Served() / "res/lobby.rar"), "file done", "file: start",
                                       Received(Served() / "start"), "file done",
                                       "finished: restart needed, last error 0", "last error 0"));

    EXPECT_EQ(ReadText(Install() / "readme.txt"), ReadText(Served() / "readme.txt"));
    const fs::path archiveSource = fs::path(VESTIBAR_SOURCE_DIR) / "demo/update/archive/notes";
    EXPECT_EQ(ReadText(Install() / "res/notes/en-us.txt"), ReadText(archiveSource / "en-us.txt"));
    EXPECT_EQ(ReadText(Install() / "res/notes/chs.txt"), ReadText(archiveSource / "chs.txt"));
    // The running program stays; its replacement waits under the name the restart puts in place.
    EXPECT_EQ(ReadText(Install() / "start"), oldProgram);
    EXPECT_EQ(ReadText(Install() / "start_backup"), ReadText(Served() / "start"));
    EXPECT_NE(fs::status(Install() / "start_backup").permissions() & fs::perms::owner_exec, fs::perms::none);

    const fs::path settings = Install() / "system.ini";
    // The [hall] entries record the version of each installed file, and the next run compares
    // against them. Path separators inside a key are backslashes, as in res\lobby.rar. The program
    // is already recorded as 2 although its replacement still waits as start_backup, the name left
    // in [liveUpdate] for the restart.
    EXPECT_EQ(IniValue(settings, u"version", u"ini"), "2");
    EXPECT_EQ(IniValue(settings, u"defaultlang", u"lang"), "2");
    EXPECT_EQ(IniValue(settings, u"agreement", u"accept"), "1");
    EXPECT_EQ(IniValue(settings, u"hall", u"readme.txt"), "1");
    EXPECT_EQ(IniValue(settings, u"hall", u"res\\lobby.rar"), "1");
    EXPECT_EQ(IniValue(settings, u"hall", u"start"), "2");
    EXPECT_EQ(IniValue(settings, u"liveUpdate", u"destination"), "start_backup");

    // Once the restart program has put the replacement in place, a second run finds everything in place
    // and fetches nothing but the version file.
    fs::rename(Install() / "start_backup", Install() / "start");
    // The server keeps a log of all requests since its start. Remembering its length here lets the
    // check below look only at what the second run asked for.
    const std::size_t before = Server().Requests().size();
    const AdminRun again = Update();
    EXPECT_EQ(again.exitCode, 0) << again.errors;
    EXPECT_THAT(again.lines, ElementsAre("started", "version check done",
                                         "finished: restart not needed, last error 0", "last error 0"));
    // Kept in a variable because both ends of the range must come from the same vector; two
    // separate calls to Requests() could give iterators into two different ones.
    const std::vector<std::string> requests = Server().Requests();
    EXPECT_THAT(
        std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()),
        ElementsAre("version.ini", "version.ini.sig"));
}

TEST_F(UpdateCommand, SaysWhichCheckRefusedWhichFileAndInstallsNothingUntrusted) {
    const std::string otherKey = (temp_.Path() / "other").string();
    ASSERT_EQ(RunAdmin(temp_.Path(), {"keygen", otherKey}).exitCode, 0);
    struct Case {
        std::string what;
        std::function<void()> spoil;
        bool trust;
        std::string code;
        std::vector<std::string> said; // the last lines of the error stream
        int installedBefore;           // files installed before the refusal: readme.txt, then the archive's
    };
    const std::string url = Server().BaseUrl();
    // Builds the closing error line, for example "error: start (" followed by what Said gives for
    // the code and ")".
    const auto failed = [](const std::string& file, const std::string& code) {
        return "error: " + file + " (" + Said(code) + ")";
    };
    const std::vector<Case> cases = {
        {"version file without its signature",
         [&] { fs::remove(Served() / "version.ini.sig"); },
         true,
         "9900014 U114",
         {"server: " + url + "/version.ini.sig gave " + Said("9900005 U105"),
          "refused: version.ini: signature missing (no .sig beside it on the servers)",
          failed("version.ini", "9900014 U114")},
         0},
        {"version file signed by another key",
         [&] {
             // Signing the whole tree again keeps every digest right, so the signer is the only
             // thing wrong with it.
             ASSERT_EQ(RunAdmin(temp_.Path(), {"sign-tree", Served().string(), "--key", otherKey + ".key"})
                           .exitCode,
                       0);
         },
         true,
         "9900014 U114",
         {"refused: version.ini: signature invalid (not 64 bytes, not by a trusted key, or over other bytes)",
          failed("version.ini", "9900014 U114")},
         0},
        {"program changed after signing",
         [&] { WriteText(Served() / "start", "#!/bin/sh\necho replaced\n"); },
         true,
         "9900010 U110",
         {"refused: start: its digest differs from the signed one (served by " + url + "/start)",
          "server: " + url + "/start gave " + Said("9900010 U110"), failed("start", "9900010 U110")},
         2},
        {"demo key not trusted",
         [] {},
         false,
         "9900010 U110",
         {"refused: res/lobby.rar: code or an archive, which is only installed under a signed version file, "
          "and "
          "no update key is trusted",
          failed("res/lobby.rar", "9900010 U110")},
         1},
    };
    const std::string oldProgram = ReadText(Install() / "start");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both folders are rebuilt under the same paths, so the running server serves the new tree
        // and no case sees the damage of the one before.
        fs::remove_all(Served());
        fs::copy(kDemoUpdate, Served(), fs::copy_options::recursive);
        fs::remove_all(Install());
        fs::copy(kDemoInstall, Install(), fs::copy_options::recursive);
        c.spoil();

        const AdminRun run = Update({}, c.trust);
        EXPECT_EQ(run.exitCode, 1);
        ASSERT_GE(run.lines.size(), 2U);
        // Only the last two lines are compared, since the number of files handled before the
        // refusal differs from case to case. The size is asserted first because end() - 2 needs at
        // least two lines.
        EXPECT_THAT(std::vector<std::string>(run.lines.end() - 2, run.lines.end()),
                    ElementsAre("finished: restart not needed, last error " + Said(c.code),
                                "last error " + Said(c.code)));
        // Which check refused which file is on the error stream.
        ASSERT_GE(run.errorLines.size(), c.said.size());
        EXPECT_EQ(std::vector<std::string>(run.errorLines.end() - static_cast<std::ptrdiff_t>(c.said.size()),
                                           run.errorLines.end()),
                  c.said);
        // In none of the cases may the program be touched: the old one stays, no replacement waits
        // beside it and no version is recorded for it.
        EXPECT_EQ(ReadText(Install() / "start"), oldProgram);
        EXPECT_FALSE(fs::exists(Install() / "start_backup"));
        EXPECT_EQ(IniValue(Install() / "system.ini", u"hall", u"start"), "");
        // Files before the refused one stay installed with their versions; a refused version file
        // changes nothing at all, and a refused archive is never unpacked.
        EXPECT_EQ(IniValue(Install() / "system.ini", u"hall", u"readme.txt"),
                  c.installedBefore >= 1 ? "1" : "");
        // The demo installation starts without this entry, so an empty value means the refused
        // version file left no trace. As soon as one file was installed, the new version 2 is
        // there as well.
        EXPECT_EQ(IniValue(Install() / "system.ini", u"version", u"ini"), c.installedBefore >= 1 ? "2" : "");
        EXPECT_EQ(fs::exists(Install() / "res/notes/en-us.txt"), c.installedBefore >= 2);
    }
    // Without any trusted key the tool says so once.
    const AdminRun untrusted = Update({}, false);
    // Counted and not merely searched for, so that repeating the note for each file would fail as
    // well.
    EXPECT_EQ(std::count_if(
                  untrusted.lines.begin(), untrusted.lines.end(),
                  [](const std::string& line) { return line.starts_with("note: no trusted update key"); }),
              1);
}

// The tree `./run demo` serves at logon holds nothing that needs a signature, so a client that trusts no
// key at all brings the demo installation and its LC lobby folder up to date from it.
TEST_F(UpdateCommand, TheDemoLogonTreeInstallsWithoutAnyTrustedKey) {
    const fs::path logonTree = VESTIBAR_DEMO_LOGON_UPDATE_DIR;
    // A second server of its own, since the fixture's one serves the other demo tree. The
    // installation is still the fixture's fresh copy.
    sim::UpdateServer server(logonTree.string());
    // Paced as the demo sends it: the files still arrive whole.
    server.SetRate(4000000);
    ASSERT_TRUE(server.Start());
    const AdminRun run = RunAdmin(temp_.Path(), {"update", Install().string(), "--server", server.BaseUrl()});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // Only these two lines are required, so the logon tree can gain files without breaking the
    // test. No restart is needed because no program is replaced.
    EXPECT_THAT(run.lines,
                testing::IsSupersetOf({"file: readme.txt", "finished: restart not needed, last error 0"}));
    EXPECT_EQ(ReadText(Install() / "res/notes/chs.txt"), ReadText(logonTree / "res/notes/chs.txt"));
    EXPECT_EQ(ReadText(Install() / "res/notes/history.txt"), ReadText(logonTree / "res/notes/history.txt"));
    EXPECT_EQ(IniValue(Install() / "system.ini", u"version", u"ini"), "2");
    EXPECT_EQ(IniValue(Install() / "system.ini", u"url", u"url"),
              IniValue(kDemoInstall / "system.ini", u"url", u"url"));

    // Kind 1 is the LC lobby. Its files come from the tree's lclobby folder and land in the folder
    // of the same name inside the installation.
    const AdminRun lobby = RunAdmin(
        temp_.Path(), {"update", Install().string(), "--sublobby", "1", "--server", server.BaseUrl()});
    EXPECT_EQ(lobby.exitCode, 0) << lobby.errors;
    EXPECT_EQ(ReadText(Install() / "lclobby/notice.txt"), ReadText(logonTree / "lclobby/notice.txt"));
}

TEST_F(UpdateCommand, RefusesServerPathsOutsideTheInstallation) {
    const fs::path outside = temp_.Path() / "outside.txt";
    WriteText(Served() / "outside.txt", "not for the installation\n");
    // Four spellings of one target. From the installation, ..\outside.txt leads one level up,
    // res\..\..\outside.txt goes down once and up twice, the third is the absolute path and the
    // last uses forward slashes. All of them name outside.txt beside the install folder, the file
    // whose absence is checked at the end.
    for (const std::string& key : {std::string("..\\outside.txt"), std::string("res\\..\\..\\outside.txt"),
                                   outside.string(), std::string("res/../../outside.txt")}) {
        SCOPED_TRACE(key);
        fs::remove_all(Install());
        fs::copy(kDemoInstall, Install(), fs::copy_options::recursive);
        // The previous round has replaced the readme.txt entry, so the original version file is
        // put back first; otherwise the next replacement would have nothing to find.
        fs::copy_file(kDemoUpdate / "version.ini", Served() / "version.ini",
                      fs::copy_options::overwrite_existing);
        Replace(Served() / "version.ini", "readme.txt = 1", key + " = 1");
        // The exit code 1 is expected, yet the version file is signed: the client gets past the
        // version check below. So it is the path check that refuses the file, not the signature.
        ASSERT_EQ(
            RunAdmin(temp_.Path(), {"sign-tree", Served().string(), "--key", kDemoKey + ".key"}).exitCode,
            1); // the file outside the tree has no digest

        const AdminRun run = Update();
        EXPECT_EQ(run.exitCode, 1);
        // The tool prints the path in the platform's own form, so backslashes in the key have to
        // be converted before comparing.
        const std::string shown = platform::NativePath(key);
        EXPECT_THAT(run.lines, ElementsAre("started", "version check done", "file: " + shown,
                                           "finished: restart not needed, last error " + Said("9900009 U109"),
                                           "last error " + Said("9900009 U109")));
        EXPECT_THAT(run.errorLines, ElementsAre("refused: " + shown + ": outside the program folder",
                                                "error: " + shown + " (" + Said("9900009 U109") + ")"));
        EXPECT_FALSE(fs::exists(outside));
    }
}

TEST_F(UpdateCommand, ReportsEachFailureToStartOrReachTheServerWithItsCode) {
    // Started only to obtain a real address and then stopped, so that nothing listens there any
    // more and the connection fails.
    sim::UpdateServer dead(Served().string());
    ASSERT_TRUE(dead.Start());
    const std::string deadUrl = dead.BaseUrl();
    dead.Stop();
    struct Case {
        std::string what;
        std::function<void()> setUp;
        std::vector<std::string> args;
        std::vector<std::string> lines;  // standard output
        std::vector<std::string> errors; // standard error
    };
    // What the tool says when the version file cannot be had from `url`.
    auto failed = [](const std::vector<std::string>& args, const std::string& url, const std::string& code) {
        return Case{
            "",
            {},
            args,
            {"started", "finished: restart not needed, last error " + Said(code), "last error " + Said(code)},
            {"server: " + url + (url.ends_with("/") ? "" : "/") + "version.ini gave " + Said(code),
             "error: version.ini (" + Said(code) + ")"}};
    };
    // Fills in the two fields that failed() leaves empty. The default setUp does nothing but can
    // be called, whereas calling an empty std::function would throw.
    auto named = [](
                     Case c, std::string what, std::function<void()> setUp = [] {}) {
        c.what = std::move(what);
        c.setUp = std::move(setUp);
        return c;
    };
    // The cases share one installation and one server, so their order matters: version.ini stays
    // deleted after the second case and system.ini after the fifth. The 503 is therefore given for
    // a file that no longer exists, and the malformed key is reported although the settings file
    // is gone too.
    const std::vector<Case> cases = {
        named(failed({"--server", deadUrl}, deadUrl, "9900004 U104"), "server not listening"),
        named(failed({"--server", Server().BaseUrl()}, Server().BaseUrl(), "9900005 U105"),
              "version file missing", [&] { fs::remove(Served() / "version.ini"); }),
        named(failed({"--server", Server().BaseUrl()}, Server().BaseUrl(), "9900006 U106"), "server failing",
              [&] { Server().SetStatus("version.ini", 503); }),
        named(failed({"--server", "ftp://127.0.0.1/"}, "ftp://127.0.0.1/", "9900003 U103"),
              "not an http address"),
        {"no settings file",
         [&] { fs::remove(Install() / "system.ini"); },
         {"--server", Server().BaseUrl()},
         {},
         {"not started, last error " + Said("9900001 U101")}},
        {"malformed trusted key",
         [] {},
         {"--server", Server().BaseUrl(), "--trust", "12zz"},
         {},
         {"not a public key: 12zz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setUp();
        std::vector<std::string> args{"update", Install().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const AdminRun run = RunAdmin(temp_.Path(), args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.lines, c.lines);
        EXPECT_EQ(run.errorLines, c.errors);
        // Whatever the failure, no file of the update may have arrived.
        EXPECT_FALSE(fs::exists(Install() / "readme.txt"));
    }
}

TEST_F(UpdateCommand, UpdatesASubLobbyFolderAndKeepsItsProgramWhenAnotherOneIsServed) {
    const AdminRun run = Update({"--sublobby", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // A sub-lobby run prints "started" twice and has no "version check done" line, unlike an
    // update of the main installation.
    EXPECT_THAT(run.lines,
                ElementsAre("started", "started", "file: lclobby/lclobby",
                            Received(Served() / "lclobby/lclobby"), "file done", "file: lclobby/notice.txt",
                            Received(Served() / "lclobby/notice.txt"), "file done",
                            "finished: restart not needed, last error 0", "last error 0"));
    const fs::path lobby = Install() / "lclobby";
    const std::string program = ReadText(Served() / "lclobby/lclobby");
    // Unlike the main program, the lobby program goes straight into place under its own name, with
    // no backup name and no restart, and it must come out executable.
    EXPECT_EQ(ReadText(lobby / "lclobby"), program);
    EXPECT_NE(fs::status(lobby / "lclobby").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(ReadText(lobby / "notice.txt"), ReadText(Served() / "lclobby/notice.txt"));
    EXPECT_EQ(IniValue(lobby / "system.ini", u"lobbyexe", u"exe"), "lclobby");
    EXPECT_EQ(IniValue(lobby / "system.ini", u"hall", u"lclobby"), "1");
    // The main installation is not touched by a sub-lobby update.
    EXPECT_FALSE(fs::exists(Install() / "readme.txt"));

    // Another lobby program than the signed one is refused, and the installed one stays.
    WriteText(Served() / "lclobby/lclobby", "#!/bin/sh\necho not the signed one\n");
    // Lowering the recorded version makes the program due again, while notice.txt stays current,
    // so only lclobby is fetched. The entry has no blanks around the equals sign, unlike the ones
    // in the demo's own files.
    Replace(Install() / "lclobby/system.ini", "lclobby=1", "lclobby=0");
    const std::string url = Server().BaseUrl();
    const AdminRun refused = Update({"--sublobby", "1"});
    EXPECT_EQ(refused.exitCode, 1);
    // The "received" line comes before the refusal, because the digest can only be compared once
    // the whole file is there. "file done" never follows.
    EXPECT_THAT(refused.lines, ElementsAre("started", "started", "file: lclobby/lclobby",
                                           Received(Served() / "lclobby/lclobby"),
                                           "finished: restart not needed, last error " + Said("9900010 U110"),
                                           "last error " + Said("9900010 U110")));
    EXPECT_THAT(refused.errorLines,
                ElementsAre("refused: lclobby/lclobby: its digest differs from the signed one (served by " +
                                url + "/lclobby/lclobby)",
                            "server: " + url + "/lclobby/lclobby gave " + Said("9900010 U110"),
                            "error: lclobby/lclobby (" + Said("9900010 U110") + ")"));
    EXPECT_EQ(ReadText(lobby / "lclobby"), program);
    // The entry stays at the lowered 0, so the next update tries the program again.
    EXPECT_EQ(IniValue(lobby / "system.ini", u"hall", u"lclobby"), "0");

    // A kind without a folder, or with one outside the installation, starts nothing.
    Replace(Install() / "system.ini", "2 = p2plobby", "2 = ..\\p2plobby");
    // Kind 2 now names a folder outside the installation and kind 3 has none at all. Both end the
    // same way, before anything is started.
    for (const std::string kind : {"2", "3"}) {
        const AdminRun none = Update({"--sublobby", kind});
        EXPECT_EQ(none.exitCode, 1) << kind;
        // A code outside the catalogue is shown with the text the player would see for it.
        EXPECT_THAT(none.errorLines,
                    ElementsAre("not started, last error 271 UNKNOWN \"Error [UNKNOWN]! An unknown "
                                "error occurred. Please contact customer support.\""))
            << kind;
    }
    EXPECT_FALSE(fs::exists(temp_.Path() / "p2plobby"));
}

// --- what update prints, and when ---------------------------------------------------------------------

// The objects of --json lines, or an empty object for a line that is not one.
std::vector<QJsonObject> JsonObjects(const std::vector<std::string>& lines) {
    std::vector<QJsonObject> objects;
    for (const std::string& line : lines) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        EXPECT_TRUE(document.isObject()) << line;
        objects.push_back(document.object());
    }
    return objects;
}

// The names of the events in order. Progress events can be left out so that a test can list the
// fixed sequence without them.
std::vector<std::string> Events(const std::vector<QJsonObject>& objects, bool withProgress) {
    std::vector<std::string> events;
    for (const QJsonObject& object : objects) {
        const std::string event = object.value("event").toString().toStdString();
        if (withProgress || event != "progress") {
            events.push_back(event);
        }
    }
    return events;
}

TEST_F(UpdateCommand, JsonGivesAnObjectPerEventAndTheFailuresOnTheErrorStream) {
    const AdminRun run = Update({"--json"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    // With --json the progress comes as objects among the other lines, so no plain progress line
    // may appear.
    EXPECT_THAT(run.progress, testing::IsEmpty());
    const std::vector<QJsonObject> objects = JsonObjects(run.lines);
    EXPECT_THAT(Events(objects, false),
                ElementsAre("started", "check-done", "file", "received", "file-done", "file", "received",
                            "file-done", "file", "received", "file-done", "finished", "result"));
    std::vector<std::string> files;
    std::vector<long long> progress;
    for (const QJsonObject& object : objects) {
        if (object.value("event") == "file") {
            files.push_back(object.value("file").toString().toStdString());
        }
        if (object.value("event") == "progress") {
            // Progress is reported for start alone; the two smaller steps before it show only
            // their beginning and end. The total must be the full served size in each of these
            // events.
            EXPECT_EQ(object.value("file"), "start");
            EXPECT_EQ(object.value("total").toInteger(),
                      static_cast<long long>(fs::file_size(Served() / "start")));
            progress.push_back(object.value("received").toInteger());
        }
    }
    EXPECT_THAT(files, ElementsAre("readme.txt", "res/lobby.rar", "start"));
    // Nine events stand for 10 to 90 percent; completion is told by the "received" event.
    EXPECT_EQ(progress.size(), 9U);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(objects.back().value("lastError").toInteger(), 0);
    // A success carries the number 0 but no catalogue name, so a reader of the output must not
    // expect the field to be there.
    EXPECT_FALSE(objects.back().contains("name"));

    fs::remove(Served() / "version.ini");
    const AdminRun failed = Update({"--json"});
    EXPECT_EQ(failed.exitCode, 1);
    // Progress events are included this time, so that a stray one would be noticed.
    EXPECT_THAT(Events(JsonObjects(failed.lines), true), ElementsAre("started", "finished", "result"));
    std::istringstream errorLines(failed.errors);
    std::vector<std::string> errors;
    for (std::string line; std::getline(errorLines, line);) {
        errors.push_back(line);
    }
    // Both failures go to the error stream as objects too: first which address failed, then which
    // file was affected. Each carries the same number, name and text.
    const std::vector<QJsonObject> errorObjects = JsonObjects(errors);
    EXPECT_THAT(Events(errorObjects, true), ElementsAre("server-failed", "error"));
    ASSERT_EQ(errorObjects.size(), 2U);
    EXPECT_EQ(errorObjects[0].value("address").toString().toStdString(), Server().BaseUrl() + "/version.ini");
    EXPECT_EQ(errorObjects[1].value("file"), "version.ini");
    for (const QJsonObject& object : errorObjects) {
        EXPECT_EQ(object.value("code").toInteger(), 9900005);
        EXPECT_EQ(object.value("name"), "U105");
        EXPECT_EQ(object.value("text"), "Error [U105]! The update server refused the request.");
    }
}

// Piped, a download shows a line at each tenth of the file, and every line leaves as it happens, not
// when the tool ends.
TEST_F(UpdateCommand, APipedDownloadShowsALinePerTenthAndEveryLineLeavesAtOnce) {
    const AdminRun run = Update();
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    const auto total = static_cast<std::uint64_t>(fs::file_size(Served() / "start"));
    ASSERT_EQ(run.progress.size(), 9U) << testing::PrintToString(run.progress);
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < run.progress.size(); ++i) {
        SCOPED_TRACE(run.progress[i]);
        const std::string percent = std::to_string((i + 1) * 10) + "%";
        const std::string prefix = "progress: start " + percent + " (";
        const std::string suffix = " of " + std::to_string(total) + " bytes)";
        // Asserted before cutting, because the subtraction below assumes that both ends are
        // present; on a shorter line it would wrap around.
        ASSERT_TRUE(run.progress[i].starts_with(prefix) && run.progress[i].ends_with(suffix));
        const std::uint64_t received = std::stoull(
            run.progress[i].substr(prefix.size(), run.progress[i].size() - prefix.size() - suffix.size()));
        // The line for a tenth must show a count inside that tenth. With a total of 1000, the line
        // at index 2 says 30% and needs at least 300 and less than 400 bytes. Multiplying by ten
        // avoids the rounding a division would bring.
        EXPECT_GE(received * 10, total * (i + 1));
        EXPECT_LT(received * 10, total * (i + 2));
        EXPECT_GT(received, before);
        before = received;
    }

    // The program file is held back by the server: what came before it is there while the tool still runs.
    fs::remove_all(Install());
    // The run above has brought the installation up to date, so it is replaced with a fresh copy;
    // otherwise start would not be fetched again.
    fs::copy(kDemoInstall, Install(), fs::copy_options::recursive);
    Server().SetDelay("start", 3000);
    const fs::path out = temp_.Path() / "held.out";
    // The shell sends the output to a file and then becomes the tool through exec, so the process
    // waited for below is the tool itself. Paths are passed as separate arguments and need no
    // quoting; the lone "sh" fills $0.
    std::optional<platform::Process> process = platform::Process::Spawn(
        {"/bin/sh", "-c", "o=$1; shift; exec \"$@\" >\"$o\" 2>/dev/null", "sh", out.string(), kAdmin,
         "update", Install().string(), "--server", Server().BaseUrl(), "--trust", trustedKey_});
    ASSERT_TRUE(process);
    bool seen = false;
    for (int i = 0; i < 250 && !seen; ++i) {
        // The line break is part of the search, so a half-written line does not count. The loop
        // looks up to 250 times, 10 milliseconds apart.
        seen = ReadText(out).find("file: start\n") != std::string::npos;
        if (!seen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(seen);
    // Wait(0) only asks whether the tool has ended. If it had, the line could have been written at
    // exit, which would prove nothing. After that, Wait(-1) waits for the end without a limit.
    EXPECT_FALSE(process->Wait(0)) << "the tool ended before the held file arrived";
    EXPECT_TRUE(process->Wait(-1));
    EXPECT_EQ(process->ExitCode(), 0U);
}

// On a terminal the progress is one bar redrawn in place as the figure grows, never a line per tenth.
TEST_F(UpdateCommand, OnATerminalADownloadShowsABarRedrawnInPlace) {
    const fs::path out = temp_.Path() / "terminal.out";
    // script gives the tool a terminal of its own; every argument here is free of blanks and quotes.
    std::string command = std::string(kAdmin) + " update " + Install().string() + " --server " +
                          Server().BaseUrl() + " --trust " + trustedKey_;
    std::optional<platform::Process> process =
        platform::Process::Spawn({"/bin/sh", "-c", "o=$1; exec script -qec \"$2\" /dev/null >\"$o\" 2>&1",
                                  "sh", out.string(), command});
    ASSERT_TRUE(process);
    ASSERT_TRUE(process->Wait(60000));
    EXPECT_EQ(process->ExitCode(), 0U) << ReadText(out);
    const std::string text = ReadText(out);
    EXPECT_EQ(text.find("progress: "), std::string::npos);
    std::vector<int> percents;
    const std::string bar = "] ";
    // Every redraw begins with a carriage return and an opening bracket. The assignment in the
    // condition moves to the next one, and the increment steps past it so that the same bar is not
    // found again.
    for (std::size_t at = 0; (at = text.find("\r[", at)) != std::string::npos; ++at) {
        const std::size_t close = text.find(bar, at);
        const std::size_t sign = text.find("% start", close);
        // The figure must come before the next carriage return; otherwise it belongs to a later
        // redraw. For the last bar there may be no further one, and find then gives npos, which is
        // larger than any position. From "] 40% start" the part between bracket and percent sign
        // gives 40.
        if (close != std::string::npos && sign != std::string::npos && sign < text.find('\r', at + 1)) {
            percents.push_back(std::stoi(text.substr(close + bar.size(), sign - close - bar.size())));
        }
    }
    ASSERT_GE(percents.size(), 10U) << text.substr(0, 2000);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // The list is sorted, so equal figures would be neighbours; with none found, each redraw shows
    // a higher figure than the one before.
    EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end()) << "a figure drawn twice";
    EXPECT_EQ(percents.back(), 100);
    // After the last redraw the bar's line is ended, so the next message starts on a line of its
    // own. The terminal turns the tool's line feed into carriage return and line feed.
    EXPECT_THAT(text, HasSubstr("% start\r\nreceived "));
}

} // namespace
