#pragma once
// Number reading with the C library's rules, without its locale or errno: the same text gives the same
// value everywhere the program reads a number written by an older client or a person.

#include <cstdint>
#include <string_view>

namespace platform {

// The C "isspace" set: space, tab, new line, vertical tab, form feed, carriage return.
bool IsCSpace(char c);

// The value of one hexadecimal digit (either case), -1 for any other character.
int HexValue(char c);

// Whether `text` is 64 lower-case hexadecimal digits, the way a SHA-256 digest is written in file lists.
bool IsSha256Text(std::string_view text);

// strtol with base 10 for a 32-bit long: leading blanks and one sign accepted, reading stops at the first
// non-digit, 0 when no digit follows; values beyond the 32-bit range are clamped to it.
std::int32_t ParseDecimal(std::string_view text);

// strtoul with base 16 for a 32-bit unsigned long: leading blanks, one sign and a "0x" prefix accepted;
// saturates at 0xFFFFFFFF and negates in unsigned arithmetic after a "-".
std::uint32_t ParseHex(std::string_view text);

} // namespace platform
