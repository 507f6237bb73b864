// Updates under signed version files against an update server on loopback: what a man in the middle or
// a broken mirror serves is refused with its code and nothing of it is installed; older version files
// never come back; trust from the environment; a client without a trusted key installs no code.

#include "app/Settings.h"
#include "platform/Text.h"
#include "tests/update/UpdateFixture.h"
#include "tests/web/RecordingLogger.h"
#include "update/KeptSerials.h"
#include "update/UpdateErrors.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace updatetest {
namespace {

using ::testing::ElementsAre;
using update::BytesDigest;
using update::WithSignedSections;

// Takes the length from the array, so zero bytes inside a signature are kept. The signature files
// hold these raw bytes, not hex text.
std::string Text(const update::SignatureBytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string SignatureOf(std::string_view text, const update::PrivateKey& key) {
    // The span only views the text, and the signature covers exactly these bytes: one byte added
    // to the published file afterwards makes it invalid. If signing fails, value() throws and the
    // test fails there.
    return Text(update::Sign(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()), key)
                    .value());
}

// How many logged lines hold `part`.
std::size_t Count(const web::testing::RecordingLogger& log, std::string_view part) {
    // The lines are held in one local vector so that both iterators belong to the same container.
    // A line that holds the part twice still counts once.
    const std::vector<std::string> lines = log.Lines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}

constexpr std::string_view kInstalledSettings =
    "[update]\ndir=up\n[version]\nini=1\n[defaultlang]\nlang=2\n[language]\n2=English\n"
    "[agent server]\nhost=127.0.0.1\n[hall]\na.txt=1\n";
// The published settings name another agent server: what a man in the middle would like installed.
constexpr std::string_view kPublishedSettings =
    "[update]\ndir=up\n[version]\nini=2\n[defaultlang]\nlang=2\n[language]\n2=English\n"
    "[agent server]\nhost=10.9.9.9\n[hall]\n";
// Each entry is ahead of the installed settings: ini is 2 against 1, a.txt is 2 against 1, and
// agent.ini has no installed entry. An accepted version file therefore leaves work to do for the
// settings and for both files.
constexpr std::string_view kVersionBody = "[version]\nini=2\n[hall]\na.txt=2\nagent.ini=2\n";

class SignedUpdate : public UpdateFixture {
protected:
    // Installed and published copies differ in every file, so a later look at the contents tells
    // which one is in place. The second key pair is valid but not among the trusted keys. If it
    // can't be made, the assertion ends the set-up and the test body does not run.
    void SetUp() override {
        UpdateFixture::SetUp();
        const auto other = update::GenerateKeyPair();
        ASSERT_TRUE(other.has_value());
        other_ = *other;
        Local("system.ini", kInstalledSettings);
        Local("a.txt", "old a");
        Local("agent.ini", "the player's agent keys");
        Publish("a.txt", "new a");
        Publish("agent.ini", "the operator's agent keys");
        Publish("system.ini", kPublishedSettings);
    }

    // As a default argument this is evaluated at each call, so a version file made late in a test
    // still has its full hour.
    static std::int64_t InAnHour() { return update::NowSeconds() + 3600; }
    // The operator's signed version file over `body` with the digests of the files as now published.
    std::string Signed(std::string_view body, std::uint64_t serial, std::int64_t expires = InAnHour()) {
        // The digests are taken from fixed texts, the ones SetUp publishes, and not from the
        // served folder. A test that publishes other bytes afterwards thus creates a mismatch. The
        // result is the text alone; its signature is added by PublishSignedAs or written by hand.
        return WithSignedSections(body, serial, expires,
                                  {{"a.txt", BytesDigest("new a")},
                                   {"agent.ini", BytesDigest("the operator's agent keys")},
                                   {"system.ini", BytesDigest(kPublishedSettings)}});
    }
    // The installation as it was before any update.
    void ExpectUntouched() {
        // version.ini is not looked at here, so callers that expect it to be absent check that
        // themselves.
        EXPECT_EQ(LocalText("system.ini"), kInstalledSettings);
        EXPECT_EQ(LocalText("a.txt"), "old a");
        EXPECT_EQ(LocalText("agent.ini"), "the player's agent keys");
        EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
    }
    // A new updater has no memory of the run before, so whatever still has an effect was read from
    // disk. The events are cleared first, so the last one belongs to this run.
    std::vector<std::string> RunFresh() {
        observer_.Clear();
        MakeUpdater();
        return RunMain();
    }

    update::KeyPair other_;
};

// Declared ahead because the two types need each other: the case holds a function taking the
// fixture, and the fixture is parameterised with the case. A reference to an incomplete type is
// enough for that.
class BadVersionFile;
// Several problems share one code: a missing and an invalid signature both end as
// kVersionFileUnsigned, while serial, expiry and kept-state problems end as kVersionFileStale. The
// problem field therefore pins down which check refused the file, so a case can't pass for the
// wrong reason.
struct VersionFileCase {
    const char* name;
    std::function<void(BadVersionFile&)> publish;
    std::int32_t code;
    update::VersionFileProblem problem; // the check the trace log names
};

// The case functions are free lambdas, not members, and can't reach protected members of the
// fixture. The using declarations make the ones they need public.
class BadVersionFile : public SignedUpdate, public ::testing::WithParamInterface<VersionFileCase> {
public:
    using SignedUpdate::ExpectUntouched;
    using SignedUpdate::other_;
    using SignedUpdate::Publish;
    using SignedUpdate::PublishSignedAs;
    using SignedUpdate::Signed;
    using SignedUpdate::StateFolder;
    using UpdateFixture::autoSign_;
    using UpdateFixture::Install;
    using UpdateFixture::key_;
    using UpdateFixture::Served;
};

// A version file that is not the operator's, or that the operator's clock and serial do not vouch for,
// stops the update before any other file is fetched and before it is copied into the program folder.
TEST_P(BadVersionFile, StopsTheUpdateBeforeAnythingElseIsFetched) {
    // Runs before the updater is made, so a spoiled state file is already in place when the client
    // starts.
    GetParam().publish(*this);
    web::testing::RecordingLogger log;
    MakeUpdater().SetLogger(&log);

    const std::string code = std::to_string(GetParam().code);
    EXPECT_THAT(RunMain(), ElementsAre("Started", "Error version.ini " + code, "Finished 0 " + code));
    // The full list of requests is compared, in order: the signature is asked for in every case,
    // also where it is missing, and neither the settings nor a listed file follows.
    EXPECT_EQ(Server().Requests(), (std::vector<std::string>{"up/version.ini", "up/version.ini.sig"}));
    EXPECT_FALSE(LocalExists("version.ini"));
    ExpectUntouched();
    // The updater belongs to the fixture and outlives this function's logger, so it must let go of
    // it before the function returns.
    updater_->SetLogger(nullptr);
    EXPECT_EQ(
        Count(log, "CUpdater refused version.ini: " + std::string(update::Describe(GetParam().problem))), 1U)
        << testing::PrintToString(log.Lines());
}

// A string copy, so that the cases can append sections with +.
std::string Body() {
    return std::string(kVersionBody);
}

// Places a text and a signature that need not belong together. Automatic signing is switched off
// before the text is published, so that the signature given here is the one that stays beside it.
void SignWith(BadVersionFile& f, const std::string& text, const std::string& signature) {
    f.autoSign_ = false;
    f.Publish("version.ini", text);
    f.Publish("version.ini.sig", signature);
}

// Each case spoils one thing and leaves the rest valid. The first five concern the signature, the
// next five the serial, then come two for the expiry and two for the serial kept on this machine.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadVersionFile,
    ::testing::Values(
        VersionFileCase{"signatureMissing",
                        [](BadVersionFile& f) {
                            f.PublishSignedAs("version.ini", f.Signed(Body(), 5));
                            // The file was signed properly, and its signature is removed
                            // afterwards, so the missing file is the only thing wrong.
                            std::filesystem::remove(f.Served() / "up" / "version.ini.sig");
                        },
                        update::kVersionFileUnsigned, update::VersionFileProblem::SignatureMissing},
        VersionFileCase{"signatureShort",
                        [](BadVersionFile& f) {
                            const std::string text = f.Signed(Body(), 5);
                            // Even a correct beginning is refused when the signature has been cut
                            // to 63 bytes.
                            SignWith(f, text, SignatureOf(text, f.key_.privateKey).substr(0, 63));
                        },
                        update::kVersionFileUnsigned, update::VersionFileProblem::SignatureInvalid},
        VersionFileCase{"signatureLong",
                        [](BadVersionFile& f) {
                            const std::string text = f.Signed(Body(), 5);
                            // The signature itself is right but a line break follows it, as a text
                            // editor might leave one. The length has to match exactly; extra bytes
                            // are not skipped.
                            SignWith(f, text, SignatureOf(text, f.key_.privateKey) + "\n");
                        },
                        update::kVersionFileUnsigned, update::VersionFileProblem::SignatureInvalid},
        VersionFileCase{"signatureOverOtherBytes",
                        [](BadVersionFile& f) {
                            const std::string text = f.Signed(Body(), 5);
                            // The signature is genuine for the text without the added section, so
                            // a check of anything less than the whole file would let the new entry
                            // through.
                            SignWith(f, text + "[hall]\nevil.so=1\n", SignatureOf(text, f.key_.privateKey));
                        },
                        update::kVersionFileUnsigned, update::VersionFileProblem::SignatureInvalid},
        VersionFileCase{"untrustedKey",
                        [](BadVersionFile& f) {
                            f.PublishSignedAs("version.ini", f.Signed(Body(), 5), &f.other_.privateKey);
                        },
                        update::kVersionFileUnsigned, update::VersionFileProblem::SignatureInvalid},
        VersionFileCase{"noSignedSection",
                        [](BadVersionFile& f) { f.PublishSignedAs("version.ini", Body()); },
                        update::kVersionFileStale, update::VersionFileProblem::SerialMissing},
        VersionFileCase{"serialZero",
                        [](BadVersionFile& f) { f.PublishSignedAs("version.ini", f.Signed(Body(), 0)); },
                        update::kVersionFileStale, update::VersionFileProblem::SerialMalformed},
        VersionFileCase{"serialNegative",
                        [](BadVersionFile& f) {
                            // Written by hand because the serial parameter of Signed is unsigned
                            // and can't carry -5. The far expiry keeps the date from being the
                            // reason for the refusal.
                            f.PublishSignedAs("version.ini",
                                              Body() + "[signed]\nserial=-5\nexpires=2099-01-01T00:00:00Z\n");
                        },
                        update::kVersionFileStale, update::VersionFileProblem::SerialMalformed},
        VersionFileCase{"serialPast2To63",
                        [](BadVersionFile& f) {
                            // This is 2 to the 63rd, one more than the largest signed 64-bit
                            // number, 9223372036854775807. It would still fit an unsigned 64-bit
                            // integer, so the limit has to be checked and does not follow from an
                            // overflow while reading.
                            f.PublishSignedAs("version.ini", Body() + "[signed]\nserial=9223372036854775808\n"
                                                                      "expires=2099-01-01T00:00:00Z\n");
                        },
                        update::kVersionFileStale, update::VersionFileProblem::SerialMalformed},
        VersionFileCase{"serialNotANumber",
                        [](BadVersionFile& f) {
                            // A reader that stops at the first character that is not a digit would
                            // take this as 5 and accept it. The whole value has to be a number.
                            f.PublishSignedAs("version.ini",
                                              Body() + "[signed]\nserial=5a\nexpires=2099-01-01T00:00:00Z\n");
                        },
                        update::kVersionFileStale, update::VersionFileProblem::SerialMalformed},
        VersionFileCase{"expiresMalformed",
                        [](BadVersionFile& f) {
                            // The date lacks the T, the seconds and the closing Z of the accepted
                            // form. It lies far ahead, so a lenient reader would see nothing
                            // expired.
                            f.PublishSignedAs("version.ini",
                                              Body() + "[signed]\nserial=5\nexpires=2099-01-01 00:00\n");
                        },
                        update::kVersionFileStale, update::VersionFileProblem::ExpiryMalformed},
        VersionFileCase{"expired",
                        [](BadVersionFile& f) {
                            // One second in the past is enough, and since the clock moves on
                            // before the client looks, the result does not depend on how fast the
                            // test runs.
                            f.PublishSignedAs("version.ini", f.Signed(Body(), 5, update::NowSeconds() - 1));
                        },
                        update::kVersionFileStale, update::VersionFileProblem::Expired},
        VersionFileCase{"stateFileCorrupt",
                        [](BadVersionFile& f) {
                            f.PublishSignedAs("version.ini", f.Signed(Body(), 5));
                            const update::KeptSerials store(f.StateFolder().string());
                            // The version file is valid here; the fault is in the client's own
                            // record. A lenient reader would take 3 from it, find 5 newer and go
                            // on. An unreadable record has to stop the update, because the client
                            // can no longer tell which serials are too old.
                            WriteFile(store.PathOf(f.Install().string(), "version.ini"), "serial=3 or so\n");
                        },
                        update::kVersionFileStale, update::VersionFileProblem::KeptSerialUnreadable},
        VersionFileCase{"stateFileAFolder",
                        [](BadVersionFile& f) {
                            f.PublishSignedAs("version.ini", f.Signed(Body(), 5));
                            const update::KeptSerials store(f.StateFolder().string());
                            // A folder where the record should be exists but can't be read as a
                            // file. It must not count as a first run with no serial kept, which
                            // would accept any serial.
                            std::filesystem::create_directories(
                                store.PathOf(f.Install().string(), "version.ini"));
                        },
                        update::kVersionFileStale, update::VersionFileProblem::KeptSerialUnreadable}),
    [](const auto& p) { return std::string(p.param.name); });

class ManInTheMiddle;
// The fetched field separates two kinds of refusal: wrong bytes are noticed after the download,
// while a missing or malformed digest is known beforehand and saves the request.
struct DigestCase {
    const char* name;
    std::function<void(ManInTheMiddle&)> spoil; // after the operator's tree is published
    std::string failed;                         // the file that fails
    bool fetched;                               // whether its bytes were asked for at all
};

class ManInTheMiddle : public SignedUpdate, public ::testing::WithParamInterface<DigestCase> {
public:
    using SignedUpdate::Publish;
    using SignedUpdate::PublishSignedAs;
    using SignedUpdate::Signed;
};

// Under the operator's signed version file, a file with other bytes than the signed ones, or one the
// version file has no valid digest for, is refused (U110) and nothing of it is installed.
TEST_P(ManInTheMiddle, ServedFilesNeedTheirSignedDigest) {
    PublishSignedAs("version.ini", Signed(kVersionBody, 5));
    // The operator's valid version file comes first, so a case may either replace one served file
    // under it or publish another version file in its place.
    GetParam().spoil(*this);
    MakeUpdater();

    const std::string code = std::to_string(update::kBadDigest);
    const std::string& failed = GetParam().failed;
    const std::vector<std::string> events = RunMain();
    // Has to be an assertion that ends the test, because the next line counts back from the end of
    // the list.
    ASSERT_GE(events.size(), 3U);
    EXPECT_EQ(events[events.size() - 2], "Error " + failed + " " + code);
    EXPECT_EQ(events.back(), "Finished 0 " + code);
    // One request, not more: with a single server, wrong bytes are not asked for again.
    EXPECT_EQ(Server().RequestCount("up/" + failed), GetParam().fetched ? 1U : 0U);
    // Single files have no signature of their own. They are vouched for by their digest in the
    // signed version file.
    EXPECT_EQ(Server().RequestCount("up/" + failed + ".sig"), 0U);
    EXPECT_EQ(LocalText("agent.ini"), "the player's agent keys");
    // When the settings are refused, the files after them are left alone too, so a.txt is still
    // the old one. When another file fails, a.txt may already have been replaced, so it is not
    // checked then.
    if (failed == "system.ini") {
        EXPECT_EQ(LocalText("system.ini"), kInstalledSettings);
        EXPECT_EQ(LocalText("a.txt"), "old a");
    }
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManInTheMiddle,
    ::testing::Values(
        DigestCase{"agentIniWithOtherKeys",
                   [](ManInTheMiddle& f) { f.Publish("agent.ini", "a man in the middle's agent keys"); },
                   "agent.ini", true},
        DigestCase{"settingsNamingAnotherAgentServer",
                   [](ManInTheMiddle& f) {
                       // The signed text is still there in full and only has a section added, so a
                       // comparison of its beginning would not notice the change.
                       f.Publish("system.ini",
                                 std::string(kPublishedSettings) + "[agent server]\nhost2=10.6.6.6\n");
                   },
                   "system.ini", true},
        DigestCase{"fileListedButWithoutDigest",
                   [](ManInTheMiddle& f) {
                       // agent.ini stands in the [hall] list of the body but is left out of the
                       // digests. Being listed is not enough: without a digest the file is not
                       // even asked for.
                       f.PublishSignedAs(
                           "version.ini",
                           WithSignedSections(kVersionBody, 5, update::NowSeconds() + 60,
                                              {{"a.txt", BytesDigest("new a")},
                                               {"system.ini", BytesDigest(kPublishedSettings)}}));
                   },
                   "agent.ini", false},
        DigestCase{"digestOfTheWrongLength",
                   [](ManInTheMiddle& f) {
                       // One character too many after an otherwise correct digest. agent.ini has
                       // no digest here either, but a.txt stands before it in the version file and
                       // is the one reported.
                       f.PublishSignedAs(
                           "version.ini",
                           WithSignedSections(kVersionBody, 5, update::NowSeconds() + 60,
                                              {{"a.txt", BytesDigest("new a") + "0"},
                                               {"system.ini", BytesDigest(kPublishedSettings)}}));
                   },
                   "a.txt", false},
        DigestCase{"digestNotHex",
                   [](ManInTheMiddle& f) {
                       std::string digest = BytesDigest("new a");
                       // Keeps the length right and puts in a character that is no hex digit, so
                       // the check of the characters is tested apart from the check of the length.
                       digest[10] = 'x';
                       f.PublishSignedAs(
                           "version.ini",
                           WithSignedSections(
                               kVersionBody, 5, update::NowSeconds() + 60,
                               {{"a.txt", digest}, {"system.ini", BytesDigest(kPublishedSettings)}}));
                   },
                   "a.txt", false}),
    [](const auto& p) { return std::string(p.param.name); });

class OverlongMetadata;
struct OverlongCase {
    const char* name;
    std::string path;                                   // the file served far longer than its kind may be
    // Takes the fixture because the signature can only be made with its key, which exists once the
    // test has been set up.
    std::function<std::string(OverlongMetadata&)> body; // what is served at `path`
    std::int32_t code;
    // Empty for the version file itself: it already fails as a transfer, before the checks that
    // log a problem see it.
    std::optional<update::VersionFileProblem> problem; // the check the trace log names, when one refuses it
};

class OverlongMetadata : public SignedUpdate, public ::testing::WithParamInterface<OverlongCase> {
public:
    using SignedUpdate::PublishSignedAs;
    using SignedUpdate::Signed;
    using UpdateFixture::key_;
};

// The smallest length past the limit for version files, so a limit that is off by one would be
// noticed.
constexpr std::size_t kOverlongBytes = update::kMaxVersionFileBytes + 1;

// A version file or a signature that announces more bytes than such a file may have is refused from its
// announced length: the update stops as for any other unusable version file, and the body is not taken
// in (it would go to the disk and then whole into memory).
TEST_P(OverlongMetadata, IsRefusedByItsLengthAndNotDownloaded) {
    PublishSignedAs("version.ini", Signed(kVersionBody, 5));
    // Replaces one of the two valid files published above, so the length of that one is what the
    // client stumbles over.
    Publish(GetParam().path, GetParam().body(*this));
    // Slow enough that a client taking the body in would have it nearly all sent before it could judge it.
    Server().SetRate(8U << 20);
    web::testing::RecordingLogger log;
    MakeUpdater().SetLogger(&log);

    const std::string code = std::to_string(GetParam().code);
    EXPECT_THAT(RunMain(), ElementsAre("Started", "Error version.ini " + code, "Finished 0 " + code));
    // The bound is 4194304 bytes and not zero, because the server may have sent some of the body
    // before the client closes the connection.
    EXPECT_LT(Server().BytesServed("up/" + GetParam().path), 4U << 20);
    EXPECT_FALSE(LocalExists("version.ini"));
    ExpectUntouched();
    updater_->SetLogger(nullptr);
    if (GetParam().problem) {
        EXPECT_EQ(
            Count(log, "CUpdater refused version.ini: " + std::string(update::Describe(*GetParam().problem))),
            1U)
            << testing::PrintToString(log.Lines());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlongMetadata,
                         ::testing::Values(OverlongCase{"signature", "version.ini.sig",
                                                        [](OverlongMetadata& f) {
                                                            const std::string text =
                                                                f.Signed(kVersionBody, 5);
                                                            std::string signature =
                                                                SignatureOf(text, f.key_.privateKey);
                                                            // The first bytes remain the genuine signature and
                                                            // zeros follow. A client that read just as many
                                                            // bytes as it needs and ignored the rest would
                                                            // accept it.
                                                            signature.resize(kOverlongBytes, '\0');
                                                            return signature;
                                                        },
                                                        update::kVersionFileUnsigned,
                                                        update::VersionFileProblem::SignatureInvalid},
                                           OverlongCase{"versionFile", "version.ini",
                                                        [](OverlongMetadata& f) {
                                                            std::string text = f.Signed(kVersionBody, 5);
                                                            // Semicolons begin a comment in INI files, so the
                                                            // padding adds no entries and the text stays
                                                            // readable as a version file apart from its length.
                                                            text.resize(kOverlongBytes, ';');
                                                            return text;
                                                        },
                                                        update::kTransfer, std::nullopt}),
                         [](const auto& p) { return std::string(p.param.name); });

// A mirror that serves other bytes than the signed ones is passed over for the next server.
TEST_F(SignedUpdate, AFileWithOtherBytesIsFetchedFromTheNextServer) {
    PublishSignedAs("version.ini", Signed(kVersionBody, 5));
    TempFolder mirror;
    // The whole tree is copied, with the valid version file and its signature, so the mirror
    // passes those checks and fails at a.txt alone.
    std::filesystem::copy(Served(), mirror.Path(), std::filesystem::copy_options::recursive);
    WriteFile(mirror.Path() / "up" / "a.txt", "a broken mirror's a");
    sim::UpdateServer broken(mirror.Path().string());
    ASSERT_TRUE(broken.Start());
    update::CUpdater& updater = MakeUpdater();
    // The order of the servers matters: the broken one must come first, or its file would not be
    // asked for.
    updater.ClearServers();
    updater.AddServer(broken.BaseUrl());
    updater.AddServer(Server().BaseUrl());

    EXPECT_EQ(RunMain().back(), "Finished 0 0");
    EXPECT_EQ(LocalText("a.txt"), "new a");
    // Each server is asked once for the file: the mirror is not tried again after the wrong bytes.
    EXPECT_EQ(broken.RequestCount("up/a.txt"), 1U);
    EXPECT_EQ(Server().RequestCount("up/a.txt"), 1U);
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
}

// Serial 5, then 4, then 5 again, each by a client started anew: the older file is refused, the equal
// one accepted.
TEST_F(SignedUpdate, AnOlderVersionFileIsRefusedAcrossRunsAndAnEqualOneAccepted) {
    struct Run {
        std::uint64_t serial;
        std::int32_t code;
    };
    for (const Run run : {Run{5, 0}, Run{4, update::kVersionFileStale}, Run{5, 0}}) {
        SCOPED_TRACE(run.serial);
        // Puts the old state back before each run. Otherwise the first run would leave nothing to
        // update, and the third could not show that an equal serial still installs files.
        Local("system.ini", kInstalledSettings);
        Local("a.txt", "old a");
        PublishSignedAs("version.ini", Signed(kVersionBody, run.serial));
        const std::vector<std::string> events = RunFresh();
        EXPECT_EQ(events.back(), "Finished 0 " + std::to_string(run.code));
        EXPECT_EQ(LocalText("a.txt"), run.code == 0 ? "new a" : "old a");
        const update::KeptSerials store(StateFolder().string());
        // Stays 5 after all three runs: the refused serial 4 does not lower the record, or the
        // next older file would be accepted.
        EXPECT_EQ(store.Load(Install().string(), "version.ini").serial, 5U);
    }
}

// The settings refresh installs a system.ini that names another update folder: the serial kept for the
// installation's version file stays, so the older file there is refused.
TEST_F(SignedUpdate, ASettingsRefreshDoesNotResetTheKeptSerial) {
    const std::string published = "[update]\ndir=old\n[version]\nini=2\n[defaultlang]\nlang=2\n[language]\n"
                                  "2=English\n[hall]\n";
    Publish("system.ini", published);
    // Serial 7 is accepted and kept in this first run. The empty [hall] leaves the settings as the
    // one file to install, and their digest is of the new text, not of the settings from SetUp.
    PublishSignedAs("version.ini", WithSignedSections("[version]\nini=2\n[hall]\n", 7, InAnHour(),
                                                      {{"system.ini", BytesDigest(published)}}));
    EXPECT_EQ(RunFresh().back(), "Finished 0 0");
    EXPECT_EQ(IniValue(Install() / "system.ini", u"update", u"dir"), "old");

    // What the refreshed settings now point at: an older, validly signed version file.
    WriteFile(Served() / "old" / "version.ini", Signed("[version]\nini=2\n[hall]\na.txt=2\n", 3));
    const std::string text = ReadFile(Served() / "old" / "version.ini");
    WriteFile(Served() / "old" / "version.ini.sig", SignatureOf(text, key_.privateKey));
    WriteFile(Served() / "old" / "a.txt", "new a");
    // The record is found by installation folder and file name, not by the folder on the server.
    // If the server folder were part of it, the new location would start without a serial and 3
    // would pass.
    EXPECT_EQ(RunFresh().back(), "Finished 0 " + std::to_string(update::kVersionFileStale));
    EXPECT_EQ(LocalText("a.txt"), "old a");
}

// The trusted keys of `start` come from the build and VESTIBAR_UPDATE_TRUST; a malformed variable trusts
// nothing of it, which leaves data updates unsigned and installs no code.
TEST_F(SignedUpdate, TrustComesFromTheEnvironment) {
    struct Case {
        const char* name;
        std::string variable;
        bool trusted;
        std::int32_t code;
    };
    const std::string ourKey = update::ToHex(key_.publicKey);
    const std::string otherKey = update::ToHex(other_.publicKey);
    PublishSignedAs("version.ini", Signed(kVersionBody, 5));
    // The first list mixes comma, space and a closing semicolon and still yields both keys. In the
    // last one a single bad entry discards the whole variable, our good key included, so the
    // client runs without trust, asks for no signature and takes a.txt as served.
    for (const Case& c : {Case{"ours among others", otherKey + ", " + ourKey + ";", true, 0},
                          Case{"another key only", otherKey, true, update::kVersionFileUnsigned},
                          Case{"malformed", ourKey + " 12zz", false, 0}}) {
        SCOPED_TRACE(c.name);
        Local("system.ini", kInstalledSettings);
        Local("a.txt", "old a");
        // The server counts on over the cases, so each case compares with the number it started
        // from.
        const std::size_t signatures = Server().RequestCount("up/version.ini.sig");
        // The variable is set just while the updater is constructed, which is when it has to be
        // read. Removing it straight afterwards keeps it from reaching later cases and tests.
        setenv(update::kTrustVariable, c.variable.c_str(), 1);
        update::UpdaterOptions options;
        options.settingsPath = platform::Utf8ToWide((Install() / "system.ini").string());
        options.programName = "start";
        options.stateFolder = StateFolder().string();
        options.host = &host_;
        update::CUpdater updater(std::move(options));
        unsetenv(update::kTrustVariable);
        RecordingObserver observer;
        updater.SetObserver(&observer);
        updater.AddServer(Server().BaseUrl());
        ASSERT_TRUE(updater.StartMainUpdate());
        updater.WaitForUpdates();
        EXPECT_EQ(observer.Events().back(), "Finished 0 " + std::to_string(c.code));
        EXPECT_EQ(LocalText("a.txt"), c.code == 0 ? "new a" : "old a");
        EXPECT_EQ(Server().RequestCount("up/version.ini.sig") - signatures, c.trusted ? 1U : 0U);
    }
}

// Without a trusted key data files follow as served, code is never installed, and each update says so
// once in the trace log.
TEST_F(SignedUpdate, WithoutATrustedKeyDataIsTakenAsServedAndNoCodeInstalled) {
    // ini equals the installed 1, so no new settings are due. a.txt and the new library are, and
    // they differ in kind: one is data, the other code.
    Publish("version.ini", "[version]\nini=1\n[hall]\na.txt=2\nlib/evil.so=1\n");
    Publish("lib/evil.so", "code");
    web::testing::RecordingLogger log;
    update::CUpdater& updater = MakeUpdater("start", false);
    updater.SetLogger(&log);

    ASSERT_TRUE(updater.StartMainUpdate());
    updater.WaitForUpdates();
    updater.SetLogger(nullptr);
    EXPECT_EQ(LocalText("a.txt"), "new a");
    EXPECT_FALSE(LocalExists("lib/evil.so"));
    // The code is refused by its name before any request, not after a download.
    EXPECT_EQ(Server().RequestCount("up/lib/evil.so"), 0U);
    EXPECT_EQ(Server().RequestCount("up/version.ini.sig"), 0U);
    EXPECT_EQ(Count(log, "no trusted update key"), 1U);
    EXPECT_EQ(Count(log, "CUpdater refused lib/evil.so: code or an archive"), 1U);
}

// The sub-lobby's own version file is signed as well: a man in the middle's unsigned one, naming a new
// lobby program, installs nothing; nor does a sub-lobby system.ini whose [lobbyexe] names another file.
TEST_F(SignedUpdate, ASubLobbyUpdateRefusesWhatItsSignedVersionFileDoesNotVouchFor) {
    // The number 1 in [sublobbydir] is the one passed to StartSubLobbyUpdate below, and it stands
    // for the folder lc on both sides.
    Local("system.ini", std::string(kInstalledSettings) + "[sublobbydir]\n1=lc\n");
    const std::string settings = "[version]\nini=4\n[hall]\n[lobbyexe]\nexe=lobby\n";
    Publish("lc/system.ini", settings);
    Publish("lc/lobby", "lobby program");
    // The digests are listed relative to the sub-lobby's folder: lobby and system.ini, without lc
    // in front.
    PublishSignedAs("lc/version.ini", WithSignedSections("[version]\nini=4\n[hall]\nlobby=1\n", 2, InAnHour(),
                                                         {{"lobby", BytesDigest("lobby program")},
                                                          {"system.ini", BytesDigest(settings)}}));
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string failed;
        std::int32_t code;
    };
    // The order matters, since the cases share one installation. The first installs the genuine
    // lobby, and the other two try to replace it, each with ini=5 so that an update is due against
    // the installed 4.
    const Case cases[] = {
        {"signed", [] {}, "", 0},
        {"unsigned version file naming a new program",
         [&] {
             Publish("lc/version.ini", "[version]\nini=5\n[hall]\nevil=1\n");
             Publish("lc/evil", "evil program");
         },
         "lc\\version.ini", update::kVersionFileUnsigned},
        {"settings naming another program",
         [&] {
             // The serial rises from 2 to 3 and the signature is genuine, so the version file
             // passes. The digest in it is of the real settings, while the settings published next
             // name another program, and that mismatch is what has to stop the update.
             PublishSignedAs("lc/version.ini",
                             WithSignedSections("[version]\nini=5\n[hall]\nlobby=1\n", 3, InAnHour(),
                                                {{"lobby", BytesDigest("lobby program")},
                                                 {"system.ini", BytesDigest(settings)}}));
             Publish("lc/system.ini", "[version]\nini=5\n[hall]\nevil=1\n[lobbyexe]\nexe=evil\n");
             Publish("lc/evil", "evil program");
         },
         "lc\\system.ini", update::kBadDigest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        // The observer is shared by the cases, so earlier events must go before the last ones are
        // read.
        observer_.Clear();
        update::CUpdater& updater = MakeUpdater();
        ASSERT_EQ(updater.StartSubLobbyUpdate(1, nullptr), 0);
        updater.WaitForUpdates();
        const std::vector<std::string> events = observer_.Events();
        EXPECT_EQ(events.back(), "Finished 0 " + std::to_string(c.code));
        if (c.code != 0) {
            // The event names the file with a backslash, the local form, while requests to the
            // server use a forward slash.
            EXPECT_EQ(events[events.size() - 2], "Error " + c.failed + " " + std::to_string(c.code));
        }
        EXPECT_EQ(LocalText("lc/lobby"), "lobby program");
        // Checked after each case, the good one included: the settings decide which program is
        // started, so they have to keep naming lobby even when a new version file was accepted.
        EXPECT_EQ(IniValue(Install() / "lc" / "system.ini", u"lobbyexe", u"exe"), "lobby");
        EXPECT_FALSE(LocalExists("lc/evil"));
        EXPECT_EQ(Server().RequestCount("up/lc/evil"), 0U);
    }
}

} // namespace
} // namespace updatetest
