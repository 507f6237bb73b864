// Signed version files: which served bytes, signatures, serials, expiry dates and digests are accepted,
// and the kept serials that stop older version files from coming back.

#include "update/SignedVersionFile.h"

#include "tests/update/TempFolder.h"
#include "update/KeptSerials.h"
#include "update/UpdateErrors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace updatetest {
namespace {

using update::DigestState;
using update::VersionFileProblem;

// Every check in this file gets this as the current time, so the expiry cases do not depend on the
// real clock: an expiry of 2029-12-31T23:59:59Z lies one second before it and one of
// 2030-01-01T00:00:00Z falls exactly on it.
constexpr std::int64_t kNow = 1893456000; // 2030-01-01T00:00:00Z
// A well-formed digest is 64 lower-case hexadecimal digits; the malformed cases below each break
// one part of that form.
const std::string kDigestA(64, 'a');

// The span only points into `text`, so the text has to outlive every use of the result.
std::span<const unsigned char> Bytes(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Gives the raw signature bytes as a string. If signing fails the result is empty, which Check
// reports as SignatureInvalid, so a failure here cannot pass for an accepted file.
std::string SignatureOf(std::string_view text, const update::PrivateKey& key) {
    const auto signature = update::Sign(Bytes(text), key);
    return signature ? std::string(reinterpret_cast<const char*>(signature->data()), signature->size())
                     : std::string();
}

// Each test gets two new key pairs and its own folder. Only the public half of key_ is handed to
// the check; other_ signs correctly too, but with a key the check was not given.
class SignedVersionFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto pair = update::GenerateKeyPair();
        const auto other = update::GenerateKeyPair();
        // The pairs are optionals, so this has to come before they are dereferenced; a fatal
        // failure in SetUp also keeps the test body from running.
        ASSERT_TRUE(pair && other);
        key_ = *pair;
        other_ = *other;
    }

    // Writes `text` to the same version.ini each time, replacing the file of the call before, and
    // checks it from disk. The signature is passed separately, so a case can pair any text with
    // any signature, or with none.
    update::SignedVersionFile Check(const std::string& text, const std::optional<std::string>& signature) {
        const auto path = temp_.Path() / "version.ini";
        WriteFile(path, text);
        // The single key is passed as a span of length 1, without building a container for it.
        return update::SignedVersionFile::Check(path.string(), signature, std::span(&key_.publicKey, 1),
                                                kNow);
    }
    // Signs exactly the text that is checked, so a problem that comes back is due to the content
    // and not to the signature.
    update::SignedVersionFile CheckSigned(const std::string& text) {
        return Check(text, SignatureOf(text, key_.privateKey));
    }

    TempFolder temp_;
    update::KeyPair key_;
    update::KeyPair other_;
};

// Ends with a line break, so that a section appended to it starts on a line of its own. Without
// [signed] it is refused with SerialMissing.
const std::string kBody = "[version]\nini=2\n[hall]\na.txt=1\n";
const std::string kSigned = "[signed]\nserial=5\nexpires=2030-06-01T12:00:00Z\n";

TEST_F(SignedVersionFileTest, AcceptsOnlyTheExactSignedBytesByATrustedKey) {
    const std::string text = kBody + kSigned + "[sha256]\na.txt=" + kDigestA + "\n";
    const std::string good = SignatureOf(text, key_.privateKey);
    struct Case {
        const char* name;
        std::optional<std::string> signature;
        VersionFileProblem problem;
    };
    // Just the text in the file stays the same; the signature varies. The "over other bytes" case
    // is a valid signature by the right key over the text plus one line break, so a check that
    // ignored trailing white space would wrongly accept it.
    const Case cases[] = {
        {"valid", good, VersionFileProblem::None},
        {"missing", std::nullopt, VersionFileProblem::SignatureMissing},
        {"empty", std::string(), VersionFileProblem::SignatureInvalid},
        {"short", good.substr(0, 63), VersionFileProblem::SignatureInvalid},
        {"long", good + "x", VersionFileProblem::SignatureInvalid},
        {"over other bytes", SignatureOf(text + "\n", key_.privateKey), VersionFileProblem::SignatureInvalid},
        {"untrusted key", SignatureOf(text, other_.privateKey), VersionFileProblem::SignatureInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const update::SignedVersionFile file = Check(text, c.signature);
        EXPECT_EQ(file.Problem(), c.problem);
        // A missing and an invalid signature stay distinct problems but share one error code,
        // separate from the code for a bad serial or expiry.
        EXPECT_EQ(update::ErrorCodeOf(file.Problem()),
                  c.problem == VersionFileProblem::None ? update::kNoError : update::kVersionFileUnsigned);
        // The text lists a digest for a.txt in every case, yet a refused file gives none, so a
        // caller cannot pick up digests from a file whose signature failed.
        EXPECT_EQ(file.DigestOf("a.txt").has_value(), c.problem == VersionFileProblem::None);
    }
    EXPECT_EQ(Check(text, good).Serial(), 5U);
    EXPECT_EQ(Check(text, good).Expires(), *update::ParseExpiry("2030-06-01T12:00:00Z"));
}

// Valid serials run from 1 to 2^63-1, in plain decimal digits without a sign. An empty value
// counts as missing, not as malformed. 18446744073709551621 is 2^64+5: a reader that let 64 bits
// wrap would see 5 and accept it.
TEST_F(SignedVersionFileTest, RefusesAMissingOrMalformedSerialOrExpiry) {
    struct Case {
        const char* name;
        std::string signedSection;
        VersionFileProblem problem;
    };
    // A valid expiry shared by the serial cases, so that the serial alone decides their result.
    const std::string expires = "expires=2030-06-01T12:00:00Z\n";
    // An expiry needs the full date and time and a final Z. The limit is inclusive: at kNow
    // exactly the file is still accepted, one second earlier it is Expired. Dates are checked
    // against the calendar, so in the leap year 2032 February 29 is accepted and February 30 is
    // malformed.
    const Case cases[] = {
        {"no [signed]", "", VersionFileProblem::SerialMissing},
        {"serial empty", "[signed]\nserial=\n" + expires, VersionFileProblem::SerialMissing},
        {"serial 0", "[signed]\nserial=0\n" + expires, VersionFileProblem::SerialMalformed},
        {"serial negative", "[signed]\nserial=-5\n" + expires, VersionFileProblem::SerialMalformed},
        {"serial 2^63", "[signed]\nserial=9223372036854775808\n" + expires,
         VersionFileProblem::SerialMalformed},
        {"serial 2^64", "[signed]\nserial=18446744073709551621\n" + expires,
         VersionFileProblem::SerialMalformed},
        {"serial not a number", "[signed]\nserial=five\n" + expires, VersionFileProblem::SerialMalformed},
        {"serial with a sign", "[signed]\nserial=+5\n" + expires, VersionFileProblem::SerialMalformed},
        {"serial hexadecimal", "[signed]\nserial=0x5\n" + expires, VersionFileProblem::SerialMalformed},
        {"serial 2^63-1", "[signed]\nserial=9223372036854775807\n" + expires, VersionFileProblem::None},
        {"no expires", "[signed]\nserial=5\n", VersionFileProblem::ExpiryMissing},
        {"expires without Z", "[signed]\nserial=5\nexpires=2030-06-01T12:00:00\n",
         VersionFileProblem::ExpiryMalformed},
        {"expires a date only", "[signed]\nserial=5\nexpires=2030-06-01\n",
         VersionFileProblem::ExpiryMalformed},
        {"expires 30 February", "[signed]\nserial=5\nexpires=2032-02-30T12:00:00Z\n",
         VersionFileProblem::ExpiryMalformed},
        {"expires hour 24", "[signed]\nserial=5\nexpires=2030-06-01T24:00:00Z\n",
         VersionFileProblem::ExpiryMalformed},
        {"expires with an offset", "[signed]\nserial=5\nexpires=2030-06-01T12:00:00+01:00\n",
         VersionFileProblem::ExpiryMalformed},
        {"expired", "[signed]\nserial=5\nexpires=2029-12-31T23:59:59Z\n", VersionFileProblem::Expired},
        {"expires this second", "[signed]\nserial=5\nexpires=2030-01-01T00:00:00Z\n",
         VersionFileProblem::None},
        {"leap day", "[signed]\nserial=5\nexpires=2032-02-29T00:00:00Z\n", VersionFileProblem::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const update::SignedVersionFile file = CheckSigned(kBody + c.signedSection);
        EXPECT_EQ(file.Problem(), c.problem);
        // Missing, malformed and expired values all end in the one code for a stale version file,
        // although the signature itself is good.
        EXPECT_EQ(update::ErrorCodeOf(file.Problem()),
                  c.problem == VersionFileProblem::None ? update::kNoError : update::kVersionFileStale);
    }
}

TEST_F(SignedVersionFileTest, ListsOnlyWellFormedDigestsUnderTheirExactKeys) {
    // One file holds every kind of entry. The blanks around "a.txt = " are not part of the key or
    // value. A key given twice with different digests is ambiguous and becomes malformed, while
    // same.txt, repeated with the same digest, stays usable.
    const std::string text =
        kBody + kSigned + "[sha256]\n" + "a.txt = " + kDigestA + "\n" + "res\\b.txt=" + std::string(64, 'b') +
        "\n" + "short.txt=" + std::string(63, 'c') + "\n" + "long.txt=" + std::string(65, 'c') + "\n" +
        "upper.txt=" + std::string(64, 'C') + "\n" + "nothex.txt=" + std::string(63, 'c') + "g\n" +
        "twice.txt=" + kDigestA + "\n" + "twice.txt=" + std::string(64, 'b') + "\n" + "same.txt=" + kDigestA +
        "\n" + "same.txt=" + kDigestA + "\n";
    const update::SignedVersionFile file = CheckSigned(text);
    // Malformed digest entries do not refuse the version file; they only leave their own keys
    // without a digest.
    ASSERT_TRUE(file.Ok());
    EXPECT_EQ(file.DigestOf("a.txt"), kDigestA);
    EXPECT_EQ(file.DigestOf("res\\b.txt"), std::string(64, 'b'));
    EXPECT_EQ(file.DigestOf("same.txt"), kDigestA);
    struct Case {
        const char* key;
        DigestState state;
    };
    // Keys are matched exactly, with case and slash direction: the file lists res\b.txt, so
    // res/b.txt is Missing.
    for (const Case& c :
         {Case{"a.txt", DigestState::Listed}, Case{"A.TXT", DigestState::Missing},
          Case{"res/b.txt", DigestState::Missing}, Case{"missing.txt", DigestState::Missing},
          Case{"short.txt", DigestState::Malformed}, Case{"long.txt", DigestState::Malformed},
          Case{"upper.txt", DigestState::Malformed}, Case{"nothex.txt", DigestState::Malformed},
          Case{"twice.txt", DigestState::Malformed}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(file.StateOf(c.key), c.state);
        // DigestOf gives nothing for both Missing and Malformed; a caller that must tell them
        // apart needs StateOf.
        EXPECT_EQ(file.DigestOf(c.key).has_value(), c.state == DigestState::Listed);
    }
}

TEST_F(SignedVersionFileTest, ADownloadedFileMatchesOnlyItsOwnDigest) {
    const auto path = temp_.Path() / "file.bin";
    WriteFile(path, "abc");
    // The SHA-256 of "abc" as the standard gives it.
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(update::FileDigest(path.string()), abc);
    EXPECT_EQ(update::BytesDigest("abc"), abc);
    EXPECT_TRUE(update::FileMatchesDigest(path.string(), abc));
    // The new content has the same length as the old, so a comparison by size would not notice the
    // change.
    WriteFile(path, "abd");
    EXPECT_FALSE(update::FileMatchesDigest(path.string(), abc));
    // A file that cannot be read and an empty digest both count as no match, not as nothing to
    // compare.
    EXPECT_FALSE(update::FileMatchesDigest((temp_.Path() / "missing").string(), abc));
    EXPECT_FALSE(update::FileMatchesDigest(path.string(), ""));
}

TEST_F(SignedVersionFileTest, SignedSectionsAreReplacedAndTheRestKept) {
    // The old [SHA256] and [signed] sections are dropped, the first one found despite its
    // capitals, and new ones are appended at the end. The comment line, the other sections and the
    // CRLF line ends stay, and the given serial 4 replaces the old 3.
    const std::string first =
        update::WithSignedSections("; comment\r\n[version]\r\nini=2\r\n[SHA256]\r\nold=x\r\n"
                                   "[signed]\r\nserial=3\r\n[hall]\r\na.txt=1\r\n",
                                   4, *update::ParseExpiry("2030-06-01T12:00:00Z"), {{"a.txt", kDigestA}});
    EXPECT_EQ(first, "; comment\r\n[version]\r\nini=2\r\n[hall]\r\na.txt=1\r\n[signed]\r\nserial=4\r\n"
                     "expires=2030-06-01T12:00:00Z\r\n[sha256]\r\na.txt=" +
                         kDigestA + "\r\n");
    const update::SignedVersionFile file = CheckSigned(first);
    ASSERT_TRUE(file.Ok());
    EXPECT_EQ(file.Serial(), 4U);
    EXPECT_EQ(file.DigestOf("a.txt"), kDigestA);
    // Had the old section survived, its value x would make this Malformed; Missing shows that the
    // entry is gone.
    EXPECT_EQ(file.StateOf("old"), DigestState::Missing);
    // Parsing and formatting must undo each other, also at the epoch and on the leap day of 2000,
    // a century year that does have one.
    for (const char* text : {"1970-01-01T00:00:00Z", "2000-02-29T23:59:59Z", "2030-06-01T12:00:00Z"}) {
        EXPECT_EQ(update::FormatExpiry(*update::ParseExpiry(text)), text);
    }
}

class KeptSerialsTest : public ::testing::Test {
protected:
    // The fixture does not create this folder, so the store has to do so on the first Raise.
    std::string Folder() const { return (temp_.Path() / "state").string(); }
    std::string Install(const char* name) const { return (temp_.Path() / name).string() + "/"; }
    TempFolder temp_;
};

TEST_F(KeptSerialsTest, KeepsTheHighestSerialPerInstallationAndVersionFile) {
    const update::KeptSerials store(Folder());
    std::filesystem::create_directories(Install("one"));
    // Nothing kept reads as serial 0 with readable set. No accepted version file can carry 0, so
    // it stays free for this meaning.
    const auto fresh = store.Load(Install("one"), "version.ini");
    EXPECT_TRUE(fresh.readable);
    EXPECT_EQ(fresh.serial, 0U);

    EXPECT_TRUE(store.Raise(Install("one"), "version.ini", 5));
    // Raise still returns true here: keeping the higher value counts as success.
    EXPECT_TRUE(store.Raise(Install("one"), "version.ini", 4)); // a lower one never lowers it
    EXPECT_EQ(store.Load(Install("one"), "version.ini").serial, 5U);
    // A second store over the same folder sees the 5, so it comes from disk and not from the
    // memory of the first object.
    EXPECT_EQ(update::KeptSerials(Folder()).Load(Install("one"), "version.ini").serial, 5U);
    EXPECT_EQ(store.Load(Install("one"), "lclobby\\version.ini").serial, 0U);
    EXPECT_EQ(store.Load(Install("two"), "version.ini").serial, 0U);
    // The same folder named another way is the same installation.
    EXPECT_EQ(store.Load((temp_.Path() / "one" / ".." / "one").string(), "version.ini").serial, 5U);
    // Owner-only, outside the installation.
    EXPECT_EQ(std::filesystem::status(Folder()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_empty(Install("one")));
}

TEST_F(KeptSerialsTest, ACorruptOrUnreadableStateFileIsNeverTakenForAFreshOne) {
    const update::KeptSerials store(Folder());
    ASSERT_TRUE(store.Raise(Install("one"), "version.ini", 5));
    const std::string path = store.PathOf(Install("one"), "version.ini");
    // The intact bytes serve twice: the damaged variants are cut from them, and every case puts
    // them back at its end.
    const std::string good = ReadFile(path);
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    // Cutting from the first line break on keeps everything after the serial line, so those two
    // cases damage the serial alone.
    const Case cases[] = {
        {"empty", [&] { WriteFile(path, ""); }},
        {"serial not a number", [&] { WriteFile(path, "serial=x" + good.substr(good.find('\n'))); }},
        {"serial 0", [&] { WriteFile(path, "serial=0" + good.substr(good.find('\n'))); }},
        {"cut short", [&] { WriteFile(path, good.substr(0, good.size() - 3)); }},
        {"another installation's",
         [&] {
             // The state file holds the path of its installation. Swapping /one/ for /two/ gives a
             // well-formed file that belongs elsewhere, and it must not be read as this
             // installation's.
             std::string text = good;
             text.replace(text.find("/one/"), 5, "/two/");
             WriteFile(path, text);
         }},
        {"a folder",
         [&] {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         }},
        {"unreadable",
         [&] {
             WriteFile(path, good);
             ::chmod(path.c_str(), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        if (std::string(c.name) == "unreadable" && ::geteuid() == 0) {
            continue; // root reads it all the same
        }
        const auto kept = store.Load(Install("one"), "version.ini");
        EXPECT_FALSE(kept.readable);
        // The message has to name the file, so that whoever reads it knows which one to repair or
        // remove.
        EXPECT_NE(kept.problem.find(path), std::string::npos) << kept.problem;
        // Raise refuses as well, though 6 is above the kept 5; overwriting a damaged file would
        // lose what it recorded.
        EXPECT_FALSE(store.Raise(Install("one"), "version.ini", 6));
        ::chmod(path.c_str(), 0600);
        // The spoilt path may be a file or a folder, and either must be gone before the good file
        // can be written there.
        std::filesystem::remove_all(path);
        WriteFile(path, good);
    }
}

} // namespace
} // namespace updatetest
