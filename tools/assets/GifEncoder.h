#pragma once
// A GIF89a writer for the pictures the project makes itself: global and local colour tables, graphic
// control extensions (delay, disposal, transparency), comments, the looping extension and LZW image data.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace assets {

struct GifColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

struct GifGraphicControl {
    std::uint16_t delay = 0; // hundredths of a second
    std::uint8_t disposal = 0;
    std::optional<std::uint8_t> transparentIndex;
};

struct GifFrame {
    std::uint16_t left = 0;
    std::uint16_t top = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint8_t> indices;   // width × height colour indices, row by row
    std::vector<GifColour> localColours; // empty: the frame uses the global colour table
    std::optional<GifGraphicControl> control;
};

struct GifDocument {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<GifColour> globalColours; // empty: no global colour table
    std::uint8_t backgroundIndex = 0;
    bool loop = false; // adds the application extension that asks viewers to repeat forever
    std::string comment;
    std::vector<GifFrame> frames;
};

// The LZW code stream of GIF image data (without the code size byte and sub-block framing).
std::vector<std::uint8_t> LzwEncode(std::span<const std::uint8_t> indices, int minimumCodeSize);

// The whole file. Colour tables are padded to the next power of two (at least two entries).
std::vector<std::uint8_t> EncodeGif(const GifDocument& document);

} // namespace assets
