/*
 * Reads and writes the text form of a file list: a header line, one line of digest, size and path
 * for each file, and an end line with the number of files. Parsing is all or nothing, and the end
 * line lets it tell a cut-off list from a whole one. Paths must pass IsPlainRelativePath to be
 * accepted, so they can be joined to a folder; formatting makes no such check.
 */
#include "tools/launcher/ImageList.h"

#include "platform/Parse.h"

#include <charconv>

namespace launcher {
namespace {

constexpr std::string_view kHeader = "vestibar image files 1";

// Takes decimal digits only: for an unsigned type from_chars accepts no sign or leading blank, the
// end check turns away trailing characters, and a value beyond 64 bits is refused.
std::optional<std::uint64_t> Number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

bool IsPlainRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') {
        return false;
    }
    std::size_t start = 0;
    // The <= lets the loop see an empty last step: for "a/" start becomes 2, the path's size, and
    // the empty step is refused.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view step = path.substr(start, end - start);
        if (step.empty() || step == "." || step == "..") {
            return false;
        }
        start = end + 1;
    }
    for (const char c : path) {
        if (c == '\0' || c == '\n' || c == '\r' || c == '\\') {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<ImageFile>> ParseImageList(std::string_view text) {
    std::vector<ImageFile> files;
    bool header = false;
    bool ended = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            return std::nullopt; // every line of a whole list ends with a line break
        }
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (ended) {
            return std::nullopt;
        }
        if (!header) {
            if (line != kHeader) {
                return std::nullopt;
            }
            header = true;
            continue;
        }
        if (line.starts_with("end ")) {
            const std::optional<std::uint64_t> count = Number(line.substr(4));
            if (!count || *count != files.size()) {
                return std::nullopt;
            }
            ended = true;
            continue;
        }
        // Only the first two blanks split the line, so a path may hold blanks: after a 64-digit
        // digest and the size 12, blank is 64, second is 67 and the path starts at 68.
        const std::size_t blank = line.find(' ');
        const std::size_t second = blank == std::string_view::npos ? blank : line.find(' ', blank + 1);
        if (second == std::string_view::npos) {
            return std::nullopt;
        }
        ImageFile file;
        file.digest = std::string(line.substr(0, blank));
        const std::optional<std::uint64_t> size = Number(line.substr(blank + 1, second - blank - 1));
        file.path = std::string(line.substr(second + 1));
        if (!platform::IsSha256Text(file.digest) || !size || !IsPlainRelativePath(file.path)) {
            return std::nullopt;
        }
        file.size = *size;
        files.push_back(std::move(file));
    }
    if (!ended) {
        return std::nullopt;
    }
    return files;
}

std::string FormatImageList(const std::vector<ImageFile>& files) {
    std::string text(kHeader);
    text.push_back('\n');
    for (const ImageFile& file : files) {
        text += file.digest + " " + std::to_string(file.size) + " " + file.path + "\n";
    }
    text += "end " + std::to_string(files.size()) + "\n";
    return text;
}

} // namespace launcher
