// The demo installation as a player sees it, in both of its languages: every caption fits its box and is
// readable against what is painted behind it, the verification picture keeps clear of the agreement check
// box, the logo has no fringe of the pictures' transparent key, and the lobby buttons sit on the lobby
// background without a box of their own.

#include "lobby/LobbyWindow.h"
#include "tests/login/LoginRig.h"
#include "tools/sim/VerifyPicture.h"
#include "ui/ApplyLook.h"
#include "ui/CaptionLabel.h"
#include "ui/GradientButton.h"
#include "ui/Language.h"
#include "ui/XCheckBox.h"

#include <QFontMetrics>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using login_test::LoginRig;
namespace id = login::login_control;

double Luminance(QRgb colour) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) +
           0.0722 * channel(qBlue(colour));
}

double Contrast(QRgb a, QRgb b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The share of the pixels in `area` of `shot` that a caption in `text` stands out from by at least 4.5:1.
// The caption's own pixels are a small part of its box, so a readable caption scores high.
double ReadableShare(const QImage& shot, const QRect& area, QColor text) {
    int readable = 0;
    int all = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++all;
            readable += Contrast(shot.pixel(x, y), text.rgb()) >= 4.5 ? 1 : 0;
        }
    }
    return all == 0 ? 0 : static_cast<double>(readable) / all;
}

struct Caption {
    std::string name;
    QString text;
    QFont font;
    int room;   // the width the control draws its caption in
    QRect area; // where the caption's background is, in the dialog
    QColor colour;
};

std::vector<Caption> Captions(LoginRig& rig) {
    std::vector<Caption> captions;
    for (const int label : {id::kUserLabel, id::kPasswordLabel, id::kLanguageLabel, id::kCodeLabel,
                            id::kAgreementLink, id::kRegistration, id::kNotice}) {
        const auto* control = rig.Control<ui::CSkinLabel>(label);
        if (control != nullptr && control->isVisible() && !control->Text().isEmpty()) {
            const QRect shown = control->geometry().intersected(rig.dialog->rect());
            captions.push_back({"label " + std::to_string(label), control->Text(), control->LabelFont(),
                                shown.width() - 4, shown.adjusted(4, 2, 0, -2), control->TextColour()});
        }
    }
    for (const int button : {id::kLogin, id::kCancel}) {
        const auto* control = rig.Control<ui::CGradientButton>(button);
        captions.push_back({"button " + std::to_string(button), control->text(), control->CaptionFont(),
                            control->CaptionRoom(), control->geometry().adjusted(3, 3, -3, -3),
                            control->TextColour()});
    }
    const auto* box = rig.Control<ui::CXCheckBox>(id::kAgreementBox);
    captions.push_back(
        {"check box", box->Caption(),
         ui::MakeFont(box->FaceName().toStdU16String(), ui::PointHeight(box->PointSize()), ui::kWeightNormal),
         box->width() - 20, box->geometry().adjusted(20, 2, 0, -2), box->TextColour()});
    return captions;
}

class DemoLooks : public ::testing::TestWithParam<int> {};

TEST_P(DemoLooks, EveryCaptionOfTheLoginDialogFitsItsBoxAndIsReadable) {
    LoginRig rig;
    login::CLoginDlg& dialog = rig.Open(GetParam());
    ASSERT_TRUE(rig.WaitReady());
    const QImage shot = dialog.grab().toImage();
    const std::vector<Caption> captions = Captions(rig);
    ASSERT_GE(captions.size(), 9u);
    for (const Caption& caption : captions) {
        SCOPED_TRACE(caption.name + " \"" + caption.text.toStdString() + "\"");
        EXPECT_LE(
            QFontMetrics(caption.font).horizontalAdvance(QString(caption.text).remove(QLatin1Char('&'))),
            caption.room);
        EXPECT_GE(ReadableShare(shot, caption.area, caption.colour), 0.5);
    }
}

TEST_P(DemoLooks, TheVerificationPictureKeepsClearOfTheAgreementBox) {
    LoginRig rig;
    rig.Open(GetParam());
    ASSERT_TRUE(rig.WaitReady());
    const QWidget* picture = rig.Named(login::kPictureName);
    const QWidget* box = rig.Control(id::kAgreementBox);
    ASSERT_TRUE(picture->isVisible());
    EXPECT_FALSE(picture->geometry().intersects(box->geometry()))
        << picture->geometry().bottom() << " reaches " << box->geometry().top();
}

// The codes the agent server hands out, wide digits (0, 8) and narrow ones (1) in every place, each drawn
// with many shifts: as the dialog shows the picture, every stroke of every digit is on the screen and
// none touches the edge of what is shown.
TEST_P(DemoLooks, EveryVerificationCodeShowsWholeInsideThePicture) {
    LoginRig rig;
    login::CLoginDlg& dialog = rig.Open(GetParam());
    ASSERT_TRUE(rig.WaitReady());
    QWidget* picture = rig.Named(login::kPictureName);
    for (const char* code :
         {"0000", "8888", "2208", "0808", "8111", "1118", "9999", "3747", "4747", "6060"}) {
        for (std::uint32_t seed = 0; seed < 25; ++seed) {
            SCOPED_TRACE(std::string(code) + " seed " + std::to_string(seed));
            const std::optional<std::vector<std::uint8_t>> file = sim::BuildVerifyPicture(code, seed);
            ASSERT_TRUE(file.has_value());
            dialog.Send(login::login_message::kCheckPic, file->size(),
                        reinterpret_cast<dialog::LParam>(file->data()));
            const QImage shown = picture->grab().toImage();
            QImage source;
            ASSERT_TRUE(source.loadFromData(file->data(), static_cast<int>(file->size()), "BMP"));
            const QRgb ink = source.color(sim::kInkIndex);
            const auto inkIn = [ink](const QImage& image, const QRect& area) {
                int count = 0;
                for (int y = area.top(); y <= area.bottom(); ++y) {
                    for (int x = area.left(); x <= area.right(); ++x) {
                        count += (image.pixel(x, y) & RGB_MASK) == (ink & RGB_MASK) ? 1 : 0;
                    }
                }
                return count;
            };
            const int strokes = inkIn(source, source.rect());
            ASSERT_GT(strokes, 0);
            ASSERT_FALSE(shown.isNull());
            EXPECT_EQ(inkIn(shown, shown.rect()), strokes) << "a stroke is not shown";
            EXPECT_EQ(inkIn(shown, shown.rect().adjusted(2, 1, -2, -1)), strokes)
                << "a stroke touches the edge of the picture as shown (" << shown.width() << " x "
                << shown.height() << ")";
        }
    }
}

TEST_P(DemoLooks, TheLogoHasNoFringeOfTheTransparentKey) {
    LoginRig rig;
    login::CLoginDlg& dialog = rig.Open(GetParam());
    ASSERT_TRUE(rig.WaitReady());
    const QImage shot = dialog.grab().toImage();
    int fringe = 0;
    // The logo's picture is 240 x 64 at the top-left corner; nothing in it is pink or purple.
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 240; ++x) {
            const QRgb pixel = shot.pixel(x, y);
            fringe += qRed(pixel) > qGreen(pixel) + 60 && qBlue(pixel) > qGreen(pixel) + 40 ? 1 : 0;
        }
    }
    EXPECT_EQ(fringe, 0);
}

TEST_P(DemoLooks, TheLobbyButtonsSitOnTheBackgroundWithoutABox) {
    LoginRig rig;
    ASSERT_TRUE([&] {
        rig.Open(GetParam());
        return rig.LogOnWhenReady();
    }());
    rig.dialog.reset();
    lobby::CLobbyWindow window(rig.objects, rig.updater.get(), lobby::LaunchHooks{}, nullptr);
    window.show();
    const QImage shot = window.grab().toImage();
    QImage background(QString::fromStdString((rig.Install().Root() / "res/img/lobby_bg.bmp").string()));
    ASSERT_FALSE(background.isNull());
    for (const QRect& button : {lobby::CLobbyWindow::kLcButtonRect, lobby::CLobbyWindow::kP2PButtonRect}) {
        // The corners of a button's rectangle lie outside its rounded face.
        for (const QPoint corner :
             {button.topLeft(), button.topRight(), button.bottomLeft(), button.bottomRight()}) {
            const QRgb shown = shot.pixel(corner);
            const QRgb behind = background.pixel(corner);
            EXPECT_LE(std::abs(qRed(shown) - qRed(behind)) + std::abs(qGreen(shown) - qGreen(behind)) +
                          std::abs(qBlue(shown) - qBlue(behind)),
                      12)
                << corner.x() << "," << corner.y();
        }
    }
}

// The operator's notice can be any length: a long one is cut at a whole character with an ellipsis and
// carries the whole text as its tooltip and accessible name.
TEST(DemoNotice, ANoticeLongerThanItsLineEndsInAnEllipsisWithTheWholeText) {
    const QString whole =
        QStringLiteral("Welcome to the tables: tonight every dealer doubles the first bonus of every "
                       "new player until midnight");
    LoginRig rig;
    rig.webService.SetNotice("en", whole.toStdString());
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    const auto* notice = rig.Control<ui::CSkinLabel>(id::kNotice);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !notice->Text().isEmpty(); }));
    EXPECT_TRUE(notice->Text().endsWith(QChar(0x2026))) << notice->Text().toStdString();
    EXPECT_TRUE(whole.startsWith(notice->Text().chopped(1)));
    EXPECT_LE(QFontMetrics(notice->LabelFont()).horizontalAdvance(notice->Text()), dialog.width() - 4);
    EXPECT_EQ(notice->toolTip(), whole);
    EXPECT_EQ(notice->accessibleName(), whole);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, DemoLooks, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& language) {
                             return std::string(language.param == 1 ? "English" : "Chinese");
                         });

} // namespace
