/*
 * Checks the walk over the blocks of a GIF and the re-wrapping of a single frame as a GIF of its
 * own. The input comes from the project's encoder, from fixture files of another encoder and from
 * bytes written by hand. WalkGif turns the bytes into a layout of offsets and frame records,
 * BuildFrameGif takes the same bytes with that layout and one of its frames, and Qt's GIF reader
 * decodes the result independently. The last two tests check the encoder's compressed data by
 * decoding it and the asset program by the files it writes.
 */
#include "ui/GifWalker.h"

#include "tests/ui/GifFrames.h"
#include "tools/assets/DemoPictures.h"
#include "tools/assets/GifEncoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

namespace {

using assets::GifColour;
using assets::GifDocument;
using assets::GifFrame;
using assets::GifGraphicControl;
using ui_test::Solid;
using Bytes = std::vector<std::uint8_t>;

// The path is built from the source folder, so the working directory does not matter. A file that
// cannot be opened gives an empty vector, which the caller has to check before walking it.
Bytes ReadFixture(const char* name) {
    QFile file(QStringLiteral(VESTIBAR_SOURCE_DIR "/tests/ui/data/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray data = file.readAll();
    return {data.begin(), data.end()};
}

// Decodes the first frame only and returns a null image on failure. The format is given by name,
// so it is not left to detection. The buffer works on data without owning it, so data is declared
// first and outlives it.
QImage DecodeGif(const Bytes& bytes) {
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    return reader.read();
}

// A delay of nullopt means that the frame has no graphic control extension, which is different
// from an extension with a delay of 0.
struct ExpectedFrame {
    std::optional<std::uint16_t> delay;
    std::uint8_t disposal;
    int left, top, width, height;
};

void ExpectFrames(const ui::GifLayout& layout, const std::vector<ExpectedFrame>& expected) {
    // An ASSERT ends this helper but not the test that called it. It has to come first, because
    // the loop indexes layout.frames by the expected count.
    ASSERT_EQ(layout.frames.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const ui::GifFrameBlocks& frame = layout.frames[i];
        EXPECT_EQ(frame.delay, expected[i].delay);
        EXPECT_EQ(frame.disposal, expected[i].disposal);
        EXPECT_EQ(frame.left, expected[i].left);
        EXPECT_EQ(frame.top, expected[i].top);
        EXPECT_EQ(frame.width, expected[i].width);
        EXPECT_EQ(frame.height, expected[i].height);
    }
}

// Five colours on purpose: a GIF colour table holds a power of two, so the encoder has to pad this
// one to eight entries.
const std::vector<GifColour> kColours = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {255, 255, 255}, {0, 200, 0}};

// Every disposal method, a frame without graphic control extension, a local colour table, a comment and
// the looping extension between the blocks.
GifDocument MixedDocument() {
    // The frames are chosen so that no two share the same delay, disposal and place, and a record
    // given to the wrong frame shows up in the comparison.
    GifDocument gif;
    gif.width = 12;
    gif.height = 4;
    gif.globalColours = kColours;
    gif.loop = true;
    gif.comment = "walker test";
    gif.frames.push_back(Solid(0, 0, 12, 2, 1, GifGraphicControl{10, 1, std::nullopt}));
    gif.frames.push_back(Solid(0, 0, 4, 4, 2, GifGraphicControl{20, 2, std::nullopt}));
    gif.frames.push_back(Solid(4, 0, 4, 4, 3, GifGraphicControl{0, 3, std::nullopt}));
    gif.frames.push_back(Solid(8, 0, 4, 4, 0, std::nullopt));
    GifFrame local = Solid(0, 2, 2, 2, 1, GifGraphicControl{5, 0, std::nullopt});
    // Index 1 is yellow in this local table but red in the global one, so the decoded colour tells
    // which table was used.
    local.localColours = {{0, 0, 0}, {255, 255, 0}};
    gif.frames.push_back(std::move(local));
    return gif;
}

TEST(GifWalker, FindsEveryFrameOfTheProjectsOwnEncoderWithItsRecord) {
    const Bytes gif = assets::EncodeGif(MixedDocument());
    const auto layout = ui::WalkGif(gif);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->width, 12);
    EXPECT_EQ(layout->height, 4);
    // The signature and screen descriptor take 13 bytes and the padded table 3 * 8 = 24, so the
    // first block starts at offset 37.
    EXPECT_EQ(layout->headerEnd, 13u + 3 * 8); // five colours padded to eight
    ExpectFrames(*layout, {{10, 1, 0, 0, 12, 2},
                           {20, 2, 0, 0, 4, 4},
                           {0, 3, 4, 0, 4, 4},
                           {std::nullopt, 0, 8, 0, 4, 4},
                           {5, 0, 0, 2, 2, 2}});

    // Each re-wrapped frame is a GIF of its own that shows the frame's colour inside its rectangle.
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(255, 255, 255), qRgb(0, 0, 0),
                            qRgb(255, 255, 0)};
    for (std::size_t i = 0; i < layout->frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const ui::GifFrameBlocks& frame = layout->frames[i];
        const Bytes single = ui::BuildFrameGif(gif, *layout, frame);
        // Walking the result again shows that the new file holds exactly one frame and that its
        // delay survived, including the case of no control extension at all.
        const auto again = ui::WalkGif(single);
        ASSERT_TRUE(again);
        ASSERT_EQ(again->frames.size(), 1u);
        EXPECT_EQ(again->frames[0].delay, frame.delay);
        // 0x3B is the GIF trailer, which must close the re-wrapped file as well.
        EXPECT_EQ(single.back(), 0x3B);
        const QImage image = DecodeGif(single);
        ASSERT_FALSE(image.isNull());
        // The decoded image may have the size of the frame or of the whole screen, so the probe
        // point depends on the size. For the frame at (4, 0) it is (0, 0) in a 4 x 4 image and (4,
        // 0) in a 12 x 4 one.
        const QPoint inside =
            image.size() == QSize(frame.width, frame.height) ? QPoint(0, 0) : QPoint(frame.left, frame.top);
        // The mask drops the alpha byte, so the comparison does not depend on the pixel format the
        // reader picks.
        EXPECT_EQ(image.pixel(inside) & RGB_MASK, colours[i] & RGB_MASK);
    }
}

// One fixture file with the screen size and the frame records the walk must find in it.
struct FixtureCase {
    const char* file;
    int width, height;
    std::vector<ExpectedFrame> frames;
};

class ForeignGif : public ::testing::TestWithParam<FixtureCase> {};

// Files written by ImageMagick: its first graphic control extension comes before the looping extension,
// and it gives every frame a local colour table.
TEST_P(ForeignGif, WalksFramesOfAnotherEncoder) {
    const FixtureCase& fixture = GetParam();
    const Bytes gif = ReadFixture(fixture.file);
    // An unreadable fixture is reported here and not as a failed walk further down.
    ASSERT_FALSE(gif.empty());
    const auto layout = ui::WalkGif(gif);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->width, fixture.width);
    EXPECT_EQ(layout->height, fixture.height);
    ExpectFrames(*layout, fixture.frames);
    // With local colour tables a frame's colours lie inside its own block, so a decodable picture
    // shows that the table was carried over with the frame.
    for (const ui::GifFrameBlocks& frame : layout->frames) {
        EXPECT_FALSE(DecodeGif(ui::BuildFrameGif(gif, *layout, frame)).isNull());
    }
}

INSTANTIATE_TEST_SUITE_P(
    ImageMagick, ForeignGif,
    ::testing::Values(
        FixtureCase{"im_frames.gif",
                    16,
                    12,
                    {{7, 1, 0, 0, 16, 12}, {25, 3, 2, 3, 6, 4}, {0, 2, 10, 6, 4, 4}, {3, 0, 0, 0, 16, 12}}},
        FixtureCase{"im_delays.gif",
                    8,
                    8,
                    {{0, 0, 0, 0, 8, 8}, {0, 0, 0, 0, 8, 8}, {4, 0, 0, 0, 8, 8}, {5, 0, 0, 0, 8, 8}}},
        FixtureCase{"im_still.gif", 9, 7, {{0, 0, 0, 0, 9, 7}}}),
    [](const ::testing::TestParamInfo<FixtureCase>& p) {
        // Test names may not contain a dot, so im_frames.gif gives the name im_frames.
        std::string name = p.param.file;
        return name.substr(0, name.find('.'));
    });

TEST(GifWalker, WalksTheDemoAnimations) {
    const Bytes loading = assets::LoadingGif();
    const auto loadingLayout = ui::WalkGif(loading);
    ASSERT_TRUE(loadingLayout);
    ASSERT_EQ(loadingLayout->frames.size(), 10u);
    EXPECT_EQ(loadingLayout->frames[0].disposal, 1);
    EXPECT_EQ(loadingLayout->frames[1].disposal, 3);
    // This delay is present with the value 0. The first frame of the download animation below has
    // no control extension, so its delay must be nullopt instead.
    EXPECT_EQ(loadingLayout->frames[5].delay, std::optional<std::uint16_t>(0));
    EXPECT_EQ(loadingLayout->frames[9].disposal, 2);

    const Bytes download = assets::DownloadGif();
    const auto downloadLayout = ui::WalkGif(download);
    ASSERT_TRUE(downloadLayout);
    ASSERT_EQ(downloadLayout->frames.size(), 7u);
    EXPECT_EQ(downloadLayout->frames[0].delay, std::nullopt);
    EXPECT_EQ(downloadLayout->frames[6].disposal, 2);
    // Offsets in a layout belong to the bytes it was made from, so each animation is walked and
    // re-wrapped with its own layout.
    for (const auto* gif : {&loading, &download}) {
        const auto layout = ui::WalkGif(*gif);
        for (const ui::GifFrameBlocks& frame : layout->frames) {
            EXPECT_FALSE(DecodeGif(ui::BuildFrameGif(*gif, *layout, frame)).isNull());
        }
    }
}

// A block that would end beyond the data ends the walk; the frames before it stay.
TEST(GifWalker, TruncatedDataKeepsOnlyTheCompleteFrames) {
    const Bytes gif = assets::EncodeGif(MixedDocument());
    const auto layout = ui::WalkGif(gif);
    ASSERT_TRUE(layout);
    std::vector<std::size_t> frameEnds;
    for (const ui::GifFrameBlocks& frame : layout->frames) {
        // The end offset is one past the last byte of a frame, so a cut at exactly that length
        // still holds the frame.
        frameEnds.push_back(frame.end);
    }
    // Tries every length from the bare header up to one byte short of the whole file. Starting
    // earlier would make WalkGif return nothing, since the header itself would be cut. The
    // expected count rises by one as the length reaches a frame's end, and the trailer is not
    // needed for that.
    for (std::size_t length = layout->headerEnd; length < gif.size(); ++length) {
        const auto cut = ui::WalkGif(std::span(gif).first(length));
        ASSERT_TRUE(cut);
        const auto complete = static_cast<std::size_t>(std::count_if(
            frameEnds.begin(), frameEnds.end(), [&](std::size_t end) { return end <= length; }));
        ASSERT_EQ(cut->frames.size(), complete) << "cut at " << length;
    }
}

TEST(GifWalker, UnknownBlocksEndTheWalk) {
    const Bytes gif = assets::EncodeGif(MixedDocument());
    const auto layout = ui::WalkGif(gif);
    ASSERT_TRUE(layout);
    // The inserted bytes go between the second and third frame. The three later frames stay intact
    // behind them, so a result of two shows that the walk stopped and did not search on for the
    // next image.
    const std::size_t afterSecond = layout->frames[1].end;
    struct Case {
        const char* name;
        Bytes inserted;
    };
    // The unknown extension is complete, with an empty chain of data blocks, yet the walk ends
    // there too and does not skip it. The early trailer ends it as a regular end of file would.
    for (const Case& c : {Case{"unknown block", {0x99}}, Case{"unknown extension", {0x21, 0x42, 0x00}},
                          Case{"early trailer", {0x3B}}}) {
        SCOPED_TRACE(c.name);
        Bytes changed = gif;
        changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(afterSecond), c.inserted.begin(),
                       c.inserted.end());
        const auto walked = ui::WalkGif(changed);
        ASSERT_TRUE(walked);
        EXPECT_EQ(walked->frames.size(), 2u);
    }
}

TEST(GifWalker, ControlExtensionBelongsToTheNextImageOnly) {
    // GIF header, no global table; then: control (delay 9), control (delay 33, disposal 2), image,
    // image without control, control with no image before the trailer.
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x00, 0, 0};
    const Bytes control9 = {0x21, 0xF9, 4, 0x00, 9, 0, 0, 0};
    // The disposal method sits above the two lowest bits of the flags byte, so 2 << 2 stands for
    // method 2. The delay of 33 follows, low byte first.
    const Bytes control33 = {0x21, 0xF9, 4, 2 << 2, 33, 0, 0, 0};
    const Bytes image = {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0x80, 0, 0, 0, 255, 255, 255, 2, 2, 0x44, 0x0A, 0};
    gif.insert(gif.end(), control9.begin(), control9.end());
    // Offsets are noted while the file grows: the header takes 13 bytes and the first control 8,
    // so the second control starts at 21.
    const std::size_t secondControl = gif.size();
    gif.insert(gif.end(), control33.begin(), control33.end());
    gif.insert(gif.end(), image.begin(), image.end());
    // With 8 bytes of control and 21 of image added, the image without a control starts at 50 and
    // ends at 71.
    const std::size_t plainImage = gif.size();
    gif.insert(gif.end(), image.begin(), image.end());
    gif.insert(gif.end(), control9.begin(), control9.end());
    gif.push_back(0x3B);

    const auto layout = ui::WalkGif(gif);
    ASSERT_TRUE(layout);
    // Of two controls in a row the later one counts, so the delay is 33 and not 9. It is used up
    // by its image, so the next image has no delay and disposal 0. The control before the trailer
    // produces no frame.
    ExpectFrames(*layout, {{33, 2, 0, 0, 2, 1}, {std::nullopt, 0, 0, 0, 2, 1}});
    // The frame starts at the control that applies to it, which leaves the superseded one outside.
    // A frame without a control starts at its image block.
    EXPECT_EQ(layout->frames[0].begin, secondControl);
    EXPECT_EQ(layout->frames[1].begin, plainImage);
    EXPECT_EQ(layout->frames[1].end, plainImage + image.size());
}

TEST(GifWalker, RefusesWhatIsNoGifOrEndsInItsHeader) {
    const Bytes gif = assets::EncodeGif(MixedDocument());
    struct Case {
        const char* name;
        Bytes data;
    };
    // The last two cases stop one byte short: 12 of the 13 bytes before the colour table, and 23
    // of the 24 bytes in the table.
    const Case cases[] = {
        {"empty", {}},
        {"not a GIF", {'P', 'N', 'G', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}},
        {"screen descriptor cut", Bytes(gif.begin(), gif.begin() + 12)},
        {"global table cut", Bytes(gif.begin(), gif.begin() + 13 + 23)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ui::WalkGif(c.data));
    }
    // One byte more than the last refused case completes the table. That is a valid layout without
    // frames, not a failure.
    const auto headerOnly = ui::WalkGif(std::span(gif).first(13 + 24));
    ASSERT_TRUE(headerOnly);
    EXPECT_TRUE(headerOnly->frames.empty());
}

// Enough pixels to fill the 4096-entry code table several times, so codes widen to 12 bits and the
// encoder has to start a new table; the decoder of the image reader must see the same pixels.
TEST(GifEncoder, LzwDataDecodesToTheSamePixels) {
    // A fixed seed gives the same pixels in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const std::size_t colours : {std::size_t{2}, std::size_t{5}, std::size_t{256}}) {
        SCOPED_TRACE(colours);
        GifDocument gif;
        gif.width = 150;
        gif.height = 90;
        for (std::size_t i = 0; i < colours; ++i) {
            // The blue value wraps at 256, so entry 40 has 280 - 256 = 24. Red equals the index,
            // so all colours differ and a wrong index cannot pass as the right one.
            gif.globalColours.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                         static_cast<std::uint8_t>(i * 7)});
        }
        GifFrame frame = Solid(0, 0, 150, 90, 0, std::nullopt);
        for (std::size_t i = 0; i < frame.indices.size(); ++i) {
            // Runs and noise, so that long strings and fresh ones both occur.
            frame.indices[i] =
                static_cast<std::uint8_t>(i % 97 < 40 ? (i / 97) % colours : random() % colours);
        }
        // Copied, not moved, because the pixel comparison below still reads frame.indices.
        gif.frames.push_back(frame);
        const QImage image = DecodeGif(assets::EncodeGif(gif));
        // The size must hold before the loops, which read pixels up to (149, 89).
        ASSERT_EQ(image.size(), QSize(150, 90));
        int wrong = 0;
        for (int y = 0; y < 90; ++y) {
            for (int x = 0; x < 150; ++x) {
                const GifColour c = gif.globalColours[frame.indices[static_cast<std::size_t>(y * 150 + x)]];
                // The comparison adds 0 or 1, so a broken decoder gives one number and not
                // thousands of messages.
                wrong += (image.pixel(x, y) & RGB_MASK) != (qRgb(c.red, c.green, c.blue) & RGB_MASK);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(AssetProgram, WritesEveryDemoPicture) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // This folder does not exist yet in the new temporary one, so the program has to create it,
    // parents included.
    const QString out = folder.filePath("res/img");
    QProcess tool;
    tool.start(QStringLiteral(VESTIBAR_TEST_BIN_DIR "/vestibar-assets"), {out});
    // Also fails if the program could not be started. The exit code is read only after the process
    // has finished.
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    struct Expected {
        const char* file;
        QSize size;
    };
    for (const Expected& e : {Expected{"loading.gif", {32, 32}}, Expected{"download.gif", {64, 16}},
                              Expected{"logo.png", {240, 64}}, Expected{"lobby_bg.bmp", {796, 577}},
                              Expected{"lobby_lc.png", {316, 444}}, Expected{"lobby_p2p.png", {316, 444}}}) {
        SCOPED_TRACE(e.file);
        // A file that is absent or cannot be decoded gives a null image of size 0 x 0, so the size
        // check covers both.
        const QImage image(QDir(out).filePath(e.file));
        EXPECT_EQ(image.size(), e.size);
    }
}

} // namespace
