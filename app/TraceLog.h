#pragma once
// The trace logger: time-stamped lines appended to one file per day below the drive root, on only when
// the switch file says so.

#include <cstdint>
#include <string>

#include "app/Logger.h"

namespace app {

class CTraceLogger final : public CLogger {
public:
    // Reads [app settings] Logtype of the switch file once.
    CTraceLogger();
    void Log(const char* format, ...) override __attribute__((format(printf, 2, 3)));

    std::int32_t LogType() const { return logType_; }
    // The full path of the file last opened (empty before the first line).
    std::string LastPath() const;

    // drive root + "kqDebugTraceLog\\log.ini", and the daily file for a date.
    static std::string SwitchFilePath();
    static std::string DailyFilePath(int year, int month, int day);

private:
    std::int32_t logType_ = -1;
    std::string path_;
};

} // namespace app
