// Every control that takes the focus shows it: a picture of each control holding the focus against its
// unfocused twin, in the demo skin's colours.

#include "ui/FocusMark.h"

#include "tests/ui/QtTestApp.h"
#include "ui/AnimatedPicture.h"
#include "ui/CaptionLabel.h"
#include "ui/CodeEdit.h"
#include "ui/GradientButton.h"
#include "ui/ItemColorCombo.h"
#include "ui/NotifyLabel.h"
#include "ui/RepaintEdit.h"
#include "ui/RetryDialog.h"
#include "ui/StripButton.h"
#include "ui/XCheckBox.h"

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The demo skin's colours.
const QColor kBackground(0x1A, 0x2B, 0x3C);
const QColor kLabelText(0xFF, 0xFF, 0xFF);
const QColor kLinkText(0xF0, 0xC0, 0x40);

// The control is made as a child of the window, which owns and deletes it, so a case never deletes
// what it returns. The rectangle in `mark` is in the control's own coordinates, the same ones
// Shot's pictures use when they are taken over the control's geometry.
struct Case {
    const char* name;
    // Makes the control in `window` and returns it; `mark` is where its mark must run.
    std::function<QWidget*(QWidget& window, QRect& mark)> make;
};

// Encoded as a whole BMP file in memory, because the picture control is loaded from file bytes and
// not from a QImage. The buffer writes straight into `bytes`. Plain white makes every difference
// between two shots come from the mark.
QByteArray WhiteBitmap() {
    QImage picture(64, 16, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "BMP");
    return bytes;
}

// Every control sits at y = 20 and the tallest, 111 rows, ends at y = 130. That keeps them all
// clear of the test's other focus holder, which starts at y = 150, and inside the 400 by 180
// window. A new case has to fit the same space.
std::vector<Case> Cases() {
    return {
        {"login-button",
         [](QWidget& window, QRect& mark) {
             auto* button = new ui::CGradientButton(&window);
             button->setGeometry(65, 20, 80, 25);
             button->setText(QStringLiteral("Log in"));
             button->SetTextColour(Qt::black);
             button->ApplyShading(2, 10, 15, 20, kLinkText);
             // Built from two corners, both of which belong to the rectangle: the mark is 77 by 22
             // pixels. In the 80 by 25 button it leaves two pixels free at the left and top and
             // one at the right and bottom.
             mark = QRect(QPoint(2, 2), QPoint(78, 23));
             return button;
         }},
        {"agreement-close",
         [](QWidget& window, QRect& mark) {
             // The agreement dialog's Close: black on the grey face the demo gives it, on the same ground.
             auto* button = new ui::CGradientButton(&window);
             button->setGeometry(48, 20, 85, 25);
             button->setText(QStringLiteral("Close"));
             button->SetTextColour(Qt::black);
             button->ApplyShading(2, 10, 15, 20, QColor(0x5A, 0x6B, 0x7C));
             // The same distances from the edges as for the login button: the last column is 84
             // and the mark ends at 83.
             mark = QRect(QPoint(2, 2), QPoint(83, 23));
             return button;
         }},
        {"check-box",
         [](QWidget& window, QRect& mark) {
             auto* box = new ui::CXCheckBox(&window);
             box->setGeometry(20, 20, 160, 20);
             box->SetCaption(u"I have read and accept the terms");
             box->SetTextColour(kLabelText);
             box->SetPointSize(9);
             // Columns 18 to 159 over the full height, so the mark reaches the right edge but
             // leaves the first 18 columns outside it.
             mark = QRect(18, 0, 142, 20);
             return box;
         }},
        {"agreement-link",
         [](QWidget& window, QRect& mark) {
             auto* link = new ui::CNotifyLabel(&window);
             link->setGeometry(0, 20, 193, 20);
             link->SetText(u"Terms and conditions");
             link->SetTextColour(kLinkText);
             link->SetBackColour(kBackground);
             link->SetPointSize(9);
             // The receiver does nothing, since the test only moves the focus and never activates
             // the link.
             link->SetReceiver([](std::uint32_t) {});
             mark = QRect(0, 0, 193, 20);
             return link;
         }},
        {"registration-link",
         [](QWidget& window, QRect& mark) {
             auto* link = new ui::CCaptionLabel(&window);
             link->setGeometry(46, 20, 220, 20);
             link->SetText(u"Open an account");
             link->SetTextColour(kLinkText);
             link->SetBackColour(kBackground);
             link->SetPointSize(9);
             link->SetLink(u"http://127.0.0.1:1/");
             mark = QRect(0, 0, 220, 20);
             return link;
         }},
        {"verification-picture",
         [](QWidget& window, QRect& mark) {
             auto* picture = new ui::CAnimatedPicture(&window);
             picture->move(196, 20);
             const QByteArray bytes = WhiteBitmap();
             picture->LoadFromMemory(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                               static_cast<std::size_t>(bytes.size())));
             picture->SetClickForwarding(true);
             // Against white, white itself has a ratio of 1:1 and the dark background about 14:1,
             // so the background colour is picked here.
             picture->SetFocusColour(ui::MostContrasting(Qt::white, {kBackground, kLabelText}));
             picture->Start();
             // Read after the picture is loaded, so the mark follows the size the control has by
             // then; no size is set by hand above.
             mark = QRect(QPoint(0, 0), picture->size());
             return picture;
         }},
        {"user-edit",
         [](QWidget& window, QRect& mark) {
             auto* edit = new ui::CRepaintEdit(&window);
             edit->setGeometry(130, 20, 130, 20);
             edit->setText(QStringLiteral("demo"));
             edit->SetFocusColour(ui::MostContrasting(Qt::white, {kBackground, kLabelText}));
             // One pixel in from each edge: columns 1 to 128 of 0 to 129, and rows 1 to 18 of 0 to
             // 19.
             mark = QRect(1, 1, 128, 18);
             return edit;
         }},
        {"code-edit",
         [](QWidget& window, QRect& mark) {
             auto* edit = new ui::CCodeEdit(&window);
             edit->setGeometry(130, 20, 63, 20);
             edit->SetFocusColour(ui::MostContrasting(Qt::white, {kBackground, kLabelText}));
             mark = QRect(1, 1, 61, 18);
             return edit;
         }},
        {"language-list",
         [](QWidget& window, QRect& mark) {
             auto* list = new ui::CItemColorCombo(&window);
             list->setGeometry(130, 20, 130, 20);
             list->AddItem(u"English", 1);
             list->setCurrentIndex(0);
             // Black is among the candidates here and wins with 21:1 against white.
             list->SetFocusColour(ui::MostContrasting(Qt::white, {Qt::black, kBackground, kLabelText}));
             mark = QRect(1, 1, 128, 18);
             return list;
         }},
        {"lobby-button",
         [](QWidget& window, QRect& mark) {
             auto* button = new ui::CStripButton(&window);
             QImage strips(316, 444, QImage::Format_RGB32);
             // The picture is four times as high as the button and of a single colour. Whichever
             // part of it is drawn, the face looks the same, so a change of face cannot pass for a
             // mark.
             strips.fill(QColor(170, 40, 40));
             button->SetPicture(strips);
             button->setGeometry(20, 20, 316, 111);
             // On this red, white stands at about 6.9:1 and the dark background at only about
             // 2.1:1. Of the two, only white can therefore count as contrasting in CompareBand.
             button->SetFocusColours(kLabelText, kBackground);
             mark = QRect(0, 0, 316, 111);
             return button;
         }},
    };
}

// The pixels of `area` in the window as it is drawn now.
QImage Shot(QWidget& window, const QRect& area) {
    // Grabbing the window instead of the control also takes in the ground behind it. Pixel (0, 0)
    // of the result is the top left of `area`. One common format lets the pictures be compared
    // pixel by pixel.
    return window.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

// Of the pixels along the inside of `mark`, two deep: how many there are, how many changed, and how many
// changed to a colour that stands 3:1 or more from what was there.
struct Band {
    int pixels = 0;
    int changed = 0;
    // Counted only among the changed pixels, so it never exceeds `changed`, which never exceeds
    // `pixels`.
    int contrasting = 0;
};

// Both pictures must have the same size and contain `mark`. For the user edit's mark of 128 by 18
// the inner part is 124 by 14, which leaves 2304 - 1736 = 568 pixels in the band.
Band CompareBand(const QImage& focused, const QImage& plain, const QRect& mark) {
    Band band;
    const QRect inner = mark.adjusted(2, 2, -2, -2);
    // QRect's right() and bottom() are the last column and row inside it, hence the <= in both
    // loops.
    for (int y = mark.top(); y <= mark.bottom(); ++y) {
        for (int x = mark.left(); x <= mark.right(); ++x) {
            if (inner.contains(x, y)) {
                continue;
            }
            ++band.pixels;
            const QColor a = focused.pixelColor(x, y);
            const QColor b = plain.pixelColor(x, y);
            if (a != b) {
                ++band.changed;
                if (ui::ContrastRatio(a, b) >= 3.0) {
                    ++band.contrasting;
                }
            }
        }
    }
    return band;
}

// Whether the two rows (or columns) along the inside of `mark` at the middle of each side changed.
bool SidesChanged(const QImage& focused, const QImage& plain, const QRect& mark) {
    const auto changed = [&](int x, int y) { return focused.pixel(x, y) != plain.pixel(x, y); };
    const int cx = mark.center().x();
    const int cy = mark.center().y();
    // A share of the whole band would not notice a missing short side: in the user edit's mark
    // that is 2 * 18 = 36 of 568 pixels, which still leaves over 93 percent. So each side is
    // probed by itself, at both of its two rows or columns.
    return changed(cx, mark.top()) && changed(cx, mark.top() + 1) && changed(cx, mark.bottom()) &&
           changed(cx, mark.bottom() - 1) && changed(mark.left(), cy) && changed(mark.left() + 1, cy) &&
           changed(mark.right(), cy) && changed(mark.right() - 1, cy);
}

TEST(FocusMark, EveryControlDrawsATwoPixelMarkThatStandsOutFromItsUnfocusedTwin) {
    ui_test::App();
    // Saving an image does not create missing folders, so the gallery folder has to exist before
    // the first save.
    QDir().mkpath(ui_test::GalleryFolder());
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // A fresh window for each case; it takes its control and the other button with it at the
        // end of the round.
        QWidget window;
        window.resize(400, 180);
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, kBackground);
        window.setPalette(palette);
        // Somewhere for the focus to be when the control does not hold it.
        auto* elsewhere = new QPushButton(&window);
        elsewhere->setGeometry(0, 150, 40, 20);
        QRect mark;
        QWidget* control = c.make(window, mark);
        ASSERT_NE(control, nullptr);
        // Tests the one bit, so a policy that accepts clicks as well as Tab passes, while one that
        // accepts clicks only does not.
        ASSERT_NE(control->focusPolicy() & Qt::TabFocus, 0) << "not in the Tab order";
        // Has to come before the focus is moved: in a window that is not active, setFocus() is
        // only remembered and hasFocus() stays false. It also means both shots show an active
        // window, so activation itself is not taken for a mark.
        ui_test::Activate(window);
        elsewhere->setFocus(Qt::TabFocusReason);
        ASSERT_FALSE(control->hasFocus());
        const QImage plain = Shot(window, control->geometry());
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());
        const QImage focused = Shot(window, control->geometry());
        plain.save(ui_test::GalleryFolder() + QStringLiteral("/focus-%1-off.png").arg(QLatin1String(c.name)));
        focused.save(ui_test::GalleryFolder() +
                     QStringLiteral("/focus-%1-on.png").arg(QLatin1String(c.name)));

        ASSERT_NE(focused, plain);
        EXPECT_TRUE(SidesChanged(focused, plain, mark));
        // A frame two pixels wide all round that stands out: nearly all of it at 3:1 or more against what it
        // covers.
        const Band band = CompareBand(focused, plain, mark);
        // Nine tenths in whole numbers, without a division: of 568 band pixels at least 512 must
        // contrast, since 5120 >= 5112 but 5110 is not.
        EXPECT_GE(band.contrasting * 10, band.pixels * 9) << band.contrasting << " of " << band.pixels;
    }
}

TEST(FocusMark, TheRetryDialogShowsTheFocusOnItsFirstButtonFromTheStart) {
    ui_test::App();
    ui::CRetryDialog dialog;
    dialog.SetMessage(u"The server cannot be reached.  Please check your connection and try again.");
    dialog.SetFirstButtonText(u"Try again");
    dialog.SetSecondButtonText(u"Close");
    dialog.Prepare();
    ui_test::Activate(dialog);
    QPushButton* first = dialog.FirstButton();
    // Nothing here has set the focus, so the dialog itself must have put it on the first button.
    ASSERT_TRUE(first->hasFocus());
    const QImage focused = first->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The focused picture is already taken, so the twin is made by moving the focus away, the
    // other way round from the test above.
    dialog.SecondButton()->setFocus();
    const QImage plain = first->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_NE(focused, plain);
    // The button is grabbed by itself, so its rect() and the pictures share their coordinates. The
    // mark is expected two pixels in from every edge.
    const QRect mark = first->rect().adjusted(2, 2, -2, -2);
    EXPECT_TRUE(SidesChanged(focused, plain, mark));
    const Band band = CompareBand(focused, plain, mark);
    EXPECT_GE(band.contrasting * 10, band.pixels * 9) << band.contrasting << " of " << band.pixels;
}

TEST(FocusMark, ContrastRatioFollowsTheGuidelinesAndTheMostContrastingColourIsPicked) {
    // The ratio is (lighter + 0.05) / (darker + 0.05) of the relative luminances: 1.05 / 0.05 = 21
    // for white on black, the highest there is.
    EXPECT_NEAR(ui::ContrastRatio(Qt::white, Qt::black), 21.0, 0.01);
    EXPECT_NEAR(ui::ContrastRatio(Qt::white, Qt::white), 1.0, 0.001);
    EXPECT_NEAR(ui::ContrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
    // The winner stands second in both lists, so simply taking the first candidate would fail. In
    // the second list the background against itself gives 1:1 and the link colour about 8.5:1.
    EXPECT_EQ(ui::MostContrasting(Qt::white, {kLabelText, kBackground}), kBackground);
    EXPECT_EQ(ui::MostContrasting(kBackground, {kBackground, kLinkText}), kLinkText);
}

} // namespace
