#pragma once
// The trace logger: time-stamped lines appended to one file per day below the drive root, on only when
// the switch file says so. Where this user cannot write the log folder at the drive root (a system
// partition), or the folder there is not this user's own (another account's, or one others may write),
// the same layout lives below the user's state folder, so that logging can still be switched on. Folders
// it makes and files it starts are for the owner only; it never writes through a link.

#include "app/Logger.h"
#include "platform/LocalTime.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace app {

class CTraceLogger final : public CLogger {
public:
    using Clock = std::function<platform::LocalTime()>;

    // Reads [app settings] Logtype of the switch file once.
    CTraceLogger();
    // The same, with the local time taken from `clock` (tests that need a fixed date and time).
    explicit CTraceLogger(Clock clock);
    CTraceLogger(const CTraceLogger&) = delete;
    CTraceLogger& operator=(const CTraceLogger&) = delete;

    // Safe to call from several threads at once: each call opens, writes one line in one write and
    // closes its own file.
    void Log(const char* format, ...) override __attribute__((format(printf, 2, 3)));

    std::int32_t LogType() const { return logType_; }
    // The full path of the file last opened (empty before the first line).
    std::string LastPath() const;

    // The folder that holds "kqDebugTraceLog": the drive root of the program folder when this user can
    // write the log folder there (or make it) and the folder is this user's own (owned by this user or the
    // superuser, writable by nobody else, its daily folder as well), else the user's state folder +
    // "vestibar/".
    static std::string LogRoot();
    // log root + "kqDebugTraceLog\\log.ini", the folder of the daily files, and the daily file for a date.
    static std::string SwitchFilePath();
    static std::string DailyFolder();
    static std::string DailyFilePath(int year, int month, int day);

    // Longest message kept in a line; the rest is cut.
    static constexpr std::size_t kMessageChars = 1024;

private:
    const Clock clock_;
    // The program folder does not move while the program runs, so its log root is looked up once.
    const std::string logRoot_;
    std::int32_t logType_ = -1;
    mutable std::mutex pathMutex_;
    std::string path_;
};

} // namespace app
