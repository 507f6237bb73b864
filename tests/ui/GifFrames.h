#pragma once
// Picture frames for the GIF tests, made by hand.

#include "tools/assets/GifEncoder.h"

#include <cstdint>
#include <optional>

namespace ui_test {

// A frame of one colour index at the given place.
inline assets::GifFrame Solid(int left, int top, int width, int height, std::uint8_t index,
                              std::optional<assets::GifGraphicControl> control) {
    assets::GifFrame frame;
    frame.left = static_cast<std::uint16_t>(left);
    frame.top = static_cast<std::uint16_t>(top);
    frame.width = static_cast<std::uint16_t>(width);
    frame.height = static_cast<std::uint16_t>(height);
    frame.indices.assign(static_cast<std::size_t>(width * height), index);
    frame.control = control;
    return frame;
}

} // namespace ui_test
