#pragma once
// The list of files a program image holds, each with its size and SHA-256 digest: written by the build
// beside the files it lists, read by the launcher to copy and check them, and kept in the player's copy as
// the record of what the image gave it last.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct ImageFile {
    std::string path;   // relative, "/" between folders
    std::string digest; // SHA-256, 64 lower-case hexadecimal digits
    std::uint64_t size = 0;
    bool operator==(const ImageFile&) const = default;
};

// The name of the list in an image's folder.
inline constexpr std::string_view kImageListName = "vestibar-image.list";

// The entries of a list, or nullopt when the text is not a whole list (a missing header or end line, a
// count that differs, a path that could leave the folder, a malformed digest).
std::optional<std::vector<ImageFile>> ParseImageList(std::string_view text);
std::string FormatImageList(const std::vector<ImageFile>& files);

// A relative path that stays below its folder: no leading "/", no empty, "." or ".." step.
bool IsPlainRelativePath(std::string_view path);

} // namespace launcher
