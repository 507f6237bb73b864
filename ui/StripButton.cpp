/*
 * Painting copies one strip of the picture, unscaled, to the top left corner, chosen by the
 * pressed and hover state; without a picture nothing is drawn.
 */
#include "ui/StripButton.h"

#include "ui/ApplyLook.h"

#include <QImageReader>
#include <QPainter>

namespace ui {

CStripButton::CStripButton(QWidget* parent) : CMouseTrackButton(parent) {
    // The parent shows through wherever the strip is transparent or smaller than the button.
    setAttribute(Qt::WA_NoSystemBackground);
    setFlat(true);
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
    if (picture_.isNull()) {
        return;
    }
    // A picture 100 high has strips of 25, so hovering draws rows 25 to 49.
    const int h = StripHeight(picture_.height());
    QPainter p(this);
    p.drawImage(QPoint(0, 0), picture_, QRect(0, CurrentStrip() * h, picture_.width(), h));
}

} // namespace ui
