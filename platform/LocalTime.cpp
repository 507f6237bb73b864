#include "platform/LocalTime.h"

#include <ctime>

namespace platform {

LocalTime Now() {
    // The precise clock rather than time(), whose coarse clock may still show the previous second
    // when other clocks of the program have passed it.
    timespec precise{};
    ::clock_gettime(CLOCK_REALTIME, &precise);
    const std::time_t now = precise.tv_sec;
    std::tm parts{};
    // localtime_r, unlike localtime, shares no buffer between threads that log at the same moment.
    if (::localtime_r(&now, &parts) == nullptr) {
        return {};
    }
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

} // namespace platform
