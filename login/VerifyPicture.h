#pragma once
// The verification picture of the login: the block the client keeps the server's picture in, the white
// placeholder shown while a new picture is on its way, and the debug copy written next to the program.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace login {

// The size of a 64 x 32, 256-colour bitmap file: what the client keeps for one picture.
inline constexpr std::size_t kPictureBlockBytes = 3126;
// The placeholder: a 64 x 16, 256-colour bitmap file, every pixel white.
inline constexpr std::size_t kPlaceholderBytes = 2102;

// Whether a picture of `size` bytes fits the picture block. An empty or longer picture is refused, so a
// picture is never shown cut short.
bool FitsPictureBlock(int size);

std::vector<std::uint8_t> BuildPlaceholderPicture();

// With [test] verifycode of system.ini other than -1, the picture goes to VerifyCode.bmp in the program
// folder as well. False when that copy was due and could not be written.
bool WriteDebugPicture(std::span<const std::uint8_t> picture);

} // namespace login
