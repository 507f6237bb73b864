// Walks arbitrary bytes as a GIF and re-wraps every frame found. Checks the walker's promises: frames
// lie inside the data, after the header and in file order without overlap, and a re-wrapped frame
// walks again as exactly that one frame, an image laid out alone at the origin of a screen of its size.

#include "tests/fuzz/FuzzSupport.h"
#include "ui/GifWalker.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

using fuzzing::Expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::optional<ui::GifLayout> layout = ui::WalkGif(bytes);
    if (!layout) {
        return 0;
    }
    Expect(layout->headerEnd <= size, "the header ends inside the data");
    std::size_t previousEnd = layout->headerEnd;
    for (const ui::GifFrameBlocks& frame : layout->frames) {
        Expect(frame.begin >= previousEnd && frame.begin < frame.end && frame.end <= size,
               "frames lie inside the data in order");
        previousEnd = frame.end;
        const std::vector<std::uint8_t> single = ui::BuildFrameGif(bytes, *layout, frame);
        const std::optional<ui::GifLayout> again = ui::WalkGif(single);
        Expect(again.has_value() && again->frames.size() == 1, "a re-wrapped frame walks as one frame");
        const ui::GifFrameBlocks& only = again->frames.front();
        Expect(only.width == frame.width && only.height == frame.height && only.delay == frame.delay &&
                   only.disposal == frame.disposal,
               "a re-wrapped frame keeps its size and timing");
        if (frame.descriptor) {
            // An image becomes a picture of its own: the screen is its rectangle, the image at its origin.
            Expect(only.left == 0 && only.top == 0 && again->width == frame.width &&
                       again->height == frame.height,
                   "a re-wrapped image is laid out alone");
        } else {
            Expect(only.left == frame.left && only.top == frame.top && again->width == layout->width &&
                       again->height == layout->height,
                   "a re-wrapped text frame keeps its place on the screen");
        }
    }
    return 0;
}
