#pragma once
// Facts about the running process that tools and benchmarks report: its peak resident memory and whether
// a library is mapped into it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The peak resident set size in KiB; nullopt when the system does not tell.
std::optional<std::uint64_t> PeakResidentKiB();

// True when a mapped file whose name contains `fragment` is part of the process (e.g. "libQt6WebEngine").
bool IsLibraryMapped(std::string_view fragment);

} // namespace platform
