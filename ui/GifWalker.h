#pragma once
// Walks the blocks of a GIF file in memory to find its frames, and re-wraps each frame as a GIF of its
// own, so that a still-picture decoder can decode one frame at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ui {

// One frame as found in the file: an optional graphic control extension and the image (or plain-text
// extension) that follows it. Offsets are into the walked data; [begin, end) covers the frame's blocks
// from its graphic control extension (or image descriptor) through the end of its image data.
struct GifFrameBlocks {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::optional<std::uint16_t> delay; // hundredths of a second; none without a graphic control extension
    std::uint8_t disposal = 0;          // 0 to 7 as stored; 0 without a graphic control extension
    std::uint16_t left = 0;
    std::uint16_t top = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // Offset of the image descriptor; none for a plain-text extension.
    std::optional<std::size_t> descriptor;
};

struct GifLayout {
    std::uint16_t width = 0; // logical screen
    std::uint16_t height = 0;
    std::size_t headerEnd = 0; // end of the screen descriptor and global colour table
    std::vector<GifFrameBlocks> frames;
};

// True when the data begins with "GIF".
bool IsGif(std::span<const std::uint8_t> data);

// The layout of a GIF; none when the data is not a GIF or too short for its screen descriptor and global
// colour table. A block of an unknown kind, or one that would end beyond the data, ends the walk: the
// frames found before it are kept.
std::optional<GifLayout> WalkGif(std::span<const std::uint8_t> data);

// A GIF holding only `frame`: the file's screen descriptor and global colour table, the frame's blocks
// and the trailer. For an image the screen is the frame's own rectangle and the image sits at its
// origin, so that a decoder lays out the frame alone, whatever its place on the file's screen.
std::vector<std::uint8_t> BuildFrameGif(std::span<const std::uint8_t> data, const GifLayout& layout,
                                        const GifFrameBlocks& frame);

} // namespace ui
