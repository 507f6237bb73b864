#include "tests/ui/QtTestApp.h"
#include "ui/ApplyLook.h"
#include "ui/CaptionLabel.h"
#include "ui/ItemColorCombo.h"
#include "ui/MaskedPasswordBox.h"
#include "ui/NotifyLabel.h"
#include "ui/ProgressDisplay.h"
#include "ui/RetryDialog.h"
#include "ui/SecretText.h"
#include "ui/StripButton.h"
#include "ui/XCheckBox.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override { ui_test::App(); }
};

// Sends a press without a release, so it only exercises handlers that act on the press itself. The
// event goes straight to the widget, which therefore need not be shown.
void Click(QWidget& widget, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), widget.mapToGlobal(QPointF(at)), button, button,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
}

// --- strip button ------------------------------------------------------------------------------------------

QImage FourStrips(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    QPainter p(&picture);
    // Paints four equal bands from top to bottom. With a height of 444 each is 111 rows; a height
    // not divisible by four would leave the last rows unpainted.
    for (int i = 0; i < 4; ++i) {
        p.fillRect(QRect(0, i * (height / 4), width, height / 4), colours[i]);
    }
    return picture;
}

TEST_F(ControlsTest, StripButtonShowsOneQuarterOfThePicturePerState) {
    // The division rounds down: 445 / 4 gives 111, and the odd row belongs to no strip.
    EXPECT_EQ(ui::CStripButton::StripHeight(444), 111);
    EXPECT_EQ(ui::CStripButton::StripHeight(445), 111);

    QWidget window;
    ui::CStripButton button(&window);
    button.setGeometry(0, 0, 40, 111);
    ASSERT_TRUE(button.SetPicture(FourStrips(40, 444)));
    window.show();
    // Each call renders the button anew, so the colour reflects the state at that moment. The
    // point (20, 100) lies inside the 40 by 111 button.
    const auto shown = [&] { return QColor(button.grab().toImage().pixel(20, 100)); };
    EXPECT_EQ(shown(), QColor(Qt::red));
    EXPECT_EQ(button.CurrentStrip(), 0);

    // A move with no mouse button held is what puts the button into its hover state, shown by the
    // second strip.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &move);
    EXPECT_EQ(shown(), QColor(Qt::green));

    // The pointer still counts as hovering here, so blue shows that the pressed state wins over
    // hover.
    button.setDown(true);
    EXPECT_EQ(shown(), QColor(Qt::blue));
    button.setDown(false);

    // Hover lasts until a leave event arrives; after it the first strip must return.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_EQ(shown(), QColor(Qt::red));
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(ControlsTest, StripButtonWithAnUnreadablePictureDrawsNothing) {
    ui::CStripButton button;
    // A failed load is reported by the return value and leaves the picture size empty.
    EXPECT_FALSE(button.SetPicture(u"/nonexistent/lobbybtn1.png"));
    EXPECT_TRUE(button.PictureSize().isEmpty());
}

// --- labels ------------------------------------------------------------------------------------------------

TEST_F(ControlsTest, LabelFillsItsBackgroundUnlessTransparent) {
    QWidget window;
    // The window paints its own palette colour, so that a transparent label has a known blue to
    // let through.
    window.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0, 0, 128));
    window.setPalette(palette);
    window.resize(100, 40);
    ui::CCaptionLabel label(&window);
    label.setGeometry(0, 0, 100, 20);
    label.SetBackColour(QColor(0, 200, 0));
    window.show();
    EXPECT_EQ(QColor(window.grab().toImage().pixel(90, 10)), QColor(0, 200, 0));
    // The set back colour is not painted while the label is transparent, so the same pixel now
    // shows the parent.
    label.SetTransparent(true);
    EXPECT_EQ(QColor(window.grab().toImage().pixel(90, 10)), QColor(0, 0, 128));
}

TEST_F(ControlsTest, LabelDefaultsAndFontFollowTheLook) {
    ui::CCaptionLabel label;
    EXPECT_EQ(label.TextColour(), QColor(255, 0, 255));
    EXPECT_EQ(label.BackColour(), QColor(255, 0, 255));
    EXPECT_EQ(label.FaceName(), QStringLiteral("Null"));
    EXPECT_EQ(label.DrawFlags(), 0);
    // Colours in a look keep red in the lowest byte: 0x0000FF must come out as red (255, 0, 0),
    // not blue. The last argument asks for bold.
    ui::ApplyLabelLook(label, ui::TextLook{0x0000FF, 0x00FF00, u"DejaVu Sans", 12}, true);
    EXPECT_EQ(label.TextColour(), QColor(255, 0, 0));
    EXPECT_EQ(label.BackColour(), QColor(0, 255, 0));
    const QFont font = label.LabelFont();
    // The size in the look is in points and is converted to pixels by the screen resolution. At 96
    // pixels per inch, 12 points become 12 * 96 / 72 = 16 pixels.
    EXPECT_EQ(font.pixelSize(), ui::MulDiv(12, ui::ScreenPixelsPerInch(), 72));
    EXPECT_EQ(font.weight(), QFont::Bold);
    EXPECT_EQ(font.families().front(), QStringLiteral("DejaVu Sans"));
}

TEST_F(ControlsTest, CaptionLabelOpensItsLinkOnlyWhenItHasOne) {
    ui::CCaptionLabel label;
    label.resize(80, 20);
    std::vector<std::u16string> opened;
    label.SetLinkOpener([&](const std::u16string& link) { opened.push_back(link); });
    // Without a link the click must not reach the opener, and the cursor must not promise one.
    Click(label, QPoint(5, 5));
    EXPECT_TRUE(opened.empty());
    EXPECT_NE(label.cursor().shape(), Qt::PointingHandCursor);

    label.SetLink(u"http://127.0.0.1:1/?ntypes=14");
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    // The right click has to be ignored; otherwise the link would be recorded twice below.
    Click(label, QPoint(5, 5), Qt::RightButton);
    Click(label, QPoint(5, 5));
    EXPECT_EQ(opened, (std::vector<std::u16string>{u"http://127.0.0.1:1/?ntypes=14"}));
}

TEST_F(ControlsTest, NotifyLabelSendsItsMessageOnALeftClick) {
    ui::CNotifyLabel label;
    label.resize(80, 20);
    // The number is passed to the receiver unchanged, and once only, as the right click does not
    // count.
    label.SetMessage(0x823);
    std::vector<std::uint32_t> received;
    label.SetReceiver([&](std::uint32_t message) { received.push_back(message); });
    Click(label, QPoint(5, 5), Qt::RightButton);
    Click(label, QPoint(5, 5));
    EXPECT_EQ(received, (std::vector<std::uint32_t>{0x823}));
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
}

// --- check box, list, progress
// -------------------------------------------------------------------------------

TEST_F(ControlsTest, CheckBoxTogglesOnItsCaptionToo) {
    QWidget window;
    ui::CXCheckBox box(&window);
    box.setGeometry(0, 0, 150, 20);
    box.SetCaption(u"I accept");
    ui::ApplyCheckBoxLook(box, ui::TextLook{0xFFFFFF, 0, u"DejaVu Sans", 9});
    window.show();
    EXPECT_EQ(box.TextColour(), QColor(255, 255, 255));
    // The caption is kept apart from the button's own text, which stays empty.
    EXPECT_TRUE(box.text().isEmpty());
    // The point x = 100 is far to the right of the box itself. A plain QCheckBox with empty text
    // would not react there, so the widget has to accept clicks over its wider area.
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(100, 10));
    EXPECT_TRUE(box.isChecked());
}

TEST_F(ControlsTest, ListItemsKeepTheColoursCurrentWhenAdded) {
    ui::CItemColorCombo list;
    list.SetTextColour(QColor(10, 20, 30));
    list.SetBackColour(QColor(200, 210, 220));
    list.AddItem(u"English", 1);
    // From here on the current colours change, which must affect the second item but not the one
    // already added.
    list.SetTextColour(QColor(1, 1, 1));
    list.SetBackColour(QColor(2, 2, 2));
    list.AddItem(u"中文", 2);
    ASSERT_EQ(list.count(), 2);
    // The base class text is empty for each item; the visible text is read through ItemText
    // instead.
    EXPECT_TRUE(list.itemText(0).isEmpty());
    EXPECT_EQ(list.ItemText(1), QStringLiteral("中文"));
    EXPECT_EQ(list.ItemLook(0).textColour, QColor(10, 20, 30));
    EXPECT_EQ(list.ItemLook(0).backColour, QColor(200, 210, 220));
    // An item past the stored ones takes the last colours.
    EXPECT_EQ(list.ItemLook(5).backColour, QColor(2, 2, 2));

    QImage drawn(60, 20, QImage::Format_RGB32);
    QPainter p(&drawn);
    list.DrawItem(p, drawn.rect(), 0, false);
    // Index -1 stands for no item and must be tolerated by the drawing code, here with an empty
    // rectangle.
    list.DrawItem(p, QRect(0, 0, 0, 0), -1, false);
    p.end();
    // The sampled point is near the right edge, behind the end of the text, so it shows the first
    // item's own back colour rather than the current one.
    EXPECT_EQ(QColor(drawn.pixel(58, 2)), QColor(200, 210, 220));
}

TEST_F(ControlsTest, LanguageListIsRefilledWithIdsAndTheRememberedSelection) {
    ui::CItemColorCombo list;
    // This entry must be gone after the fill, or the count below would be three.
    list.AddItem(u"stale");
    ui::ApplyListLook(list, ui::ListLook{u"DejaVu Sans", 14, 0x000000, 0xFFFFFF});
    // The remembered selection is a list position, not a language id: the value 1 selects the
    // second entry, whose id is 2.
    ui::FillLanguageList(list, ui::LanguageChoices{{{1, u"English"}, {2, u"中文"}}, 1});
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.currentIndex(), 1);
    EXPECT_EQ(list.itemData(1).toInt(), 2);
    EXPECT_EQ(list.ItemText(0), QStringLiteral("English"));
    // With nothing remembered the list ends up without a selection, even though it has an entry.
    ui::FillLanguageList(list, ui::LanguageChoices{{{1, u"English"}}, std::nullopt});
    EXPECT_EQ(list.currentIndex(), -1);
}

TEST_F(ControlsTest, ProgressDisplayPlacesItsBarAndFillsItsBackground) {
    QWidget window;
    window.resize(400, 300);
    ui::CProgressDisplay display;
    ASSERT_TRUE(display.Create(window, 300, 100));
    QWidget* created = display.Window();
    // A second Create succeeds but keeps the first window and its size; the new 10 by 10 is
    // ignored.
    ASSERT_TRUE(display.Create(window, 10, 10));
    EXPECT_EQ(display.Window(), created);
    EXPECT_EQ(created->size(), QSize(300, 100));
    // Asks whether the display would appear once its parent does, which is meaningful although the
    // parent is not shown yet. The answer must be no after Create alone.
    EXPECT_FALSE(created->isVisibleTo(&window));
    // The bar leaves 10 pixels at each side, 300 - 20 = 280, and its height of 20 is centred: (100
    // - 20) / 2 = 40.
    EXPECT_EQ(ui::CProgressDisplay::BarRect(300, 100), QRect(10, 40, 280, 20));

    display.SetFirstText(u"res\\img\\logo.png");
    display.SetSecondText(u"99%");
    display.SetPosition(99);
    EXPECT_EQ(display.FirstText(), QStringLiteral("res\\img\\logo.png"));
    // Only this setter converts the separators; the same kind of path given to SetFirstText keeps
    // its backslashes. Both write to the first text line.
    display.SetFileText(u"res\\img\\download.gif");
    EXPECT_EQ(display.FirstText(), QStringLiteral("res/img/download.gif")) << "a file is named natively";
    EXPECT_EQ(display.Position(), 99);
    // The point (295, 95) is right of the bar, which ends at x = 290, and below it, so it shows
    // plain background.
    EXPECT_EQ(QColor(created->grab().toImage().pixel(295, 95)), QColor(236, 233, 216));
}

// --- retry dialog ------------------------------------------------------------------------------------------

struct RetryCase {
    QSize text;
    QSize client;
    int buttonsY;
    int messageY;
};

class RetryLayoutTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryLayoutTest, GrowsWithTheMessage) {
    const RetryCase& c = GetParam();
    const ui::CRetryDialog::Layout layout = ui::CRetryDialog::ComputeLayout(c.text);
    EXPECT_EQ(layout.client, c.client);
    EXPECT_EQ(layout.message, QRect(QPoint(56, c.messageY), c.text));
    EXPECT_EQ(layout.icon, QRect(12, 12, 32, 32));
    // The two buttons of 100 and the gap of 20 form a block of 220 that is centred. A client width
    // of 289 gives 69 / 2 = 34, rounded down.
    const int firstX = (c.client.width() - 220) / 2;
    EXPECT_EQ(layout.first, QRect(firstX, c.buttonsY, 100, 28));
    EXPECT_EQ(layout.second, QRect(firstX + 120, c.buttonsY, 100, 28));
}

// The expected client width is the text width plus 68, but at least 288, so 220 is the widest text
// that fits the minimum and 221 gives 289. The height is 64 plus the text height, with 32 as the
// least height counted. A text lower than the icon is centred beside it: 12 + (32 - 16) / 2 = 20.
INSTANTIATE_TEST_SUITE_P(Messages, RetryLayoutTest,
                         ::testing::Values(RetryCase{{200, 16}, {288, 96}, 56, 20},
                                           RetryCase{{300, 48}, {368, 112}, 72, 12},
                                           RetryCase{{220, 32}, {288, 96}, 56, 12},
                                           RetryCase{{221, 33}, {289, 97}, 57, 12}));

TEST_F(ControlsTest, RetryDialogPlacesItsControlsFromTheMeasuredMessage) {
    ui::CRetryDialog dialog;
    dialog.SetMessage(u"The connection failed.  Please try again.\nSecond line");
    dialog.SetCaption(u" ");
    dialog.SetFirstButtonText(u"Try again");
    dialog.SetSecondButtonText(u"Close");
    // Called after all the setters, since the layout is worked out from the message's measured
    // size.
    dialog.Prepare();
    const QSize measured = ui::CRetryDialog::MeasureMessage(dialog.MessageLabel()->text());
    const ui::CRetryDialog::Layout layout = ui::CRetryDialog::ComputeLayout(measured);
    // The line break must be counted in the measurement, so the message is taller than one line of
    // the font.
    EXPECT_GT(measured.height(), QFontMetrics(ui::CRetryDialog::DialogFont()).height());
    EXPECT_EQ(dialog.size(), layout.client);
    EXPECT_EQ(dialog.MessageLabel()->geometry(), layout.message);
    EXPECT_EQ(dialog.FirstButton()->geometry(), layout.first);
    EXPECT_EQ(dialog.SecondButton()->geometry(), layout.second);
    EXPECT_EQ(dialog.FirstButton()->text(), QStringLiteral("Try again"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral(" "));
}

TEST_F(ControlsTest, RetryDialogEndsOnlyThroughItsButtons) {
    ui::CRetryDialog dialog;
    dialog.SetMessage(u"Failed");
    dialog.Prepare();
    // Keyboard focus needs an active window, and the key presses below depend on it.
    ui_test::Activate(dialog);
    dialog.MessageLabel()->setFocus();
    ASSERT_TRUE(dialog.MessageLabel()->hasFocus());
    // In a plain QDialog, Escape rejects and Return may trigger a default button. Here neither may
    // close the dialog while the focus is on the message.
    QTest::keyClick(dialog.MessageLabel(), Qt::Key_Return);
    QTest::keyClick(dialog.MessageLabel(), Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());

    dialog.SecondButton()->setFocus();
    // Return does work on a focused button and ends the dialog with that button's own result code.
    QTest::keyClick(dialog.SecondButton(), Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), ui::CRetryDialog::kSecondButton);

    // The dialog can be shown again after it ended, and the next click replaces the earlier
    // result.
    dialog.show();
    QTest::mouseClick(dialog.FirstButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), ui::CRetryDialog::kFirstButton);
}

// --- second password box
// ---------------------------------------------------------------------------------------

TEST_F(ControlsTest, MaskedPasswordBoxShowsStarsAndKeepsTheRealText) {
    QWidget window;
    ui::CMaskedPasswordBox box;
    ASSERT_TRUE(box.Create(QRect(130, 150, 130, 20), window));
    // Creating twice is allowed and changes nothing: the geometry checked below is still that of
    // the first call.
    ASSERT_TRUE(box.Create(QRect(0, 0, 1, 1), window));
    QWidget* container = box.Container();
    QLineEdit* visible = box.VisibleEdit();
    QLineEdit* hidden = box.HiddenEdit();
    ASSERT_TRUE(container != nullptr && visible != nullptr && hidden != nullptr);
    EXPECT_EQ(container->geometry(), QRect(130, 150, 130, 20));
    ui_test::Activate(window);
    // Checked after the window is active, because before that each child would count as not
    // visible.
    EXPECT_FALSE(hidden->isVisible());

    // Each typed character goes to the hidden edit as it is and appears as a star in the visible
    // one.
    QTest::keyClicks(visible, QStringLiteral("abc"));
    EXPECT_EQ(visible->text(), QStringLiteral("***"));
    EXPECT_EQ(box.GetText(), QStringLiteral("abc"));
    // The shared password is read through the class, not the box, and has to follow each edit.
    EXPECT_EQ(ui::CMaskedPasswordBox::SharedPassword(), QStringLiteral("abc"));

    QTest::keyClick(visible, Qt::Key_Left);
    // The caret stands between b and c, so the b is removed. The hidden text must change at the
    // same position, and the caret stays at 1 rather than jumping to the end.
    QTest::keyClick(visible, Qt::Key_Backspace);
    EXPECT_EQ(box.GetText(), QStringLiteral("ac"));
    EXPECT_EQ(visible->text(), QStringLiteral("**"));
    EXPECT_EQ(visible->cursorPosition(), 1);

    // Selects the remaining c. The Z typed next must replace that range in the real text too,
    // turning "ac" into "aZ".
    QTest::keyClick(visible, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(visible->selectionStart(), 1);
    EXPECT_EQ(visible->selectionLength(), 1);
    QTest::keyClicks(visible, QStringLiteral("Z"));
    EXPECT_EQ(box.GetText(), QStringLiteral("aZ"));
    EXPECT_EQ(ui::CMaskedPasswordBox::SharedPassword(), QStringLiteral("aZ"));

    // Focus given to the container is handed on to the visible edit, so callers need not know the
    // inner widgets.
    container->setFocus();
    EXPECT_TRUE(visible->hasFocus());
}

// Wiping a password edit overwrites the characters where the edit kept them (a copy that shares the
// edit's buffer shows it), and leaves the edits and the process-wide string empty.
TEST_F(ControlsTest, APasswordIsWipedWhereTheEditsKeptIt) {
    const auto allZero = [](const QString& text) {
        return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() == 0; });
    };
    QWidget window;
    QLineEdit edit(&window);
    edit.setEchoMode(QLineEdit::Password);
    ui::CMaskedPasswordBox box;
    ASSERT_TRUE(box.Create(QRect(0, 0, 130, 20), window));
    ui_test::Activate(window);
    QTest::keyClicks(&edit, QStringLiteral("secret1"));
    QTest::keyClicks(box.VisibleEdit(), QStringLiteral("secret2"));
    const QString editBuffer = edit.text(); // shares the edit's buffer, and keeps it alive
    const QString boxBuffer = box.GetText();
    ASSERT_EQ(editBuffer, QStringLiteral("secret1"));
    ASSERT_EQ(boxBuffer, QStringLiteral("secret2"));

    ui::WipeEditText(edit);
    box.WipePassword();
    EXPECT_TRUE(allZero(editBuffer)) << editBuffer.toStdString();
    EXPECT_TRUE(allZero(boxBuffer)) << boxBuffer.toStdString();
    EXPECT_EQ(editBuffer.size(), 7);
    EXPECT_TRUE(edit.text().isEmpty());
    EXPECT_TRUE(box.GetText().isEmpty());
    EXPECT_TRUE(box.VisibleEdit()->text().isEmpty());
    EXPECT_TRUE(ui::CMaskedPasswordBox::SharedPassword().isEmpty());
}

// The lobby window's progress display: the bar with its value and name, and both texts as labels.
TEST_F(ControlsTest, TheProgressDisplayReachesAssistiveTechnology) {
    QWidget parent;
    parent.resize(400, 200);
    ui::CProgressDisplay progress;
    ASSERT_TRUE(progress.Create(parent, 300, 100));
    progress.SetName(u"Download progress");
    progress.SetFileText(u"lclobby\\data.bin");
    progress.SetSecondText(u"45%");
    progress.SetPosition(45);
    progress.Window()->show();
    ui_test::Activate(parent);
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(progress.Window());
    ASSERT_NE(frame, nullptr);
    std::vector<std::pair<QAccessible::Role, QString>> children;
    QAccessibleInterface* bar = nullptr;
    for (int i = 0; i < frame->childCount(); ++i) {
        QAccessibleInterface* child = frame->child(i);
        ASSERT_NE(child, nullptr);
        children.emplace_back(child->role(), child->text(QAccessible::Name));
        if (child->role() == QAccessible::ProgressBar) {
            bar = child;
        }
    }
    const auto has = [&](QAccessible::Role role, const char* name) {
        return std::find(children.begin(), children.end(), std::pair(role, QString::fromUtf8(name))) !=
               children.end();
    };
    EXPECT_TRUE(has(QAccessible::ProgressBar, "Download progress"));
    EXPECT_TRUE(has(QAccessible::StaticText, "lclobby/data.bin"));
    EXPECT_TRUE(has(QAccessible::StaticText, "45%"));
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar->valueInterface(), nullptr);
    if (bar->valueInterface() != nullptr) {
        EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 45);
    }
}

} // namespace
