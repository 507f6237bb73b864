/*
 * Checks the shaded button from its arithmetic up to its painted pixels. The static steps come
 * first: a 256-entry palette from shadow through face to highlight, its blending toward a colour,
 * and a picture of palette indices with noise. ApplyShading combines them into the pictures of the
 * states, and painting chooses one of these by the hover, press and enabled state. Tests that need
 * exact pixels set a noise-free random source before shading, since the noise goes into the
 * pictures when they are built.
 */
#include "ui/GradientButton.h"

#include "tests/ui/QtTestApp.h"
#include "ui/ApplyLook.h"

#include <QMouseEvent>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using ui::CGradientButton;

// rand() / (32767 / 20) - 10 is 0 for this draw: the faces without noise.
constexpr int kNoNoiseDraw = 16380;
// Gives no noise for granularity 10 only, because the divisor comes from twice the granularity:
// 32767 / 20 = 1638, and 16380 / 1638 = 10. The tests that use it all shade with granularity 10.
int NoNoise() {
    return kNoNoiseDraw;
}

class GradientButtonTest : public ::testing::Test {
protected:
    // Qt widgets can only be created once an application object exists.
    void SetUp() override { ui_test::App(); }
};

TEST(CrtRandTest, FollowsTheRuntimeSequenceFromSeedOne) {
    // A fresh thread starts from seed 1, as the runtime does.
    std::vector<int> draws;
    // The thread is joined before draws is read. On the test's own thread earlier draws could
    // already have moved the sequence on.
    std::thread([&] {
        for (int i = 0; i < 4; ++i) {
            draws.push_back(ui::CrtRand());
        }
    }).join();
    EXPECT_EQ(draws, (std::vector<int>{41, 18467, 6334, 26500}));
}

// Red and green rise by 128 from shadow to face, so over the 128 steps of the lower half they grow
// by exactly 1 per entry: entry 64 has red 100 + 64 = 164.
TEST_F(GradientButtonTest, BasePaletteRunsFromShadowThroughFaceToHighlight) {
    const QColor shadow(100, 0, 0);
    const QColor face(228, 128, 0);
    const QColor highlight(255, 255, 255);
    const QList<QRgb> palette = CGradientButton::BasePalette(shadow, face, highlight);
    ASSERT_EQ(palette.size(), 256);
    EXPECT_EQ(palette[0], qRgb(100, 0, 0));
    EXPECT_EQ(palette[64], qRgb(164, 64, 0));
    EXPECT_EQ(palette[127], qRgb(227, 127, 0));
    // Entry 128 is written twice; the second formula (i = 1) stays.
    EXPECT_EQ(palette[128], qRgb((127 * 228 + 255) / 128, (127 * 128 + 255) / 128, (127 * 0 + 255) / 128));
    // Entry 127 + i mixes 128 - i parts of face with i parts of highlight. Here i is 64, an even
    // mix that rounds down to (241, 191, 127).
    EXPECT_EQ(palette[191], qRgb((64 * 228 + 64 * 255) / 128, (64 * 128 + 64 * 255) / 128, (64 * 255) / 128));
    EXPECT_EQ(palette[255], qRgb(255, 255, 255));
}

// The strength is a percentage of the distance to the colour. At 20, blue goes from 200 toward 50
// by 150 * 20 / 100 = 30 and ends at 170. A strength of 250 counts as 100, so it lands on the
// colour and does not overshoot.
TEST_F(GradientButtonTest, BlendMovesEveryEntryTowardTheColourClippedAtFullStrength) {
    const QList<QRgb> palette{qRgb(0, 100, 200), qRgb(255, 255, 255)};
    const QList<QRgb> blended = CGradientButton::BlendPalette(palette, QColor(100, 0, 50), 20);
    EXPECT_EQ(blended[0], qRgb(20, 80, 170));
    EXPECT_EQ(blended[1], qRgb(224, 204, 214));
    const QList<QRgb> full = CGradientButton::BlendPalette(palette, QColor(100, 0, 50), 250);
    EXPECT_EQ(full[0], qRgb(100, 0, 50));
    EXPECT_EQ(full[1], qRgb(100, 0, 50));
}

TEST_F(GradientButtonTest, KindFiveShadesColumnsLightLeftFlatMiddleDarkRight) {
    const QImage face = CGradientButton::ShadeIndices(5, 100, 4, 10, NoNoise);
    // The leftmost column is 256 less the granularity of 10. Without noise the rows are all alike,
    // which the loop checks at both edges.
    EXPECT_EQ(face.pixelIndex(0, 0), 246);
    EXPECT_EQ(face.pixelIndex(50, 0), 128);
    EXPECT_EQ(face.pixelIndex(99, 0), 19);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(face.pixelIndex(0, y), 246);
        EXPECT_EQ(face.pixelIndex(99, y), 19);
    }
}

TEST_F(GradientButtonTest, KindTwoShadesRowsDarkBottomLightTop) {
    const QImage face = CGradientButton::ShadeIndices(2, 5, 30, 10, NoNoise);
    // The bottom row has the granularity as its index, which leaves room for noise of -10 without
    // going below 0.
    EXPECT_EQ(face.pixelIndex(0, 29), 10);
    EXPECT_EQ(face.pixelIndex(4, 29), 10);
    EXPECT_EQ(face.pixelIndex(0, 0), 237);
    // Row 15 is 14 rows above the bottom one, and 235 is 255 less twice the granularity, so the
    // index is 10 + 109 = 119.
    EXPECT_EQ(face.pixelIndex(2, 15), 10 + 14 * 235 / 30);
}

TEST_F(GradientButtonTest, NoiseStaysWithinTheGranularityAndWrapsInEightBits) {
    int draw = 0;
    // The values 1637 and 1638 lie on both sides of the first division step, so they must give
    // neighbouring offsets, and 0 and 32767 give the two ends.
    const std::vector<int> draws{0, 32767, 1637, 1638};
    // Repeats the list when it runs out. The picture is one row of four pixels, so each draw
    // belongs to one pixel, from left to right.
    const auto source = [&] { return draws[static_cast<std::size_t>(draw++) % draws.size()]; };
    // Kind 2, bottom row base 10: offsets -10, +10 (32767/1638 = 20), -10, -9.
    const QImage face = CGradientButton::ShadeIndices(2, 4, 1, 10, source);
    EXPECT_EQ(face.pixelIndex(0, 0), 0);
    EXPECT_EQ(face.pixelIndex(1, 0), 20);
    EXPECT_EQ(face.pixelIndex(2, 0), 0);
    EXPECT_EQ(face.pixelIndex(3, 0), 1);
    // Kind 5 with granularity 0: the leftmost column is 256 and its noise 0 or 1, so 257 wraps to 1.
    const QImage wrap = CGradientButton::ShadeIndices(5, 100, 1, 0, [] { return 32767; });
    EXPECT_EQ(wrap.pixelIndex(0, 0), 1);
}

TEST_F(GradientButtonTest, ShadingBuildsEveryPictureOnceAtTheButtonSize) {
    CGradientButton button;
    button.resize(80, 25);
    button.SetRandomSource(NoNoise);
    EXPECT_FALSE(button.HasPictures());
    // The arguments are kind, granularity, hover strength, colour strength and colour. The
    // button's size and random source must be set before this call, because the pictures are built
    // in it.
    button.ApplyShading(2, 10, 15, 20, QColor(0, 0, 200));

    EXPECT_EQ(button.NormalPicture().size(), QSize(80, 25));
    EXPECT_EQ(button.NormalPicture().format(), QImage::Format_Indexed8);
    // The focus lines keep a margin of 4 on both sides: 80 - 8 - 1 = 71 dots across and 25 - 8 =
    // 17 down. Their dots alternate between the two ends of the palette.
    EXPECT_EQ(button.HorizontalDots().size(), QSize(80 - 2 * 4 - 1, 1));
    EXPECT_EQ(button.VerticalDots().size(), QSize(1, 25 - 2 * 4));
    EXPECT_EQ(button.HorizontalDots().pixelIndex(0, 0), 0);
    EXPECT_EQ(button.HorizontalDots().pixelIndex(1, 0), 255);
    EXPECT_EQ(button.VerticalDots().pixelIndex(0, 2), 0);

    const QList<QRgb> base = CGradientButton::BasePalette(
        ui::system_colour::kShadow, ui::system_colour::kFace, ui::system_colour::kHighlight);
    const QList<QRgb> normal = CGradientButton::BlendPalette(base, QColor(0, 0, 200), 20);
    EXPECT_EQ(button.NormalPicture().colorTable(), normal);
    EXPECT_EQ(button.DisabledPicture().colorTable(), normal);
    // Hover is blended from the tinted palette, not from the base one, so the order of the two
    // blends matters. Pressed shares the hover colours and disabled the normal ones.
    const QList<QRgb> hover = CGradientButton::BlendPalette(normal, ui::system_colour::kHighlight, 15);
    EXPECT_EQ(button.HoverPicture().colorTable(), hover);
    EXPECT_EQ(button.PressedPicture().colorTable(), hover);
    EXPECT_EQ(button.HoverPicture().pixelIndex(10, 24), button.NormalPicture().pixelIndex(10, 24));

    // A later resize keeps the faces at the size they were built for.
    button.resize(120, 40);
    EXPECT_EQ(button.NormalPicture().size(), QSize(80, 25));
}

QRgb PixelOf(CGradientButton& button, QPoint at) {
    // Grabbing paints the widget into a picture of its own, so this also works for a button that
    // is not shown.
    return button.grab().toImage().pixel(at);
}

TEST_F(GradientButtonTest, PaintsTheFaceOfEachState) {
    QWidget window;
    CGradientButton button(&window);
    button.setGeometry(0, 0, 100, 30);
    button.SetRandomSource(NoNoise);
    button.SetBorder(false);
    button.ApplyShading(2, 10, 15, 20, QColor(200, 0, 0));
    window.show();
    const QPoint probe(50, 20); // below the (empty) caption
    // These references point at the button's own pictures. They stay usable because the test does
    // not shade again.
    const QImage& normal = button.NormalPicture();
    EXPECT_EQ(PixelOf(button, probe), normal.color(normal.pixelIndex(probe)));

    QMouseEvent move(QEvent::MouseMove, QPointF(probe), QPointF(probe), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &move);
    EXPECT_TRUE(button.Hovering());
    const QImage& hover = button.HoverPicture();
    EXPECT_EQ(PixelOf(button, probe), hover.color(hover.pixelIndex(probe)));
    // Without this difference at the probe point, the checks above could not tell a hover face
    // from a normal one.
    EXPECT_NE(hover.color(hover.pixelIndex(probe)), normal.color(normal.pixelIndex(probe)));

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(probe), QPointF(probe), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &press);
    EXPECT_TRUE(button.Pressing());
    // A press ends the hover state, so the two flags are not set together here.
    EXPECT_FALSE(button.Hovering());
    EXPECT_TRUE(button.isDown());
    const QImage& pressed = button.PressedPicture();
    EXPECT_EQ(PixelOf(button, probe), pressed.color(pressed.pixelIndex(probe)));

    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(probe), QPointF(probe), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &release);
    EXPECT_FALSE(button.Pressing());

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.Hovering());

    button.setEnabled(false);
    const QImage& disabled = button.DisabledPicture();
    EXPECT_EQ(PixelOf(button, probe), disabled.color(disabled.pixelIndex(probe)));
}

TEST_F(GradientButtonTest, WithoutPicturesShowsThePlainFace) {
    CGradientButton button;
    button.resize(60, 20);
    button.SetBorder(false);
    // Before any shading there is no picture to draw, so the system face colour fills the button.
    EXPECT_EQ(PixelOf(button, QPoint(30, 18)), ui::system_colour::kFace.rgb());
}

TEST_F(GradientButtonTest, FocusMarkSitsAtTheMarginAndTheFontTakesTheScreenResolution) {
    QWidget window;
    CGradientButton button(&window);
    button.setGeometry(0, 0, 60, 24);
    button.SetRandomSource(NoNoise);
    button.SetBorder(false);
    // A colour strength of 0 leaves the base palette untouched, so its first entry is the plain
    // shadow colour.
    button.ApplyShading(2, 10, 15, 0, QColor(0, 0, 0));
    // A widget has the focus only while its window is the active one, so the window is activated
    // before setFocus.
    ui_test::Activate(window);
    button.setFocus();
    ASSERT_TRUE(button.hasFocus());
    const QImage shown = button.grab().toImage();
    const QRgb dark = button.HorizontalDots().color(0);
    // The top line has 60 - 8 - 1 = 51 dots, from x = 5 to 55, between the side lines at 4 and 56.
    EXPECT_EQ(shown.pixel(5, 4), dark);  // first dot of the top line
    EXPECT_EQ(shown.pixel(5, 20), dark); // bottom line at height - margin
    EXPECT_EQ(shown.pixel(4, 5), dark);  // left line
    EXPECT_EQ(shown.pixel(56, 5), dark); // right line at width - margin

    const QColor previous = button.SetTextColour(QColor(1, 2, 3));
    EXPECT_EQ(previous, ui::system_colour::kButtonText);
    EXPECT_EQ(button.TextColour(), QColor(1, 2, 3));
    // The result is negative, which asks for a character height. At 96 pixels per inch, 9 points
    // give -12.
    EXPECT_EQ(ui::PointHeight(9), -ui::MulDiv(9, ui::ScreenPixelsPerInch(), 72));
}

} // namespace
