#pragma once
// What the login button makes of the player's input before anything is sent: the user-name rule, and
// the fixed-size UTF-8 buffers of the logon request.

#include <cstddef>
#include <string>
#include <string_view>

namespace login {

// The size of the user-name and password buffers of the logon step.
inline constexpr std::size_t kLogonBufferBytes = 255;

// A user name holds only letters A-Z and a-z, digits and the characters ~`!@^*()-=_+|[]{};:,. and never
// two hyphens in a row.
bool IsValidUserName(std::u16string_view name);

// The UTF-8 form of `text` in a buffer of `capacity` bytes: a text that does not fit is cut before the
// first character that would not fit whole.
std::string ToUtf8Buffer(std::u16string_view text, std::size_t capacity = kLogonBufferBytes);

} // namespace login
