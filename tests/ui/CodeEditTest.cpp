/*
 * Checks a line edit that admits typed digits up to a length of four, and the character classes it
 * can sort input by. The class table needs no widget. The other tests drive a shown edit with key
 * events or the clipboard, then compare the text left behind with the number of beeps. The fixture
 * builds a new edit for each test and counts beeps through a callback, so each count starts at
 * zero.
 */
#include "ui/CodeEdit.h"

#include "tests/ui/QtTestApp.h"

#include <QClipboard>
#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using ui::CharClass;

struct ClassCase {
    char32_t c;
    CharClass expected;
};

class CharClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(CharClassTest, SortsCharactersIntoTheFiveClasses) {
    EXPECT_EQ(ui::ClassOf(GetParam().c), GetParam().expected);
}

// The codes 31 and 32 pin the edge between control characters and the blank. The border between
// the two letter classes is only bracketed, by 0xE9 below and 0x4E2D above.
INSTANTIATE_TEST_SUITE_P(
    Characters, CharClassTest,
    ::testing::Values(ClassCase{0x08, CharClass::Control}, ClassCase{31, CharClass::Control},
                      ClassCase{' ', CharClass::Other}, ClassCase{'7', CharClass::Digit},
                      ClassCase{0x0663, CharClass::Digit}, // Arabic-Indic three
                      ClassCase{'q', CharClass::AlphaLow}, ClassCase{0xE9, CharClass::AlphaLow},
                      ClassCase{0x4E2D, CharClass::AlphaHigh}, ClassCase{'-', CharClass::Other}));

class CodeEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs the application object before the first widget is constructed.
        ui_test::App();
        edit_ = std::make_unique<ui::CCodeEdit>();
        edit_->SetBeep([this] { ++beeps_; });
        edit_->show();
    }
    std::unique_ptr<ui::CCodeEdit> edit_;
    int beeps_ = 0;
};

// Key presses carrying each character, as the keyboard delivers them (also characters without a key code).
void Type(QWidget& widget, const QString& text) {
    // Steps through UTF-16 units, so a character beyond 0xFFFF would arrive as two key presses.
    for (const QChar ch : text) {
        // Qt's letter key codes equal the upper-case ASCII codes, so 'a' is sent with key 0x41
        // while the event text stays "a".
        const int key =
            ch.unicode() < 128 ? static_cast<int>(ch.toUpper().unicode()) : static_cast<int>(Qt::Key_unknown);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(&widget, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(&widget, &release);
    }
}

struct TypingCase {
    const char* before;
    int selectFrom; // -1: no selection, caret at the end
    int selectLength;
    QString typed;
    const char* after;
    int beeps;
};

class CodeEditTypingTest : public CodeEditTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(CodeEditTypingTest, AdmitsDigitsUpToFour) {
    const TypingCase& c = GetParam();
    edit_->setText(QString::fromUtf8(c.before));
    // Without a selection the caret stays where setText leaves it, behind the last character.
    if (c.selectFrom >= 0) {
        edit_->setSelection(c.selectFrom, c.selectLength);
    }
    Type(*edit_, c.typed);
    EXPECT_EQ(edit_->text(), QString::fromUtf8(c.after));
    EXPECT_EQ(beeps_, c.beeps);
}

// In the third case the selection covers the 2, so the 9 takes its place and the length stays
// four. The last case breaks both rules, letter and length, yet expects one beep.
INSTANTIATE_TEST_SUITE_P(
    Keys, CodeEditTypingTest,
    ::testing::Values(TypingCase{"", -1, 0, QStringLiteral("1234"), "1234", 0},
                      TypingCase{"1234", -1, 0, QStringLiteral("5"), "1234", 1}, // a fifth digit
                      TypingCase{"1234", 1, 1, QStringLiteral("9"), "1934", 0},  // replaces the selection
                      TypingCase{"12", -1, 0, QStringLiteral("a"), "12", 1},     // a letter
                      TypingCase{"12", -1, 0, QStringLiteral(" "), "12", 1},     // a blank
                      TypingCase{"12", -1, 0, QString(QChar(0x4E2D)), "12", 1},  // a wide letter
                      TypingCase{"1234", -1, 0, QStringLiteral("x"), "1234", 1}));

// A full field must still let editing keys through: Backspace takes the 4, then Home and Delete
// take the 1, all without a beep.
TEST_F(CodeEditTest, ControlKeysEditAFullField) {
    edit_->setText(QStringLiteral("1234"));
    QTest::keyClick(edit_.get(), Qt::Key_Backspace);
    EXPECT_EQ(edit_->text(), QStringLiteral("123"));
    QTest::keyClick(edit_.get(), Qt::Key_Home);
    QTest::keyClick(edit_.get(), Qt::Key_Delete);
    EXPECT_EQ(edit_->text(), QStringLiteral("23"));
    EXPECT_EQ(beeps_, 0);
}

struct PasteCase {
    const char* before;
    const char* clipboard;
    // The expected verdict, which also decides the beep count: none when admitted, one when
    // refused.
    bool pasted;
    const char* after;
};

class CodeEditPasteTest : public CodeEditTest, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(CodeEditPasteTest, ChecksTheClipboardTextBeforePasting) {
    const PasteCase& c = GetParam();
    edit_->setText(QString::fromUtf8(c.before));
    QApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
    QTest::keyClick(edit_.get(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit_->text(), QString::fromUtf8(c.after));
    EXPECT_EQ(beeps_, c.pasted ? 0 : 1);
    // Asked after the paste, when the field already holds the new text. The last case still
    // expects true with 9912 in the field, so the verdict must not depend on the field's content.
    EXPECT_EQ(edit_->AdmitsPaste(c.clipboard), c.pasted);
}

// In the last case 123 is admitted as three digits, but only two places are left after 99, so the
// 3 is cut off.
INSTANTIATE_TEST_SUITE_P(
    Clipboard, CodeEditPasteTest,
    ::testing::Values(PasteCase{"", "1234", true, "1234"},
                      PasteCase{"", "12a4", false, ""},     // a letter among digits
                      PasteCase{"", "12345", false, ""},    // six bytes with the zero
                      PasteCase{"", "1 2", false, ""},      // a blank
                      PasteCase{"", "\xc2\xb2", false, ""}, // superscript two: bytes above 127
                      PasteCase{"", "12\t", true, "12\t"},  // a control character passes
                      // the field's own text is not counted, but it never holds more than 4
                      PasteCase{"99", "123", true, "9912"}));

} // namespace
