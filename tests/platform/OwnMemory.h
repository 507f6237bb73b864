#pragma once
// Searching this process's own heap (the program's, and the anonymous mappings large blocks and other
// threads' heaps live in) for a byte string: where a secret that was not wiped would still be found once
// its buffer is freed. Stacks are left out: what dead frames of any function held is no buffer of ours.

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace platform::testing {

// The number of places holding `needle` in the writable mappings of this process but its stacks, leaving
// out the needle's own bytes.
inline int CountInOwnMemory(std::string_view needle) {
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0 || needle.empty()) {
        return -1;
    }
    // Read in windows of one buffer, made once: its own bytes (copies of what was read before) are left
    // out of the search, as are the needle's.
    constexpr std::size_t kWindow = 1 << 20;
    std::vector<char> window(kWindow + needle.size());
    const auto own = reinterpret_cast<std::uintptr_t>(window.data());
    const auto isOwn = [&](std::uint64_t address) {
        return (address >= own && address < own + window.size()) ||
               address == reinterpret_cast<std::uintptr_t>(needle.data());
    };
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> lines;
    for (std::string line; std::getline(maps, line);) {
        lines.push_back(line);
    }
    int found = 0;
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        std::string range;
        std::string permissions;
        fields >> range >> permissions;
        if (permissions.size() < 2 || permissions[0] != 'r' || permissions[1] != 'w' ||
            line.find("[vvar") != std::string::npos || line.find("[stack") != std::string::npos) {
            continue;
        }
        const std::uint64_t begin = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        const std::uint64_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        // A sanitizer's shadow memory is reserved by the terabyte and holds no heap block.
        if (end - begin > (std::uint64_t{1} << 32)) {
            continue;
        }
        for (std::uint64_t at = begin; at < end; at += kWindow) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(end - at, window.size()));
            const ssize_t read = ::pread(memory, window.data(), want, static_cast<off_t>(at));
            if (read <= 0) {
                break;
            }
            const std::string_view view(window.data(), static_cast<std::size_t>(read));
            for (std::size_t hit = view.find(needle); hit != std::string_view::npos;
                 hit = view.find(needle, hit + 1)) {
                if (hit < kWindow && !isOwn(at + hit)) {
                    ++found;
                }
            }
        }
    }
    ::close(memory);
    return found;
}

} // namespace platform::testing
