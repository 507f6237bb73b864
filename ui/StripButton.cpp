#include "ui/StripButton.h"

#include "ui/ApplyLook.h"
#include "ui/FocusMark.h"

#include <QImageReader>
#include <QPainter>

namespace ui {

CStripButton::CStripButton(QWidget* parent) : CMouseTrackButton(parent) {
    // The parent shows through wherever the strip is transparent or smaller than the button.
    setAttribute(Qt::WA_NoSystemBackground);
    setFlat(true);
    setAutoDefault(false);
    setDefault(false);
}

void CStripButton::SetFocusColours(const QColor& colour, const QColor& inner) {
    focusColour_ = colour;
    focusInner_ = inner;
    update();
}

bool CStripButton::SetPicture(std::u16string_view path) {
    QImageReader reader(FromWide(path));
    return SetPicture(reader.read());
}

bool CStripButton::SetPicture(const QImage& picture) {
    picture_ = picture;
    update();
    return !picture_.isNull();
}

int CStripButton::CurrentStrip() const {
    // Tested first, since a held button normally has the mouse over it too.
    if (isDown()) {
        return 2;
    }
    return Hovering() ? 1 : 0;
}

void CStripButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QRect shown = rect();
    if (!picture_.isNull()) {
        const int h = StripHeight(picture_.height());
        p.drawImage(QPoint(0, 0), picture_, QRect(0, CurrentStrip() * h, picture_.width(), h));
        shown = rect().intersected(QRect(0, 0, picture_.width(), h));
    }
    if (hasFocus()) {
        DrawFocusMark(p, shown, focusColour_, focusInner_);
    }
}

} // namespace ui
