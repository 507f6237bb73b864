#pragma once
// An edit that admits only chosen classes of characters up to a maximum length, for typing and for
// pasting alike; the verification-code field admits four digits.

#include "ui/RepaintEdit.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace ui {

// The classes a character falls into; control characters are always admitted.
enum class CharClass : std::uint8_t {
    Control = 1,   // codes 0 to 31
    Digit = 2,     // alphanumeric but not alphabetic
    AlphaLow = 4,  // alphabetic, below code 256
    AlphaHigh = 8, // alphabetic, code 256 and above
    Other = 16,    // blank, punctuation and everything else
};
using CharClasses = std::uint8_t;
constexpr CharClasses operator|(CharClass a, CharClass b) {
    return static_cast<CharClasses>(static_cast<CharClasses>(a) | static_cast<CharClasses>(b));
}
constexpr CharClasses Classes(CharClass c) {
    return static_cast<CharClasses>(c);
}

CharClass ClassOf(char32_t c);
// A byte of text in the system code page, classed as the C library classes a byte.
CharClass ClassOfByte(unsigned char b);

class CCodeEdit : public CRepaintEdit {
public:
    explicit CCodeEdit(QWidget* parent = nullptr);

    void SetAdmitted(CharClasses classes) { admitted_ = classes; }
    void SetMaxLength(int length);
    // What sounds when input is refused; the system beep unless a test counts the refusals.
    void SetBeep(std::function<void()> beep);

    // Whether a typed character would go in with the field as it is now.
    bool AdmitsTyped(char32_t c) const;
    // Whether the clipboard text (as bytes in the system code page) may be pasted.
    bool AdmitsPaste(std::string_view bytes) const;
    // Pastes the clipboard's text when it is admitted; true when it was pasted.
    bool TryPaste();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool Admits(CharClass c) const {
        return c == CharClass::Control || (admitted_ & static_cast<CharClasses>(c)) != 0;
    }
    void Refuse();

    CharClasses admitted_ = Classes(CharClass::Digit);
    int maxLength_ = 4;
    std::function<void()> beep_;
};

} // namespace ui
