#include "app/TraceLog.h"

#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>

namespace app {

namespace {

constexpr const char* kLogFolder = "kqDebugTraceLog";

// A new daily file is for the owner only, unless the player set its folder up to be read by others: then
// they may read the file as well (the folder is never writable by others, see CanUseLogFolderBelow).
unsigned NewFileMode(const std::string& path) {
    const std::optional<unsigned> folder = platform::PermissionBits(path.substr(0, path.find_last_of("\\/")));
    return 0600u | (folder.value_or(0700u) & 0066u);
}

// Keeps at most `limit` bytes without splitting a UTF-8 sequence.
void CutAtCharacter(std::string& text, std::size_t limit) {
    if (text.size() <= limit) {
        return;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) {
        --end;
    }
    text.resize(end);
}

constexpr const char* kSwitchFile = "kqDebugTraceLog\\log.ini";

// The log folder at a drive root is this user's only when this user (or the superuser) owns it and nobody
// else may write it: on a partition every account can write, another user could make it first, switch
// the log on and read it, or plant a link in it that makes the client append to one of the player's
// files. The same holds for its daily folder.
bool CanUseLogFolderBelow(const std::string& root) {
    const std::string folder = root + kLogFolder;
    if (const std::optional<platform::FileAttributes> attributes = platform::GetFileAttributes(folder)) {
        const std::string daily = folder + "\\lobby";
        return attributes->isDirectory && platform::IsTrustedFolder(folder) &&
               platform::CanWriteInFolder(folder) &&
               (!platform::GetFileAttributes(daily) || platform::IsTrustedFolder(daily));
    }
    return platform::CanWriteInFolder(root);
}

std::string DailyFilePathBelow(const std::string& driveRoot, int year, int month, int day) {
    char name[64];
    std::snprintf(name, sizeof name, "%dY%dM%dD.log", year, month, day);
    return driveRoot + "kqDebugTraceLog\\lobby\\" + name;
}

} // namespace

CTraceLogger::CTraceLogger() : CTraceLogger(Clock(platform::Now)) {}

CTraceLogger::CTraceLogger(Clock clock) : clock_(std::move(clock)), logRoot_(LogRoot()) {
    CIniFile ini;
    ini.SetFile(platform::Utf8ToWide(logRoot_ + kSwitchFile));
    logType_ = ini.GetInt(u"app settings", u"Logtype", -1);
}

std::string CTraceLogger::LogRoot() {
    const std::string driveRoot = platform::DriveRoot(ModulePathNarrow(""));
    if (CanUseLogFolderBelow(driveRoot)) {
        return driveRoot;
    }
    const std::string state = platform::UserStateFolder();
    return state.empty() ? driveRoot : state + "vestibar/";
}

std::string CTraceLogger::SwitchFilePath() {
    return LogRoot() + kSwitchFile;
}

std::string CTraceLogger::DailyFolder() {
    return LogRoot() + "kqDebugTraceLog\\lobby\\";
}

std::string CTraceLogger::DailyFilePath(int year, int month, int day) {
    return DailyFilePathBelow(LogRoot(), year, month, day);
}

std::string CTraceLogger::LastPath() const {
    std::lock_guard lock(pathMutex_);
    return path_;
}

void CTraceLogger::Log(const char* format, ...) {
    if (logType_ != 1) {
        return;
    }
    const platform::LocalTime now = clock_ ? clock_() : platform::Now();
    const std::string path = DailyFilePathBelow(logRoot_, now.year, now.month, now.day);
    {
        std::lock_guard lock(pathMutex_);
        path_ = path;
    }

    // A few bytes beyond the limit show whether the cut would fall inside a character.
    std::string message(kMessageChars + 4 + 1, '\0');
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(message.data(), message.size(), format, args);
    va_end(args);
    message.resize(length < 0 ? 0 : std::min(static_cast<std::size_t>(length), message.size() - 1));
    CutAtCharacter(message, kMessageChars);

    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%d:%d:%d ", now.hour, now.minute, now.second);
    std::string line = stamp + message + "\r\n";

    platform::AppendBelowTrustedFolders(logRoot_, path.substr(logRoot_.size()), line, NewFileMode(path));
}

} // namespace app
