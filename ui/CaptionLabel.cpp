/*
 * Paints label text directly with QPainter and adds a variant that opens a link. The setters store
 * a value and ask for a repaint; the font is built afresh from the stored fields at paint time, so
 * setters may be called in any order. Setting a link also switches the cursor and keyboard focus,
 * and mouse and key input lead to activation.
 */
#include "ui/CaptionLabel.h"

#include "app/Browser.h"
#include "platform/Text.h"
#include "ui/ApplyLook.h"
#include "ui/FocusMark.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace ui {

CSkinLabel::CSkinLabel(QWidget* parent)
    : QLabel(parent), textColour_(system_colour::kMagenta), backColour_(system_colour::kMagenta) {
    setAttribute(Qt::WA_NoSystemBackground);
    // The label's own text is what assistive technology reads; it is never drawn by QLabel.
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::NoFocus);
    RegisterAccessibleControls();
}

void CSkinLabel::SetActsOnKeys(bool acts) {
    setFocusPolicy(acts ? Qt::StrongFocus : Qt::NoFocus);
    // Changing the policy does not take away focus already held, so a label that loses its link
    // while focused would keep its focus mark.
    if (!acts && hasFocus()) {
        clearFocus();
    }
}

void CSkinLabel::Redraw() {
    update();
    // A transparent label does not erase its own background, so the parent must repaint the area
    // beneath it or the old text would show through the new.
    if (QWidget* parent = parentWidget(); parent != nullptr && transparent_) {
        parent->update(geometry());
    }
}

void CSkinLabel::SetTextColour(const QColor& colour) {
    textColour_ = colour;
    Redraw();
}

void CSkinLabel::SetBackColour(const QColor& colour) {
    backColour_ = colour;
    Redraw();
}

void CSkinLabel::SetTransparent(bool transparent) {
    transparent_ = transparent;
    Redraw();
}

void CSkinLabel::SetPointSize(int points) {
    points_ = points;
    Redraw();
}

void CSkinLabel::SetFaceName(std::u16string_view face) {
    face_ = FromWide(face);
    Redraw();
}

void CSkinLabel::SetBold(bool bold) {
    bold_ = bold;
    Redraw();
}

void CSkinLabel::SetUnderline(bool underline) {
    underline_ = underline;
    Redraw();
}

void CSkinLabel::SetDrawFlags(int flags) {
    flags_ = flags;
    Redraw();
}

void CSkinLabel::SetText(std::u16string_view text) {
    SetText(FromWide(text));
}

void CSkinLabel::SetText(const QString& text) {
    text_ = text;
    // QLabel gets a copy for accessibility only; paintEvent draws text_, so both must be set
    // together.
    QLabel::setText(text);
    Redraw();
}

// Until a size is set, points_ is 0, which gives height 0 and so MakeFont's 8-point default.
QFont CSkinLabel::LabelFont() const {
    const std::u16string face = face_.toStdU16String();
    return MakeFont(face, PointHeight(points_), LabelWeight(bold_), false, underline_);
}

void CSkinLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!transparent_) {
        p.fillRect(rect(), backColour_);
    }
    p.setFont(LabelFont());
    p.setPen(textColour_);
    // The text starts 4 pixels in from the left edge, and an ampersand underlines the next
    // character instead of being drawn.
    p.drawText(rect().adjusted(4, 0, 0, 0), flags_ | Qt::TextShowMnemonic, text_);
    if (hasFocus()) {
        DrawFocusMark(p, rect(), textColour_);
    }
}

CCaptionLabel::CCaptionLabel(QWidget* parent) : CSkinLabel(parent) {
    opener_ = [](const std::u16string& link) { app::OpenInBrowser(platform::WideToUtf8(link)); };
}

void CCaptionLabel::SetLinkOpener(LinkOpener opener) {
    opener_ = std::move(opener);
}

void CCaptionLabel::SetLink(std::u16string_view link) {
    link_ = std::u16string(link);
    if (link_.empty()) {
        unsetCursor();
    } else {
        setCursor(Qt::PointingHandCursor);
    }
    SetActsOnKeys(!link_.empty());
}

void CCaptionLabel::Activate() {
    // Calling an empty std::function throws, so a missing opener or link makes activation do
    // nothing.
    if (CanActivate()) {
        opener_(link_);
    }
}

void CCaptionLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        Activate();
    }
    CSkinLabel::mousePressEvent(event);
}

void CCaptionLabel::keyPressEvent(QKeyEvent* event) {
    // Only keys that did not activate the link go on to the base class.
    if (!ActivateOnKey(*this, *event)) {
        CSkinLabel::keyPressEvent(event);
    }
}

} // namespace ui
