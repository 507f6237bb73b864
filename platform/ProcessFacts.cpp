/*
 * Reads facts about the running process from the text the kernel shows under /proc/self, line by
 * line.
 */
#include "platform/ProcessFacts.h"

#include <charconv>
#include <fstream>
#include <string>

namespace platform {

std::optional<std::uint64_t> PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // from_chars skips no blanks, so it starts at the first digit: "VmHWM:    5120 kB"
            // gives 5120.
            const std::size_t digits = line.find_first_of("0123456789");
            std::uint64_t kib = 0;
            if (digits == std::string::npos ||
                std::from_chars(line.data() + digits, line.data() + line.size(), kib).ec != std::errc()) {
                return std::nullopt;
            }
            return kib;
        }
    }
    return std::nullopt;
}

// An unreadable maps file gives false, the same as a library that is not mapped.
bool IsLibraryMapped(std::string_view fragment) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace platform
