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

namespace app {

namespace {

std::string DriveRootOfProgram() {
    return platform::DriveRoot(ModulePathNarrow(""));
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Every folder named by the text before a separator; failures (the folder exists, the root) do not
// matter because the open that follows reports what counts.
void CreateFoldersOf(const std::string& path) {
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (IsSeparator(path[i]) && !IsSeparator(path[i - 1])) {
            platform::CreateFolder(path.substr(0, i));
        }
    }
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

std::string DailyFilePathBelow(const std::string& driveRoot, int year, int month, int day) {
    char name[64];
    std::snprintf(name, sizeof name, "%dY%dM%dD.log", year, month, day);
    return driveRoot + "kqDebugTraceLog\\lobby\\" + name;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

CTraceLogger::CTraceLogger() : CTraceLogger(Clock(platform::Now)) {}

CTraceLogger::CTraceLogger(Clock clock) : clock_(std::move(clock)), driveRoot_(DriveRootOfProgram()) {
    CIniFile ini;
    ini.SetFile(platform::Utf8ToWide(driveRoot_ + kSwitchFile));
    logType_ = ini.GetInt(u"app settings", u"Logtype", -1);
}

std::string CTraceLogger::SwitchFilePath() {
    return DriveRootOfProgram() + kSwitchFile;
}

std::string CTraceLogger::DailyFilePath(int year, int month, int day) {
    return DailyFilePathBelow(DriveRootOfProgram(), year, month, day);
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
    const std::string path = DailyFilePathBelow(driveRoot_, now.year, now.month, now.day);
    CreateFoldersOf(path);
    {
        std::lock_guard lock(pathMutex_);
        path_ = path;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(platform::NativePath(path).c_str(), "ab"));
    if (file) {
        // Unbuffered, so the whole line goes out in one write and lines from other threads or
        // processes appending to the same file never land inside it.
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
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

    if (file) {
        std::fwrite(line.data(), 1, line.size(), file.get());
    }
}

} // namespace app
