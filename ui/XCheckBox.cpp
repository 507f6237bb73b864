#include "ui/XCheckBox.h"

#include "ui/ApplyLook.h"
#include "ui/FocusMark.h"

#include <QPainter>
#include <QStyleOptionButton>

namespace ui {

namespace {

// Where the caption starts, right of the box.
constexpr int kCaptionLeft = 20;

} // namespace

CXCheckBox::CXCheckBox(QWidget* parent) : QCheckBox(parent), textColour_(system_colour::kMagenta) {
    setAttribute(Qt::WA_NoSystemBackground);
}

void CXCheckBox::SetCaption(std::u16string_view text) {
    caption_ = FromWide(text);
    // The whole caption, also where the drawing cuts it.
    setAccessibleName(caption_);
    update();
}

void CXCheckBox::SetTextColour(const QColor& colour) {
    textColour_ = colour;
    update();
}

void CXCheckBox::SetPointSize(int points) {
    points_ = points;
    update();
}

void CXCheckBox::SetFaceName(std::u16string_view face) {
    face_ = FromWide(face);
    update();
}

void CXCheckBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The box alone: the control carries no text of its own.
    QStyleOptionButton box;
    initStyleOption(&box);
    box.text.clear();
    box.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &box, this);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &p, this);

    p.setFont(MakeFont(face_.toStdU16String(), PointHeight(points_), kWeightNormal));
    p.setPen(textColour_);
    p.drawText(rect().adjusted(kCaptionLeft, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               caption_);
    if (hasFocus()) {
        // Around the caption, beside the box, as the classic check box marks its focus.
        DrawFocusMark(p, rect().adjusted(kCaptionLeft - kFocusMarkWidth, 0, 0, 0), textColour_);
    }
}

bool CXCheckBox::hitButton(const QPoint& pos) const {
    // QCheckBox would test the style's click area, which knows nothing of the caption drawn here.
    return rect().contains(pos);
}

} // namespace ui
