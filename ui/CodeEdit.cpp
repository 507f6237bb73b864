/*
 * Filters what goes into a line edit by the class of each character. A key press reaches
 * AdmitsTyped one code point at a time, while the paste key and the context menu's paste both go
 * through TryPaste, which has AdmitsPaste judge the whole clipboard text before the edit takes it.
 * Both checks rest on the same admitted classes and the same maximum length. Input that fails is
 * dropped whole and answered with the beep.
 */
#include "ui/CodeEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace ui {

// Letters are picked out first because isLetterOrNumber holds for them too; what it still accepts
// afterwards is a number. Code 233 gives AlphaLow, code 1103 AlphaHigh.
CharClass ClassOf(char32_t c) {
    if (c < 32) {
        return CharClass::Control;
    }
    const bool alpha = QChar::isLetter(c);
    if (alpha) {
        return c < 256 ? CharClass::AlphaLow : CharClass::AlphaHigh;
    }
    if (QChar::isLetterOrNumber(c)) {
        return CharClass::Digit;
    }
    return CharClass::Other;
}

CharClass ClassOfByte(unsigned char b) {
    if (b < 32) {
        return CharClass::Control;
    }
    if (b >= '0' && b <= '9') {
        return CharClass::Digit;
    }
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
        return CharClass::AlphaLow;
    }
    return CharClass::Other;
}

CCodeEdit::CCodeEdit(QWidget* parent) : CRepaintEdit(parent), beep_([] { QApplication::beep(); }) {
    setAcceptDrops(false);
    setDragEnabled(false);
    QLineEdit::setMaxLength(maxLength_);
}

void CCodeEdit::SetMaxLength(int length) {
    maxLength_ = length;
    // The edit itself never holds more, whatever a paste brings.
    QLineEdit::setMaxLength(length);
}

void CCodeEdit::SetBeep(std::function<void()> beep) {
    beep_ = std::move(beep);
}

void CCodeEdit::Refuse() {
    if (beep_) {
        beep_();
    }
}

bool CCodeEdit::AdmitsTyped(char32_t c) const {
    // A selection lifts the length check because the typed character replaces it. With 1234 in a
    // field of 4, a fifth digit is refused unless something is selected.
    if (c > 32 && !hasSelectedText() && text().size() >= maxLength_) {
        return false;
    }
    return Admits(ClassOf(c));
}

// Looks at the clipboard text alone, not at what the field already holds. With a maximum of 4,
// five bytes give 6 > 5 and are refused; an empty text passes.
bool CCodeEdit::AdmitsPaste(std::string_view bytes) const {
    // The text block as the clipboard holds it: the bytes and their terminating zero.
    if (bytes.size() + 1 > static_cast<std::size_t>(maxLength_) + 1) {
        return false;
    }
    for (const char b : bytes) {
        if (!Admits(ClassOfByte(static_cast<unsigned char>(b)))) {
            return false;
        }
    }
    return true;
}

bool CCodeEdit::TryPaste() {
    const QClipboard* clipboard = QApplication::clipboard();
    const QString text = clipboard != nullptr ? clipboard->text() : QString();
    if (!AdmitsPaste(text.toStdString())) {
        Refuse();
        return false;
    }
    paste();
    return true;
}

void CCodeEdit::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste)) {
        TryPaste();
        event->accept();
        return;
    }
    const QString typed = event->text();
    // Keys without a printable character (Backspace, Delete, arrows) edit as usual.
    if (!typed.isEmpty() && typed.front().isPrint() &&
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
        const QList<uint> codes = typed.toUcs4();
        for (const uint code : codes) {
            if (!AdmitsTyped(code)) {
                Refuse();
                event->accept();
                return;
            }
        }
    }
    CRepaintEdit::keyPressEvent(event);
}

void CCodeEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QStringLiteral("edit-paste")) {
            // The menu's own paste connection has to go before the new one is made; disconnecting
            // afterwards would remove both.
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this] { TryPaste(); });
        }
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void CCodeEdit::mouseReleaseEvent(QMouseEvent* event) {
    // The selection clipboard's middle-button paste would bypass the check.
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    CRepaintEdit::mouseReleaseEvent(event);
}

} // namespace ui
