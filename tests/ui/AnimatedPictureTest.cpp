#include "ui/AnimatedPicture.h"

#include "tests/ui/GifFrames.h"
#include "tests/ui/QtTestApp.h"
#include "tools/assets/DemoPictures.h"
#include "tools/assets/GifEncoder.h"
#include "ui/GifWalker.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPalette>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using assets::GifDocument;
using assets::GifFrame;
using assets::GifGraphicControl;
using ui_test::Solid;
using Bytes = std::vector<std::uint8_t>;

// Every test here shows widgets: the test program's one application is there first.
class AnimatedPicture : public ::testing::Test {
protected:
    void SetUp() override { ui_test::App(); }
};

// A clock the test turns by hand: the animation thread blocks in every frame wait until the test lets
// one frame pass, so each shown frame can be inspected and every requested delay is recorded.
class CHandClock final : public ui::CFrameWaiter {
public:
    explicit CHandClock(bool honourStop = true) : m_honourStop(honourStop) {}

    void WaitFrame(const ui::CStopEvent& stop, std::chrono::milliseconds delay) override {
        {
            std::lock_guard lock(m_mutex);
            m_delays.push_back(delay);
        }
        m_changed.notify_all();
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_grants > 0) {
                    --m_grants;
                    return;
                }
            }
            if (m_honourStop ? stop.WaitFor(1ms) : (std::this_thread::sleep_for(1ms), false)) {
                return;
            }
        }
    }
    // Blocks until the animation thread has begun its n-th frame wait (false after a generous guard time,
    // which only a broken animation reaches).
    bool AwaitWait(std::size_t n) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return m_delays.size() >= n; });
    }
    void LetFramePass() {
        std::lock_guard lock(m_mutex);
        ++m_grants;
    }
    std::vector<std::chrono::milliseconds> Delays() {
        std::lock_guard lock(m_mutex);
        return m_delays;
    }

private:
    const bool m_honourStop;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::chrono::milliseconds> m_delays;
    int m_grants = 0;
};

QString GalleryPath(const QString& name) {
    const QString folder = ui_test::GalleryFolder();
    QDir().mkpath(folder);
    return folder + "/" + name + ".png";
}

void SaveToGallery(const QImage& image, const QString& name) {
    ASSERT_TRUE(
        image.scaled(image.size() * 8, Qt::KeepAspectRatio, Qt::FastTransformation).save(GalleryPath(name)));
}

Bytes Encode(const QImage& image, const char* format) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return {data.begin(), data.end()};
}

// Colours by letter, for pictures written as text: '.' is the control's background colour.
constexpr ui::Colour kTestBackground = 0x808080;
QRgb LetterColour(char letter) {
    switch (letter) {
    case 'R':
        return qRgb(255, 0, 0);
    case 'B':
        return qRgb(0, 0, 255);
    case 'W':
        return qRgb(255, 255, 255);
    case 'K':
        return qRgb(0, 0, 0);
    case 'Y':
        return qRgb(255, 255, 0);
    case 'G':
        return qRgb(0, 200, 0);
    default:
        return qRgb(128, 128, 128);
    }
}

char ColourLetter(QRgb rgb) {
    for (char letter : {'R', 'B', 'W', 'K', 'Y', 'G', '.'}) {
        if ((LetterColour(letter) & RGB_MASK) == (rgb & RGB_MASK)) {
            return letter;
        }
    }
    return '?';
}

// The picture as rows of letters, one row per line.
std::string AsLetters(const QImage& image) {
    std::string text;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            text += ColourLetter(image.pixel(x, y));
        }
        text += '\n';
    }
    return text;
}

// 12 × 4: a red top half kept (1), a blue block restored to the background (2), a white block restored
// to what was under it (3), a black block without graphic control extension, a small yellow block (0).
Bytes DisposalGif() {
    GifDocument gif;
    gif.width = 12;
    gif.height = 4;
    gif.globalColours = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {255, 255, 255}, {255, 255, 0}};
    gif.frames.push_back(Solid(0, 0, 12, 2, 1, GifGraphicControl{10, 1, std::nullopt}));
    gif.frames.push_back(Solid(0, 0, 4, 4, 2, GifGraphicControl{20, 2, std::nullopt}));
    gif.frames.push_back(Solid(4, 0, 4, 4, 3, GifGraphicControl{0, 3, std::nullopt}));
    gif.frames.push_back(Solid(8, 0, 4, 4, 0, std::nullopt));
    gif.frames.push_back(Solid(0, 2, 2, 2, 4, GifGraphicControl{5, 0, std::nullopt}));
    return assets::EncodeGif(gif);
}

// What the off-screen picture holds while each frame is shown, and how long that frame is shown.
struct ShownFrame {
    const char* picture;
    std::chrono::milliseconds shown;
};
const ShownFrame kDisposalPlay[] = {
    {"RRRRRRRRRRRR\n"
     "RRRRRRRRRRRR\n"
     "............\n"
     "............\n",
     100ms},
    {"BBBBRRRRRRRR\n"
     "BBBBRRRRRRRR\n"
     "BBBB........\n"
     "BBBB........\n",
     200ms},
    {"....WWWWRRRR\n"
     "....WWWWRRRR\n"
     "....WWWW....\n"
     "....WWWW....\n",
     100ms},
    {"....RRRRKKKK\n"
     "....RRRRKKKK\n"
     "........KKKK\n"
     "........KKKK\n",
     100ms},
    {"....RRRRKKKK\n"
     "....RRRRKKKK\n"
     "YY......KKKK\n"
     "YY......KKKK\n",
     50ms},
    // After the last frame the whole picture is cleared before frame 0 comes again.
    {"RRRRRRRRRRRR\n"
     "RRRRRRRRRRRR\n"
     "............\n"
     "............\n",
     100ms},
};

TEST_F(AnimatedPicture, PlaysEveryDisposalMethodWithTheDelayRule) {
    auto clock = std::make_shared<CHandClock>();
    ui::CAnimatedPicture picture(nullptr, clock);
    ASSERT_TRUE(picture.LoadFromMemory(DisposalGif()));
    EXPECT_TRUE(picture.IsAnimation());
    EXPECT_EQ(picture.size(), QSize(12, 4));
    picture.SetBackgroundColor(kTestBackground);
    picture.Start();
    std::size_t shown = 0;
    for (const ShownFrame& expected : kDisposalPlay) {
        SCOPED_TRACE("shown frame " + std::to_string(shown));
        ASSERT_TRUE(clock->AwaitWait(shown + 1));
        const QImage now = picture.Snapshot();
        EXPECT_EQ(AsLetters(now), expected.picture);
        EXPECT_EQ(clock->Delays().back(), expected.shown);
        SaveToGallery(now, QString("animated_disposal_%1").arg(shown));
        ++shown;
        clock->LetFramePass();
    }
    EXPECT_TRUE(picture.Stop());
    EXPECT_FALSE(picture.IsRunning());
}

TEST_F(AnimatedPicture, StopKeepsTheFrameAndStartContinuesThere) {
    auto clock = std::make_shared<CHandClock>();
    ui::CAnimatedPicture picture(nullptr, clock);
    ASSERT_TRUE(picture.LoadFromMemory(DisposalGif()));
    picture.SetBackgroundColor(kTestBackground);
    picture.Start();
    for (std::size_t frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(clock->AwaitWait(frame + 1));
        clock->LetFramePass();
    }
    ASSERT_TRUE(clock->AwaitWait(3));
    ASSERT_TRUE(picture.Stop());
    EXPECT_EQ(picture.CurrentFrame(), 2u);

    picture.Start();
    picture.Start(); // a second start while running starts no second thread
    ASSERT_TRUE(clock->AwaitWait(4));
    EXPECT_EQ(AsLetters(picture.Snapshot()), kDisposalPlay[2].picture);
    clock->LetFramePass();
    ASSERT_TRUE(clock->AwaitWait(5));
    EXPECT_EQ(AsLetters(picture.Snapshot()), kDisposalPlay[3].picture);
    EXPECT_EQ(clock->Delays().size(), 5u);
}

// ImageMagick's file: delays 7, 25, 0 and 3 hundredths.
TEST_F(AnimatedPicture, TimesFramesOfAnotherEncoder) {
    auto clock = std::make_shared<CHandClock>();
    ui::CAnimatedPicture picture(nullptr, clock);
    ASSERT_TRUE(picture.LoadFromFile(VESTIBAR_SOURCE_DIR "/tests/ui/data/im_frames.gif"));
    EXPECT_EQ(picture.FrameCount(), 4u);
    picture.Start();
    for (std::size_t frame = 0; frame < 5; ++frame) {
        ASSERT_TRUE(clock->AwaitWait(frame + 1));
        clock->LetFramePass();
    }
    ASSERT_TRUE(picture.Stop());
    const std::vector<std::chrono::milliseconds> expected = {70ms, 250ms, 100ms, 100ms, 70ms};
    const std::vector<std::chrono::milliseconds> delays = clock->Delays();
    ASSERT_GE(delays.size(), 5u);
    EXPECT_EQ(std::vector(delays.begin(), delays.begin() + 5), expected);
}

TEST_F(AnimatedPicture, FrameDisplayTimeFollowsTheDelayRule) {
    const std::pair<std::optional<std::uint16_t>, std::chrono::milliseconds> cases[] = {
        {std::nullopt, 100ms}, {0, 100ms}, {4, 100ms}, {5, 50ms}, {12, 120ms}, {65535, 655350ms}};
    for (const auto& [delay, shown] : cases) {
        EXPECT_EQ(ui::FrameDisplayTime(delay), shown) << delay.value_or(-1);
    }
}

// A stop whose thread does not end in time leaves it asked to end; the next stop collects it.
TEST_F(AnimatedPicture, StopIsBoundedAndKeepsTheThreadAskedToEnd) {
    auto clock = std::make_shared<CHandClock>(/*honourStop=*/false);
    ui::CAnimatedPicture picture(nullptr, clock);
    ASSERT_TRUE(picture.LoadFromMemory(DisposalGif()));
    picture.SetStopTimeout(20ms);
    picture.Start();
    ASSERT_TRUE(clock->AwaitWait(1));
    EXPECT_FALSE(picture.Stop());
    EXPECT_TRUE(picture.IsRunning());
    picture.Start(); // the thread still runs: nothing new starts
    clock->LetFramePass();
    // Had the exit request been dropped, the thread would wait again here and this stop would time out.
    EXPECT_TRUE(picture.Stop());
    EXPECT_FALSE(picture.IsRunning());
    EXPECT_EQ(clock->Delays().size(), 1u);
}

TEST_F(AnimatedPicture, SingleFrameGifIsShownStill) {
    auto clock = std::make_shared<CHandClock>();
    ui::CAnimatedPicture picture(nullptr, clock);
    ASSERT_TRUE(picture.LoadFromFile(VESTIBAR_SOURCE_DIR "/tests/ui/data/im_still.gif"));
    EXPECT_FALSE(picture.IsAnimation());
    EXPECT_EQ(picture.size(), QSize(9, 7));
    EXPECT_EQ(picture.BackgroundColor() & 0xFFFFFF,
              static_cast<ui::Colour>(qRed(picture.palette().color(QPalette::Button).rgb())) |
                  static_cast<ui::Colour>(qGreen(picture.palette().color(QPalette::Button).rgb())) << 8 |
                  static_cast<ui::Colour>(qBlue(picture.palette().color(QPalette::Button).rgb())) << 16);
    picture.Start();
    EXPECT_FALSE(picture.IsRunning());
    const QImage shown = picture.Snapshot();
    EXPECT_EQ(shown.pixel(0, 0) & RGB_MASK, qRgb(0x33, 0x66, 0xCC) & RGB_MASK);
    EXPECT_EQ(shown.pixel(8, 6) & RGB_MASK, qRgb(0x33, 0x66, 0xCC) & RGB_MASK);
    EXPECT_TRUE(clock->Delays().empty());
}

// Of two frames only the first decodes (the second is a text block the image reader cannot show): the
// one frame is shown still where the file places it.
TEST_F(AnimatedPicture, OneDecodableFrameOfSeveralIsShownStillAtItsOffset) {
    Bytes gif = [] {
        GifDocument doc;
        doc.width = 6;
        doc.height = 3;
        doc.globalColours = {{0, 0, 0}, {0, 0, 255}};
        doc.frames.push_back(Solid(2, 1, 3, 2, 1, GifGraphicControl{10, 0, std::nullopt}));
        return assets::EncodeGif(doc);
    }();
    const Bytes plainText = {0x21, 0x01, 12, 0, 0, 0, 0, 6, 0, 3, 0, 1, 1, 1, 0, 2, 'h', 'i', 0};
    gif.insert(gif.end() - 1, plainText.begin(), plainText.end());

    auto clock = std::make_shared<CHandClock>();
    ui::CAnimatedPicture picture(nullptr, clock);
    ASSERT_TRUE(picture.LoadFromMemory(gif));
    EXPECT_EQ(picture.FrameCount(), 1u);
    EXPECT_FALSE(picture.IsAnimation());
    picture.SetBackgroundColor(kTestBackground);
    picture.Start();
    EXPECT_FALSE(picture.IsRunning());
    EXPECT_EQ(AsLetters(picture.Snapshot()), "......\n"
                                             "..BBB.\n"
                                             "..BBB.\n");
}

struct StillCase {
    const char* name;
    const char* format;
    int dotsPerInch; // of the file; the offscreen screen has its own
    bool exact;      // lossless format: every pixel keeps its colour
};

class StillPicture : public ::testing::TestWithParam<StillCase> {
protected:
    void SetUp() override { ui_test::App(); }
};

// Pictures that are no GIF take their size from their physical resolution at the screen's: a picture
// made for the screen's resolution keeps its pixel size, one of twice the resolution shows at half.
TEST_P(StillPicture, IsShownAtItsPhysicalSize) {
    const StillCase& c = GetParam();
    ui::CAnimatedPicture picture;
    const int screenDpi = picture.logicalDpiX();
    const int fileDpi = c.dotsPerInch == 0 ? screenDpi : c.dotsPerInch;
    QImage source(40, 20, QImage::Format_RGB32);
    source.fill(QColor(0, 0, 255));
    source.setDotsPerMeterX(qRound(fileDpi / 0.0254));
    source.setDotsPerMeterY(qRound(fileDpi / 0.0254));
    ASSERT_TRUE(picture.LoadFromMemory(Encode(source, c.format)));
    const QSize expected(qRound(40.0 * screenDpi / fileDpi), qRound(20.0 * screenDpi / fileDpi));
    EXPECT_EQ(picture.LogicalSize(), expected);
    EXPECT_EQ(picture.size(), expected);
    picture.Start();
    const QImage shown = picture.Snapshot();
    ASSERT_EQ(shown.size(), expected);
    const QRgb centre = shown.pixel(expected.width() / 2, expected.height() / 2);
    if (c.exact) {
        EXPECT_EQ(centre & RGB_MASK, qRgb(0, 0, 255) & RGB_MASK);
    } else {
        EXPECT_LT(qRed(centre) + qGreen(centre), 20);
        EXPECT_GT(qBlue(centre), 235);
    }
    SaveToGallery(shown, QString("still_%1").arg(c.name));
}

INSTANTIATE_TEST_SUITE_P(Formats, StillPicture,
                         ::testing::Values(StillCase{"bmp_screen_resolution", "BMP", 0, true},
                                           StillCase{"bmp_double_resolution", "BMP", 192, true},
                                           StillCase{"png_double_resolution", "PNG", 192, true},
                                           StillCase{"jpeg_screen_resolution", "JPG", 0, false}),
                         [](const ::testing::TestParamInfo<StillCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(AnimatedPicture, StillPictureSizeConvertsThroughPhysicalUnits) {
    struct Case {
        QSize pixels;
        QPoint perMeter;
        QPoint perInch;
        QSize expected;
    };
    const Case cases[] = {
        {{40, 20}, {3780, 3780}, {96, 96}, {40, 20}},   // 96 dpi on a 96 dpi screen
        {{40, 20}, {2835, 2835}, {96, 96}, {53, 27}},   // 72 dpi: a third larger, rounded
        {{40, 20}, {7559, 3780}, {96, 96}, {20, 20}},   // each axis on its own
        {{40, 20}, {0, 0}, {96, 96}, {40, 20}},         // unknown resolution: pixel size
        {{64, 32}, {3780, 3780}, {120, 144}, {80, 48}}, // a denser screen
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::StillPictureSize(c.pixels, c.perMeter, c.perInch), c.expected)
            << c.perMeter.x() << " per metre at " << c.perInch.x();
    }
}

// A parent that paints itself green and records the clicks the picture forwards to it.
class ClickRecorder : public QWidget {
public:
    ClickRecorder() {
        setAutoFillBackground(true);
        QPalette green = palette();
        green.setColor(QPalette::Window, QColor(0, 200, 0));
        setPalette(green);
        resize(16, 8);
    }
    std::vector<ui::CPictureClickEvent> clicks;

protected:
    void customEvent(QEvent* event) override {
        if (event->type() == ui::CPictureClickEvent::kType) {
            clicks.push_back(*static_cast<ui::CPictureClickEvent*>(event));
        }
    }
};

TEST_F(AnimatedPicture, MagentaPixelsShowTheParent) {
    ClickRecorder parent;
    ui::CAnimatedPicture picture(&parent);
    picture.move(2, 2);
    QImage source(8, 4, QImage::Format_RGB32);
    source.fill(QColor(0, 0, 255));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            source.setPixel(x, y, qRgb(255, 0, 255));
        }
    }
    source.setPixel(1, 1, qRgb(254, 0, 255)); // close to the key is not the key
    ASSERT_TRUE(picture.LoadFromMemory(Encode(source, "PNG")));
    picture.Start();
    const QImage grabbed = parent.grab().toImage();
    SaveToGallery(grabbed, "magenta_key_still");
    EXPECT_EQ(AsLetters(grabbed), "GGGGGGGGGGGGGGGG\n"
                                  "GGGGGGGGGGGGGGGG\n"
                                  "GGGGGGBBBBGGGGGG\n"
                                  "GGG?GGBBBBGGGGGG\n"
                                  "GGGGGGBBBBGGGGGG\n"
                                  "GGGGGGBBBBGGGGGG\n"
                                  "GGGGGGGGGGGGGGGG\n"
                                  "GGGGGGGGGGGGGGGG\n");
}

// The owners' way: magenta as background, so what the animation clears shows the dialog.
TEST_F(AnimatedPicture, MagentaBackgroundLetsTheDialogShowThroughAnAnimation) {
    ClickRecorder parent;
    auto clock = std::make_shared<CHandClock>();
    ui::CAnimatedPicture picture(&parent, clock);
    picture.move(2, 2);
    ASSERT_TRUE(picture.LoadFromMemory(DisposalGif()));
    picture.SetBackgroundColor(ui::kTransparentKey);
    picture.Start();
    for (std::size_t frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(clock->AwaitWait(frame + 1));
        clock->LetFramePass();
    }
    ASSERT_TRUE(clock->AwaitWait(3));
    const QImage grabbed = parent.grab().toImage();
    ASSERT_TRUE(picture.Stop());
    SaveToGallery(grabbed, "magenta_key_animation");
    EXPECT_EQ(AsLetters(grabbed), "GGGGGGGGGGGGGGGG\n"
                                  "GGGGGGGGGGGGGGGG\n"
                                  "GGGGGGWWWWRRRRGG\n"
                                  "GGGGGGWWWWRRRRGG\n"
                                  "GGGGGGWWWWGGGGGG\n"
                                  "GGGGGGWWWWGGGGGG\n"
                                  "GGGGGGGGGGGGGGGG\n"
                                  "GGGGGGGGGGGGGGGG\n");
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return QObject::eventFilter(watched, event);
    }
};

// Runs the event loop until `done` holds; the bound only ends a test whose repaint never comes.
template <typename Done> bool ProcessEventsUntil(Done done) {
    for (int round = 0; round < 2000 && !done(); ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

// Each frame the thread draws reaches the screen through a repaint queued to the interface thread.
TEST_F(AnimatedPicture, EveryShownFrameIsRepaintedOnTheInterfaceThread) {
    ClickRecorder parent;
    auto clock = std::make_shared<CHandClock>();
    ui::CAnimatedPicture picture(&parent, clock);
    ASSERT_TRUE(picture.LoadFromMemory(DisposalGif()));
    parent.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return picture.isVisible(); }));
    QCoreApplication::processEvents();
    PaintCounter counter;
    picture.installEventFilter(&counter);
    picture.Start();
    for (std::size_t frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(clock->AwaitWait(frame + 1));
        const int before = counter.paints;
        EXPECT_TRUE(ProcessEventsUntil([&] { return counter.paints > before; }));
        clock->LetFramePass();
    }
    EXPECT_TRUE(picture.Stop());
}

TEST_F(AnimatedPicture, DemoAnimationsRenderFrames) {
    for (const auto& [name, bytes] :
         {std::pair{"loading", assets::LoadingGif()}, std::pair{"download", assets::DownloadGif()}}) {
        SCOPED_TRACE(name);
        auto clock = std::make_shared<CHandClock>();
        ui::CAnimatedPicture picture(nullptr, clock);
        ASSERT_TRUE(picture.LoadFromMemory(bytes));
        picture.SetBackgroundColor(0xFFFFFF);
        picture.Start();
        for (std::size_t frame = 0; frame < 3; ++frame) {
            ASSERT_TRUE(clock->AwaitWait(frame + 1));
            const QImage now = picture.Snapshot();
            EXPECT_NE(now.pixel(now.width() / 2, 2) & RGB_MASK, 0u);
            SaveToGallery(now, QString("%1_%2").arg(name).arg(frame));
            clock->LetFramePass();
        }
        ASSERT_TRUE(picture.Stop());
    }
}

TEST_F(AnimatedPicture, ForwardsLeftClicksToTheParentOnlyWhenAskedTo) {
    struct Case {
        bool forwarding;
        Qt::MouseButton button;
        std::size_t forwarded;
        Qt::CursorShape cursor;
    };
    for (const Case& c : {Case{true, Qt::LeftButton, 1, Qt::PointingHandCursor},
                          Case{true, Qt::RightButton, 0, Qt::PointingHandCursor},
                          Case{false, Qt::LeftButton, 0, Qt::ArrowCursor}}) {
        SCOPED_TRACE(std::to_string(c.forwarding) + " " + std::to_string(c.button));
        ClickRecorder parent;
        ui::CAnimatedPicture picture(&parent);
        picture.move(3, 1);
        ASSERT_TRUE(picture.LoadFromFile(VESTIBAR_SOURCE_DIR "/tests/ui/data/im_still.gif"));
        picture.SetClickForwarding(true);
        picture.SetClickForwarding(c.forwarding);
        EXPECT_EQ(picture.cursor().shape(), c.cursor);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 5), picture.mapToGlobal(QPointF(4, 5)),
                          c.button, c.button, Qt::ShiftModifier);
        QCoreApplication::sendEvent(&picture, &press);
        ASSERT_EQ(parent.clicks.size(), c.forwarded);
        if (c.forwarded > 0) {
            EXPECT_EQ(parent.clicks[0].position(), QPoint(4, 5));
            EXPECT_EQ(parent.clicks[0].buttons(), Qt::MouseButtons(Qt::LeftButton));
            EXPECT_EQ(parent.clicks[0].modifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier));
        }
    }
}

// A GIF on a screen of the given size whose frames are 1 x 1 pictures each, after which the image
// descriptors are made to claim the given sizes: what a hostile file does with little data.
Bytes ClaimingGif(int width, int height, const std::vector<QSize>& claims) {
    GifDocument doc;
    doc.width = static_cast<std::uint16_t>(width);
    doc.height = static_cast<std::uint16_t>(height);
    doc.globalColours = {{0, 0, 0}, {0, 0, 255}};
    for (std::size_t i = 0; i < claims.size(); ++i) {
        doc.frames.push_back(Solid(0, 0, 1, 1, 1, GifGraphicControl{10, 0, std::nullopt}));
    }
    Bytes gif = assets::EncodeGif(doc);
    const auto layout = ui::WalkGif(gif);
    EXPECT_TRUE(layout && layout->frames.size() == claims.size());
    for (std::size_t i = 0; layout && i < layout->frames.size(); ++i) {
        const std::size_t at = layout->frames[i].descriptor.value_or(0);
        gif[at + 5] = static_cast<std::uint8_t>(claims[i].width() & 0xFF);
        gif[at + 6] = static_cast<std::uint8_t>(claims[i].width() >> 8);
        gif[at + 7] = static_cast<std::uint8_t>(claims[i].height() & 0xFF);
        gif[at + 8] = static_cast<std::uint8_t>(claims[i].height() >> 8);
    }
    return gif;
}

// Pictures that would make the control decode more than it may hold fail to load, before anything of
// that size is made: the screen, a single frame, the frames together, or a still picture.
TEST_F(AnimatedPicture, PicturesBeyondTheSizeLimitsDoNotLoad) {
    struct Case {
        const char* name;
        Bytes data;
    };
    QImage wide(ui::kMaxPictureSide + 1, 1, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    QImage tall(1, ui::kMaxPictureSide + 1, QImage::Format_RGB32);
    tall.fill(Qt::blue);
    // Ten pixels at one dot per metre would be shown ten metres wide.
    QImage coarse(10, 10, QImage::Format_RGB32);
    coarse.fill(Qt::blue);
    coarse.setDotsPerMeterX(1);
    coarse.setDotsPerMeterY(1);
    const Case cases[] = {
        {"a frame of 16000 x 16000 on a small screen", ClaimingGif(20, 20, {{1, 1}, {16000, 16000}})},
        {"the only frame 16000 x 16000 on a small screen", ClaimingGif(20, 20, {{16000, 16000}})},
        {"a screen wider than the limit", ClaimingGif(ui::kMaxPictureSide + 1, 1, {{1, 1}, {1, 1}})},
        {"a screen of more bytes than the limit", ClaimingGif(16384, 16384, {{1, 1}, {1, 1}})},
        {"frames of more bytes together than the limit",
         ClaimingGif(4096, 4096, {{4096, 4096}, {4096, 4096}, {4096, 4096}, {4096, 4096}})},
        {"a still picture wider than the limit", Encode(wide, "BMP")},
        {"a still picture taller than the limit", Encode(tall, "PNG")},
        {"a still picture shown larger than the limit", Encode(coarse, "PNG")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::CAnimatedPicture picture;
        EXPECT_FALSE(picture.LoadFromMemory(c.data));
        EXPECT_FALSE(picture.IsLoaded());
        EXPECT_EQ(picture.FrameCount(), 0u);
        EXPECT_TRUE(picture.Snapshot().isNull());
    }
    // At the limits themselves pictures still load.
    ui::CAnimatedPicture picture;
    QImage widest(ui::kMaxPictureSide, 1, QImage::Format_RGB32);
    widest.fill(Qt::blue);
    EXPECT_TRUE(picture.LoadFromMemory(Encode(widest, "BMP")));
}

// Only the part of a frame on the logical screen is kept; a frame wholly outside it is left out.
TEST_F(AnimatedPicture, FramesAreClippedToTheScreenAndFramesOutsideItLeftOut) {
    GifDocument doc;
    doc.width = 6;
    doc.height = 3;
    doc.globalColours = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {255, 255, 0}};
    doc.frames.push_back(Solid(0, 0, 6, 3, 1, GifGraphicControl{10, 0, std::nullopt}));
    doc.frames.push_back(Solid(4, 1, 4, 4, 2, GifGraphicControl{10, 0, std::nullopt}));
    doc.frames.push_back(Solid(7, 0, 2, 2, 3, GifGraphicControl{10, 0, std::nullopt}));
    doc.frames.push_back(Solid(0, 3, 6, 1, 3, GifGraphicControl{10, 0, std::nullopt}));

    auto clock = std::make_shared<CHandClock>();
    ui::CAnimatedPicture picture(nullptr, clock);
    ASSERT_TRUE(picture.LoadFromMemory(assets::EncodeGif(doc)));
    EXPECT_EQ(picture.FrameCount(), 2u);
    picture.SetBackgroundColor(kTestBackground);
    picture.Start();
    ASSERT_TRUE(clock->AwaitWait(1));
    EXPECT_EQ(AsLetters(picture.Snapshot()), "RRRRRR\nRRRRRR\nRRRRRR\n");
    clock->LetFramePass();
    ASSERT_TRUE(clock->AwaitWait(2));
    EXPECT_EQ(AsLetters(picture.Snapshot()), "RRRRRR\nRRRRBB\nRRRRBB\n");
    clock->LetFramePass();
    // The third shown frame is the first again: the two outside the screen were never frames.
    ASSERT_TRUE(clock->AwaitWait(3));
    EXPECT_EQ(AsLetters(picture.Snapshot()), "RRRRRR\nRRRRRR\nRRRRRR\n");
    EXPECT_TRUE(picture.Stop());
}

TEST_F(AnimatedPicture, UndecodableDataLeavesTheControlEmpty) {
    GifDocument textOnly;
    textOnly.width = 4;
    textOnly.height = 4;
    Bytes noImages = assets::EncodeGif(textOnly);
    const Bytes plainText = {0x21, 0x01, 12, 0, 0, 0, 0, 4, 0, 4, 0, 1, 1, 1, 0, 1, 'x', 0};
    for (int copy = 0; copy < 2; ++copy) {
        noImages.insert(noImages.end() - 1, plainText.begin(), plainText.end());
    }
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"empty", {}},
        {"no known format", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}},
        {"GIF without frames", assets::EncodeGif(textOnly)},
        {"GIF whose frames do not decode", noImages},
        {"GIF cut in its header", {'G', 'I', 'F', '8', '9', 'a', 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClickRecorder parent;
        ui::CAnimatedPicture picture(&parent);
        ASSERT_TRUE(picture.LoadFromMemory(DisposalGif()));
        EXPECT_FALSE(picture.LoadFromMemory(c.data));
        EXPECT_FALSE(picture.IsLoaded());
        EXPECT_EQ(picture.FrameCount(), 0u);
        picture.Start();
        picture.SetBackgroundColor(0x0000FF);
        EXPECT_FALSE(picture.IsRunning());
        EXPECT_TRUE(picture.Snapshot().isNull());
        // Nothing painted: the parent shows everywhere.
        EXPECT_EQ(AsLetters(parent.grab().toImage()).find_first_not_of("G\n"), std::string::npos);
    }
    ui::CAnimatedPicture picture;
    EXPECT_FALSE(picture.LoadFromFile(VESTIBAR_SOURCE_DIR "/tests/ui/data/no_such_picture.gif"));
}

} // namespace
