#pragma once
// The error codes the live update raises (the client's "U" codes of the error catalogue, and 271 for a
// sub-lobby without a folder).

#include <cstdint>

namespace update {

inline constexpr std::int32_t kNoError = 0;
inline constexpr std::int32_t kSettingsUnreadable = 9900001;  // U101
inline constexpr std::int32_t kBadAddress = 9900003;          // U103
inline constexpr std::int32_t kRequestNotOpened = 9900004;    // U104
inline constexpr std::int32_t kClientErrorStatus = 9900005;   // U105, 4xx
inline constexpr std::int32_t kServerErrorStatus = 9900006;   // U106, 5xx
inline constexpr std::int32_t kOtherStatus = 9900007;         // U107
inline constexpr std::int32_t kNoContentLength = 9900008;     // U108
inline constexpr std::int32_t kLocalFile = 9900009;           // U109
inline constexpr std::int32_t kTransfer = 9900010;            // U110
inline constexpr std::int32_t kVersionNotRecorded = 9900011;  // U111
inline constexpr std::int32_t kSettingsStale = 9900012;       // U112
inline constexpr std::int32_t kExtraction = 9900013;          // U113
inline constexpr std::int32_t kVersionFileUnsigned = 9900014; // U114, signature missing or invalid
inline constexpr std::int32_t kVersionFileStale = 9900015;    // U115, serial or expiry refused
inline constexpr std::int32_t kNoServers = 9900023;           // U123
inline constexpr std::int32_t kNoSubLobbyFolder = 271;

// A path named by the server that would leave the folder it belongs to: its local file cannot be
// written, as far as the player is concerned.
inline constexpr std::int32_t kPathOutsideFolder = kLocalFile;
// A program file without a valid signature by a trusted key: what arrived is not the file that was
// published, the same as a broken transfer.
inline constexpr std::int32_t kBadSignature = kTransfer;
// A downloaded file whose digest is not the one its signed version file lists (or that has none there).
inline constexpr std::int32_t kBadDigest = kTransfer;

} // namespace update
