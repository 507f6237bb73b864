// vestibar-admin verify on an installation with a changed, a missing and an extra file against its
// signed version file, served on 127.0.0.1: each difference named, --json, --repair fetching what
// differs and leaving the extra file, and the exit codes.

#include "tests/vestibar-admin/AdminTestSupport.h"
#include "tools/sim/UpdateServer.h"
#include "update/SignedVersionFile.h"
#include "update/TreeSigning.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using admintest::AdminRun;
using admintest::ReadText;
using admintest::RunAdmin;
using admintest::WriteText;
using platform::testing::ScratchFolder;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

// Each test gets its own scratch folder holding a published tree under served/up and an
// installation under install. SetUp builds both, signs the published one and starts the server;
// the tests then run the command through Verify or RunAdmin and look at exit code, output and
// files.
class VerifyCommand : public ::testing::Test {
protected:
    void SetUp() override {
        const auto pair = update::GenerateKeyPair();
        ASSERT_TRUE(pair);
        key_ = *pair;
        // dir=up names the folder below the server root, so it has to match the "up" folder
        // written under Served().
        const std::string settings =
            "[update]\ndir=up\n[version]\nini=1\n[defaultlang]\nlang=1\n[language]\n1=One\n[hall]\n"
            "a.txt=1\nb.txt=1\nres\\c.txt=1\n";
        // Every file has version 1 here and in system.ini, so version numbers alone show no
        // difference; b.txt can only be found by its content.
        WriteText(Served() / "up" / "version.ini",
                  "[version]\nini=1\n[hall]\na.txt=1\nb.txt=1\nres\\c.txt=1\n");
        WriteText(Served() / "up" / "a.txt", "published a");
        WriteText(Served() / "up" / "b.txt", "published b");
        WriteText(Served() / "up" / "res" / "c.txt", "published c");
        // Signing comes after the published files are written, since the signature has to cover
        // their final content. A file changed under up after this would no longer fit its signed
        // digest.
        ASSERT_TRUE(update::SignTree((Served() / "up").string(), key_.privateKey, update::NowSeconds() + 3600)
                        .problems.empty());
        WriteText(Install() / "system.ini", settings);
        WriteText(Install() / "a.txt", "published a");
        // Of the three published files, a.txt matches, b.txt has other content and res\c.txt is
        // never written, which gives exactly two differences.
        WriteText(Install() / "b.txt", "changed by hand");
        WriteText(Install() / "extra.txt", "the player's own");
        server_.emplace(Served().string());
        ASSERT_TRUE(server_->Start());
    }

    fs::path Install() const { return dir_.Path() / "install"; }
    fs::path Served() const { return dir_.Path() / "served"; }

    // Trusts the key that signed the tree. The extra arguments go after the fixed ones, so a test
    // can add a switch or give --trust a second time.
    AdminRun Verify(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"verify",           Install().string(), "--server",
                                      server_->BaseUrl(), "--trust",          update::ToHex(key_.publicKey)};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunAdmin(dir_.Path(), args);
    }

    ScratchFolder dir_;
    update::KeyPair key_;
    // Optional because it is built only once the served folder is filled. Declared after dir_, it
    // is destroyed first, while the folder still exists.
    std::optional<sim::UpdateServer> server_;
};

TEST_F(VerifyCommand, NamesTheChangedAndTheMissingFileAndNotTheExtraOne) {
    const AdminRun run = Verify();
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    // A plain string in Contains must equal a whole output line, not just part of one.
    EXPECT_THAT(run.lines,
                Contains("difference: b.txt differs from the published file (not its signed digest)"));
    EXPECT_THAT(run.lines, Contains("difference: res\\c.txt is missing"));
    EXPECT_THAT(run.lines, Contains("2 differences"));
    // "extra.txt" also ends in "a.txt", so a line naming either file fails this check.
    EXPECT_THAT(run.lines, Not(Contains(HasSubstr("a.txt"))));
    EXPECT_THAT(run.lines, Not(Contains(HasSubstr("extra.txt"))));
    EXPECT_EQ(ReadText(Install() / "b.txt"), "changed by hand"); // a check changes nothing
}

TEST_F(VerifyCommand, JsonGivesEachDifferenceItsKindAndFile) {
    const AdminRun run = Verify({"--json"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.lines,
                Contains(AllOf(HasSubstr("\"kind\":\"changed\""), HasSubstr("\"file\":\"b.txt\""))));
    // JSON escapes the backslash, so the output holds res\\c.txt with two, where the plain text
    // above has one.
    EXPECT_THAT(run.lines,
                Contains(AllOf(HasSubstr("\"kind\":\"missing\""), HasSubstr("\"file\":\"res\\\\c.txt\""))));
}

TEST_F(VerifyCommand, RepairFetchesWhatDiffersAndLeavesTheExtraFile) {
    const AdminRun repaired = Verify({"--repair"});
    EXPECT_EQ(repaired.exitCode, 0) << repaired.errors;
    EXPECT_THAT(repaired.lines, Contains("the installation matches its signed version file"));
    EXPECT_EQ(ReadText(Install() / "b.txt"), "published b");
    EXPECT_EQ(ReadText(Install() / "res" / "c.txt"), "published c");
    EXPECT_EQ(ReadText(Install() / "extra.txt"), "the player's own");
    EXPECT_EQ(server_->RequestCount("up/a.txt"), 0U); // what matched is not fetched

    // A second run without --repair shows that the repaired files stay on disk and that extra.txt
    // alone does not count as a difference.
    const AdminRun again = Verify();
    EXPECT_EQ(again.exitCode, 0) << again.errors;
}

TEST_F(VerifyCommand, AVersionFileSignedByAnotherKeyCannotBeChecked) {
    const auto other = update::GenerateKeyPair();
    ASSERT_TRUE(other);
    // Calls RunAdmin directly so that the other key is the only one trusted; server and tree stay
    // the same.
    const AdminRun run = RunAdmin(dir_.Path(), {"verify", Install().string(), "--server", server_->BaseUrl(),
                                                "--trust", update::ToHex(other->publicKey)});
    EXPECT_EQ(run.exitCode, 1);
    // Exit code 1 also stands for differences found, so the error text is what tells a refusal
    // apart.
    EXPECT_THAT(run.errors, HasSubstr("version.ini is refused"));
}

TEST_F(VerifyCommand, AWrongCommandLineExitsWithTwo) {
    EXPECT_EQ(RunAdmin(dir_.Path(), {"verify", Install().string()}).exitCode, 2); // no server
    EXPECT_EQ(Verify({"--trust", "not-a-key"}).exitCode, 2);
}

} // namespace
