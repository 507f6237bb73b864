#pragma once
// The update metadata the client trusts: a version file with a detached Ed25519 signature over its exact
// bytes, a [signed] serial and expiry, and a [sha256] digest for every file it lets the client fetch.
// Also the keys that are trusted, the digest check of a downloaded file and the writer the operators'
// tools sign trees with.

#include "update/Signature.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// The environment variable that adds trusted keys (hexadecimal, separated by blanks, "," or ";").
inline constexpr const char* kTrustVariable = "VESTIBAR_UPDATE_TRUST";
inline constexpr std::uint64_t kMaxSerial = 9223372036854775807ULL; // 2^63 - 1

struct TrustedKeys {
    std::vector<PublicKey> keys;
    // Set when VESTIBAR_UPDATE_TRUST is there but malformed: none of its keys is trusted then.
    bool environmentMalformed = false;
};
// The build's keys and those of VESTIBAR_UPDATE_TRUST.
TrustedKeys DefaultTrustedKeys();

// Which check a version file failed; each maps to one error code and one sentence.
enum class VersionFileProblem {
    None,
    SignatureMissing, // U114
    SignatureInvalid, // U114: not 64 bytes, not by a trusted key, or over other bytes
    SerialMissing,    // U115 from here on
    SerialMalformed,
    SerialBelowKept,
    ExpiryMissing,
    ExpiryMalformed,
    Expired,
    KeptSerialUnreadable, // the state file is there but cannot be read or is corrupt
    KeptSerialNotWritten, // the accepted serial cannot be kept
};
std::int32_t ErrorCodeOf(VersionFileProblem problem);
// "signature missing", "serial lower than the kept one", ...
std::string_view Describe(VersionFileProblem problem);

// The state of a file's [sha256] entry in a signed version file.
enum class DigestState { Listed, Missing, Malformed };

class SignedVersionFile {
public:
    // Checks the version file at `path` (signature over its bytes as they are now, then [signed]) and
    // reads its [sha256]. `signature` is the served ".sig" body, nullopt when none was served; `now` in
    // seconds since 1970 (UTC). The serial is not compared with a kept one here (see KeptSerials).
    static SignedVersionFile Check(std::string_view path, const std::optional<std::string>& signature,
                                   std::span<const PublicKey> keys, std::int64_t now);

    VersionFileProblem Problem() const { return problem_; }
    bool Ok() const { return problem_ == VersionFileProblem::None; }
    std::uint64_t Serial() const { return serial_; }
    std::int64_t Expires() const { return expires_; }
    // The bytes the signature was checked over (empty unless Ok()).
    const std::string& Bytes() const { return bytes_; }

    // The digest (64 lower-case hexadecimal digits) a file must have, looked up by its key exactly as
    // the version file names it ([hall] key, "system.ini", the Flash file; relative to the sub-lobby
    // folder in a sub-lobby's file); nullopt when the entry is missing or malformed.
    std::optional<std::string> DigestOf(std::string_view key) const;
    DigestState StateOf(std::string_view key) const;

private:
    VersionFileProblem problem_ = VersionFileProblem::SignatureMissing;
    std::uint64_t serial_ = 0;
    std::int64_t expires_ = 0;
    std::string bytes_;
    std::map<std::string, std::string, std::less<>> digests_; // valid entries
    std::map<std::string, bool, std::less<>> malformed_;      // keys with a malformed value
};

// "[signed] serial": plain decimal digits, 1 to 2^63-1.
std::optional<std::uint64_t> ParseSerial(std::string_view text);
// "YYYY-MM-DDTHH:MM:SSZ" (UTC) to seconds since 1970, and back.
std::optional<std::int64_t> ParseExpiry(std::string_view text);
std::string FormatExpiry(std::int64_t seconds);
// Seconds since 1970 now (UTC).
std::int64_t NowSeconds();

// SHA-256 of a file's bytes in lower-case hexadecimal; nullopt when it cannot be read.
std::optional<std::string> FileDigest(std::string_view path);
std::string BytesDigest(std::string_view bytes);
// Whether the file at `path` has exactly the digest `expected` (as DigestOf gives it).
bool FileMatchesDigest(std::string_view path, std::string_view expected);

// The text of a version file with its [signed] and [sha256] sections replaced by these values (other
// lines as they were, the file's own line ends), ready to be signed as it is.
std::string WithSignedSections(std::string_view text, std::uint64_t serial, std::int64_t expires,
                               const std::vector<std::pair<std::string, std::string>>& digests);

} // namespace update
