#pragma once
// Keeping secrets (the player's password) out of reach once they are used: buffers wiped in a way the
// compiler keeps, and a process that leaves no core file and that other processes of the same user cannot
// read through the debugger interfaces.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Overwrites `size` bytes at `data` with zeros; never dropped as a store to memory that dies next.
void SecureClear(void* data, std::size_t size);

// The whole capacity of the string or vector, not only its size: a shorter text may have replaced a
// longer one in the same buffer. The object keeps its size (every element zero).
void SecureClear(std::string& text);
void SecureClear(std::u16string& text);
void SecureClear(std::vector<std::uint8_t>& bytes);
void SecureClear(std::vector<char>& bytes);

// Makes the process not dumpable (no core file, its memory not readable through /proc by other processes
// of the same user, no debugger attaching without privileges) and sets its core file limit to 0, for the
// process and the programs it starts. False when either cannot be set.
bool ForbidCoreDumps();
// Whether the process is dumpable now.
bool IsDumpable();
// The core file size limit of the process (soft), in bytes.
std::uint64_t CoreFileLimit();

} // namespace platform
