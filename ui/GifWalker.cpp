/*
 * Finds the frames of a GIF by walking its block structure without decoding any pixels, and can
 * cut a single frame out as a GIF of its own. WalkGif reads the header, then steps from block to
 * block and records the byte range, position, size, delay and disposal of the frames it meets.
 * BuildFrameGif copies bytes by those ranges, so it needs the same data the layout was made from.
 * The header goes into each single-frame file together with any global colour table, so frames
 * without a table of their own keep their colours.
 */
#include "ui/GifWalker.h"

namespace ui {

namespace {

constexpr std::uint8_t kExtensionIntroducer = 0x21;
constexpr std::uint8_t kImageSeparator = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kPlainTextLabel = 0x01;
constexpr std::uint8_t kGraphicControlLabel = 0xF9;
constexpr std::uint8_t kCommentLabel = 0xFE;
constexpr std::uint8_t kApplicationLabel = 0xFF;
constexpr std::size_t kScreenDescriptorEnd = 13;
constexpr std::size_t kImageDescriptorSize = 10;

// Low byte first: 40 01 in hex gives 0x0140, which is 320. Here and in PutLe16 the caller has to
// make sure that at + 1 is inside the data.
std::uint16_t Le16(std::span<const std::uint8_t> data, std::size_t at) {
    return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

void PutLe16(std::vector<std::uint8_t>& data, std::size_t at, std::uint16_t value) {
    data[at] = static_cast<std::uint8_t>(value & 0xFF);
    data[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// A colour table of 2^(N+1) entries of three bytes, N being the low three bits of the packed field.
std::size_t ColourTableSize(std::uint8_t packed) {
    // Three shifted by N + 1 is the number of entries times three: N = 7 gives 3 << 8 = 768 bytes
    // for 256 colours. Without the top bit there is no table.
    return (packed & 0x80) != 0 ? std::size_t{3} << ((packed & 7) + 1) : 0;
}

// The offset just past a chain of sub-blocks beginning at `at`; none when the chain runs past the data.
std::optional<std::size_t> SkipSubBlocks(std::span<const std::uint8_t> data, std::size_t at) {
    for (;;) {
        if (at >= data.size()) {
            return std::nullopt;
        }
        const std::size_t length = data[at];
        ++at;
        if (length == 0) {
            return at;
        }
        if (data.size() - at < length) {
            return std::nullopt;
        }
        at += length;
    }
}

struct GraphicControl {
    std::size_t begin = 0;
    std::uint16_t delay = 0;
    std::uint8_t disposal = 0;
};

} // namespace

bool IsGif(std::span<const std::uint8_t> data) {
    return data.size() >= 3 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F';
}

// Gives no layout only when the signature is wrong or the header or global colour table is cut
// short. Damage further on just ends the walk, and the frames found up to there are returned.
std::optional<GifLayout> WalkGif(std::span<const std::uint8_t> data) {
    if (!IsGif(data) || data.size() < kScreenDescriptorEnd) {
        return std::nullopt;
    }
    GifLayout layout;
    layout.width = Le16(data, 6);
    layout.height = Le16(data, 8);
    const std::size_t globalTable = ColourTableSize(data[10]);
    if (data.size() - kScreenDescriptorEnd < globalTable) {
        return std::nullopt;
    }
    layout.headerEnd = kScreenDescriptorEnd + globalTable;

    std::optional<GraphicControl> control;
    auto addFrame = [&](std::size_t blockBegin, std::size_t blockEnd) -> GifFrameBlocks& {
        GifFrameBlocks& frame = layout.frames.emplace_back();
        // A frame starts at the graphic control that precedes it, so that block and any comment in
        // between are copied along with the frame.
        frame.begin = control ? control->begin : blockBegin;
        frame.end = blockEnd;
        if (control) {
            frame.delay = control->delay;
            frame.disposal = control->disposal;
        }
        // A control applies to one frame; if kept, it would lend its delay and start offset to the
        // next frame as well.
        control.reset();
        return frame;
    };

    std::size_t pos = layout.headerEnd;
    while (pos < data.size()) {
        const std::uint8_t kind = data[pos];
        if (kind == kExtensionIntroducer) {
            if (data.size() - pos < 2) {
                break;
            }
            const std::uint8_t label = data[pos + 1];
            if (label != kPlainTextLabel && label != kGraphicControlLabel && label != kCommentLabel &&
                label != kApplicationLabel) {
                break;
            }
            const auto end = SkipSubBlocks(data, pos + 2);
            if (!end) {
                break;
            }
            const std::size_t firstBlock = data[pos + 2];
            // The sub-block must hold at least 4 bytes before its fields are read. A packed byte
            // of 0x09 gives disposal (9 >> 2) & 7 = 2.
            if (label == kGraphicControlLabel && firstBlock >= 4) {
                control = GraphicControl{pos, Le16(data, pos + 4),
                                         static_cast<std::uint8_t>((data[pos + 3] >> 2) & 7)};
            } else if (label == kPlainTextLabel) {
                GifFrameBlocks& frame = addFrame(pos, *end);
                // The text grid's position and size stand where an image descriptor has them.
                if (firstBlock >= 8) {
                    frame.left = Le16(data, pos + 3);
                    frame.top = Le16(data, pos + 5);
                    frame.width = Le16(data, pos + 7);
                    frame.height = Le16(data, pos + 9);
                }
            }
            pos = *end;
        } else if (kind == kImageSeparator) {
            if (data.size() - pos < kImageDescriptorSize) {
                break;
            }
            const std::size_t localTable = ColourTableSize(data[pos + 9]);
            // The local colour table and the LZW code size byte precede the image data.
            if (data.size() - pos - kImageDescriptorSize < localTable + 1) {
                break;
            }
            const auto end = SkipSubBlocks(data, pos + kImageDescriptorSize + localTable + 1);
            if (!end) {
                break;
            }
            GifFrameBlocks& frame = addFrame(pos, *end);
            frame.left = Le16(data, pos + 1);
            frame.top = Le16(data, pos + 3);
            frame.width = Le16(data, pos + 5);
            frame.height = Le16(data, pos + 7);
            frame.descriptor = pos;
            pos = *end;
        } else {
            // The trailer ends the walk as any unknown byte does.
            break;
        }
    }
    return layout;
}

std::vector<std::uint8_t> BuildFrameGif(std::span<const std::uint8_t> data, const GifLayout& layout,
                                        const GifFrameBlocks& frame) {
    std::vector<std::uint8_t> out;
    out.reserve(layout.headerEnd + (frame.end - frame.begin) + 1);
    out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(layout.headerEnd));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(frame.begin),
               data.begin() + static_cast<std::ptrdiff_t>(frame.end));
    out.push_back(kTrailer);
    // For an image, the canvas shrinks to the frame's size and the frame moves to its top-left
    // corner; a plain text frame has no descriptor and keeps the full screen size. With headerEnd
    // 781, a frame beginning at 1000 and its descriptor at 1008, the copied descriptor stands at
    // 789.
    if (frame.descriptor && *frame.descriptor >= frame.begin) {
        const std::size_t at = layout.headerEnd + (*frame.descriptor - frame.begin);
        PutLe16(out, 6, frame.width);
        PutLe16(out, 8, frame.height);
        PutLe16(out, at + 1, 0);
        PutLe16(out, at + 3, 0);
    }
    return out;
}

} // namespace ui
