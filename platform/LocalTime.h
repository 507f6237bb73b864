#pragma once
// The local date and time as the program's logs and file names show it.

namespace platform {

struct LocalTime {
    int year = 0;  // four digits
    int month = 0; // 1-12
    int day = 0;   // 1-31
    int hour = 0;  // 0-23
    int minute = 0;
    int second = 0;
};

LocalTime Now();

} // namespace platform
