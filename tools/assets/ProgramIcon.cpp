/*
 * Paints a rounded green square, an oval, three chips and a letter onto a transparent image, back
 * to front, so later shapes cover what lies under them; the coordinates are on a 64-unit grid
 * scaled to the requested size.
 */
#include "tools/assets/ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace assets {

QImage ProgramIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so without this fill the corners would show
    // garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The drawing is made on the SVG's 64 × 64 grid.
    painter.scale(size / 64.0, size / 64.0);
    const QColor gold(0xd9, 0xb4, 0x5a);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x0b, 0x5d, 0x2a));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

    painter.setPen(QPen(gold, 3));
    painter.setBrush(QColor(0x12, 0x7a, 0x3a));
    painter.drawEllipse(QPointF(32, 36), 24, 16);

    const struct {
        double x;
        double y;
        QColor face;
    } chips[] = {{22, 34, QColor(0xc0, 0x39, 0x2b)},
                 {32, 30, QColor(0x1f, 0x4e, 0x9c)},
                 {42, 34, QColor(0x11, 0x11, 0x11)}};
    painter.setPen(QPen(Qt::white, 2));
    // Neighbouring chips overlap: the centres (22, 34) and (32, 30) are about 10.8 apart, less
    // than two radii of 6, so the array's order decides which lies on top.
    for (const auto& chip : chips) {
        painter.setBrush(chip.face);
        painter.drawEllipse(QPointF(chip.x, chip.y), 6, 6);
    }

    // The letter as a polygon: the same points as the SVG's path.
    QPainterPath letter;
    letter.moveTo(25, 7);
    letter.lineTo(29, 7);
    letter.lineTo(32, 15.5);
    letter.lineTo(35, 7);
    letter.lineTo(39, 7);
    letter.lineTo(34, 19);
    letter.lineTo(30, 19);
    letter.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(gold);
    painter.drawPath(letter);
    painter.end();
    return image;
}

} // namespace assets
