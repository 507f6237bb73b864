/*
 * Replaces the client's program file with a downloaded one and starts it, guided by a small ini
 * file. Run first checks what the ini file says, then waits for the old client to end, reads and
 * checks the new file, renames it over the old one, confirms the result and spawns it. The order
 * matters: the file is checked after the wait, right before it is moved. Each failure shows one
 * message and ends the run at that step.
 */
#include "tools/renovex/Renovex.h"

#include "platform/FileRights.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ProfileIni.h"
#include "platform/Text.h"
#include "update/SignedVersionFile.h"

#include <optional>
#include <system_error>
#include <vector>

namespace renovex {
namespace {

constexpr std::u16string_view kSection = u"RestartSetting";
constexpr std::string_view kBackupSuffix = "_backup";

std::string ReadKey(const std::u16string& file, std::u16string_view key) {
    return platform::WideToUtf8(platform::GetPrivateProfileString(kSection, key, u"", file));
}

// False both for a path that is missing and for a folder, so Run needs one test for the two cases.
bool IsRegularFile(const std::string& path) {
    const std::optional<platform::FileAttributes> attributes = platform::GetFileAttributes(path);
    return attributes && !attributes->isDirectory;
}

// The trailing slash stays: "/opt/a/client" gives "/opt/a/". Run has already required a leading
// slash in the source, so the empty result does not occur there.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

int Run(std::span<const std::string> args, IMessageSink& messages, const Options& options) {
    if (args.empty()) {
        messages.Show("usage: renovex HANDOFF-FILE");
        return kExitParameters;
    }
    // A path with a space may arrive split into several arguments, so they are joined again:
    // "/home/a" and "b/x.ini" become "/home/a b/x.ini".
    std::string handoff = args.front();
    for (std::size_t i = 1; i < args.size(); ++i) {
        handoff += ' ';
        handoff += args[i];
    }
    if (!IsRegularFile(handoff)) {
        messages.Show("renovex: the hand-off file " + handoff + " does not exist");
        return kExitFailed;
    }
    const std::u16string file = platform::Utf8ToWide(handoff);
    const std::string processId = ReadKey(file, u"ProcessId");
    const std::string source = platform::NativePath(ReadKey(file, u"SourceFile"));
    const std::string rename = platform::NativePath(ReadKey(file, u"RenameFile"));
    const std::string digest = ReadKey(file, u"Sha256");

    // Zero stands for an unusable id: empty text, "0" and "12a" all end as 0 and are refused
    // below. The limit is tested before multiplying, so pid is at most 10000000 at that point and
    // the result at most 100000009, which fits an int.
    int pid = 0;
    for (const char c : processId) {
        if (c < '0' || c > '9' || pid > 10000000) {
            pid = 0;
            break;
        }
        pid = pid * 10 + (c - '0');
    }
    // The hand-off names the one file the update may have downloaded for the program: the program's own
    // path with the backup suffix. Anything else would let the file move arbitrary files into place.
    if (pid <= 0 || source.empty() || source.front() != '/' ||
        rename != source + std::string(kBackupSuffix)) {
        messages.Show("renovex: the hand-off file " + handoff + " is not a restart hand-off");
        return kExitFailed;
    }
    // Tested before the wait, so a missing file is reported at once and not after the client has
    // ended.
    if (!IsRegularFile(rename)) {
        messages.Show("renovex: the new program file " + rename + " is missing");
        return kExitFailed;
    }
    // A SHA-256 digest has 32 bytes, hence 64 hex digits. Converting back must give the same text,
    // because the later check compares digests as strings and another spelling of the same bytes
    // would never match.
    const std::optional<std::vector<unsigned char>> digestBytes = update::FromHex(digest);
    if (!digestBytes || digestBytes->size() != 32 || update::ToHex(*digestBytes) != digest) {
        messages.Show("renovex: the hand-off file " + handoff + " names no digest of the new program file");
        return kExitFailed;
    }
    // The old client must be gone before its program file is replaced and the new one started; if
    // it outlasts the waiting time, nothing has been changed.
    if (!platform::WaitForProcessEnd(pid, options.waitMilliseconds)) {
        messages.Show("renovex: the client (process " + processId + ") did not end");
        return kExitFailed;
    }
    // Checked once more now, as it is put in place: a file another account can write, or one that is no
    // longer what the update checked, would run as the player's client.
    std::string problem;
    // One read supplies both the bytes for the digest and the identity compared after the rename,
    // tying the two checks to the same file.
    const std::optional<platform::OwnerOnlyFile> checked = platform::ReadOwnerOnlyFile(rename, &problem);
    if (!checked) {
        messages.Show("renovex: the new program file " + rename + " " + problem +
                      "; it was not put in place");
        return kExitFailed;
    }
    if (update::BytesDigest(checked->bytes) != digest) {
        messages.Show("renovex: the new program file " + rename +
                      " is not the one the update checked; it was not put in place");
        return kExitFailed;
    }
    std::error_code error;
    if (!platform::RenameFile(rename, source, &error)) {
        messages.Show("renovex: " + rename + " could not replace " + source + ": " + error.message());
        return kExitFailed;
    }
    // A rename keeps a file's device and inode, so the file now at the source path must show the
    // numbers seen when it was read. Others mean a different file took its place, and that one is
    // not started.
    const std::optional<platform::FileIdentity> placed = platform::GetFileIdentity(source);
    if (!placed || placed->device != checked->identity.device || placed->inode != checked->identity.inode) {
        messages.Show("renovex: " + source + " was replaced while it was put in place; it was not started");
        return kExitFailed;
    }
    // Deleted only once the new file is in place; every earlier failure leaves the hand-off file
    // where it was.
    platform::RemoveFile(handoff);
    int spawnError = 0;
    // Success means the client was started; its end is not awaited. If the start fails, the new
    // program file stays in place.
    if (!platform::Process::Spawn({source}, FolderOf(source), &spawnError)) {
        messages.Show("renovex: " + source + " could not be started: " +
                      std::error_code(spawnError, std::generic_category()).message());
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace renovex
