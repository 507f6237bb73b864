/*
 * Draws a push button from prepared pictures. ApplyShading fills one grid of palette indices with
 * noise, and the normal, hover, pressed and disabled pictures share those indices and differ only
 * through their colour tables. The mouse and focus handlers keep the state flags and ask for
 * repaints; paintEvent then picks a picture from the enabled, down and hover states and adds edge,
 * focus marks and caption. Set the size, focus margin and random source before ApplyShading,
 * because the pictures and dots are built from them and stay unchanged until the next call.
 */
#include "ui/GradientButton.h"

#include "ui/ApplyLook.h"
#include "ui/FocusMark.h"

#include <QMouseEvent>
#include <algorithm>
#include <cstdint>

namespace ui {

namespace {

struct CrtRandState {
    std::uint32_t seed = 1;
};

int Channel(int a, int b, int weightB, int total) {
    return (a * (total - weightB) + b * weightB) / total;
}

QImage IndexedImage(int width, int height, const QList<QRgb>& palette) {
    QImage image(width, height, QImage::Format_Indexed8);
    image.setColorTable(palette);
    image.fill(0);
    return image;
}

} // namespace

int CrtRand() {
    // Each thread has its own sequence. The unsigned arithmetic wraps at 32 bits and bits 16 to 30
    // are returned: the first step makes the seed 2745024, so the first draw is 41.
    thread_local CrtRandState state;
    state.seed = state.seed * 214013u + 2531011u;
    return static_cast<int>((state.seed >> 16) & 0x7FFFu);
}

CGradientButton::CGradientButton(QWidget* parent)
    : QPushButton(parent), random_(CrtRand), textColour_(system_colour::kButtonText) {
    // Tracking delivers moves with no button held, which mouseMoveEvent needs to notice hovering.
    // paintEvent covers the whole widget, so Qt need not clear the background first.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_Hover, false);
}

void CGradientButton::SetRandomSource(RandomSource source) {
    // An empty source falls back to CrtRand, because ShadeIndices calls it for every pixel and an
    // empty std::function throws.
    random_ = source ? std::move(source) : RandomSource(CrtRand);
}

QList<QRgb> CGradientButton::BasePalette(const QColor& shadow, const QColor& face, const QColor& highlight) {
    QList<QRgb> palette(256);
    for (int i = 0; i <= 128; ++i) {
        palette[i] =
            qRgb(Channel(shadow.red(), face.red(), i, 128), Channel(shadow.green(), face.green(), i, 128),
                 Channel(shadow.blue(), face.blue(), i, 128));
    }
    // The second half starts at entry 128 and overwrites the plain face colour there with one step
    // toward the highlight, so that step 128 lands on entry 255.
    for (int i = 1; i <= 128; ++i) {
        palette[127 + i] = qRgb(Channel(face.red(), highlight.red(), i, 128),
                                Channel(face.green(), highlight.green(), i, 128),
                                Channel(face.blue(), highlight.blue(), i, 128));
    }
    return palette;
}

QList<QRgb> CGradientButton::BlendPalette(const QList<QRgb>& palette, const QColor& colour, int percent) {
    const int p = std::clamp(percent, 0, 100);
    QList<QRgb> blended(palette.size());
    for (qsizetype i = 0; i < palette.size(); ++i) {
        const QRgb old = palette[i];
        blended[i] = qRgb((colour.red() * p + qRed(old) * (100 - p)) / 100,
                          (colour.green() * p + qGreen(old) * (100 - p)) / 100,
                          (colour.blue() * p + qBlue(old) * (100 - p)) / 100);
    }
    return blended;
}

QImage CGradientButton::ShadeIndices(int kind, int width, int height, int granularity,
                                     const RandomSource& random) {
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_Indexed8);
    image.setColorCount(256);
    const int g = granularity;
    // Scales a draw of 0 to 32767 to noise around zero: granularity 20 gives the divisor 819, so
    // draws become 0 to 40 and the noise -20 to 20.
    const int divisor = 32767 / std::max(1, 2 * g);
    const auto noise = [&] { return random() / divisor - g; };
    const int w = image.width();
    const int h = image.height();
    if (kind == 2) {
        // Rows are filled from the bottom up, dark to light, with g held back at both ends for the
        // noise. With h = 30 and g = 20 the base runs from 20 at the bottom to 227 at the top. The
        // picture made from a fixed random sequence depends on this order.
        for (int r = 0; r < h; ++r) {
            uchar* line = image.scanLine(h - 1 - r);
            const int base = g + r * (255 - 2 * g) / h;
            for (int x = 0; x < w; ++x) {
                line[x] = static_cast<uchar>(base + noise());
            }
        }
    } else if (kind == 5) {
        // Goes column by column. v falls from 128 at the left edge toward -127 at the right, and
        // its cube keeps the middle flat: with w = 100 and g = 20, column 0 has base 236, while
        // column 50 has v = 0 and base 128.
        for (int c = 0; c < w; ++c) {
            const int v = (w - c) * 255 / w - 127;
            const int b = (v * v * v / 16384) * (128 - g) / 128 + 128;
            for (int y = 0; y < h; ++y) {
                image.scanLine(y)[c] = static_cast<uchar>(b + noise());
            }
        }
    } else {
        for (int y = 0; y < h; ++y) {
            uchar* line = image.scanLine(y);
            for (int x = 0; x < w; ++x) {
                line[x] = static_cast<uchar>(128 + noise());
            }
        }
    }
    return image;
}

void CGradientButton::ApplyShading(int kind, int granularity, int highlight, int coloring,
                                   const QColor& colour) {
    const int w = width();
    const int h = height();
    const QList<QRgb> base =
        BasePalette(system_colour::kShadow, system_colour::kFace, system_colour::kHighlight);

    // The dots alternate shadow and highlight from the unblended palette, so colouring leaves them
    // alone. Width 100 and margin 4 give a strip of 91 pixels, drawn in columns 5 to 95.
    dotsH_ = IndexedImage(std::max(1, w - 2 * focusMargin_ - 1), 1, base);
    dotsV_ = IndexedImage(1, std::max(1, h - 2 * focusMargin_), base);
    for (int x = 0; x < dotsH_.width(); ++x) {
        dotsH_.scanLine(0)[x] = (x % 2 == 0) ? 0 : 255;
    }
    for (int y = 0; y < dotsV_.height(); ++y) {
        dotsV_.scanLine(y)[0] = (y % 2 == 0) ? 0 : 255;
    }

    normal_ = ShadeIndices(kind, w, h, granularity, random_);
    normal_.setColorTable(BlendPalette(base, colour, coloring));
    disabled_ = normal_.copy();
    hover_ = normal_.copy();
    // The highlight is blended over the already coloured table, so both percentages show in the
    // hover face, and the pressed picture takes the same look.
    hover_.setColorTable(BlendPalette(normal_.colorTable(), system_colour::kHighlight, highlight));
    pressed_ = hover_.copy();
    update();
}

QColor CGradientButton::SetTextColour(const QColor& colour) {
    const QColor previous = textColour_;
    textColour_ = colour;
    update();
    return previous;
}

void CGradientButton::SetCaptionFont(std::u16string_view face, int points, int weight, bool italic,
                                     bool underline) {
    captionFont_ = MakeFont(face.substr(0, std::min<std::size_t>(face.size(), 31)), PointHeight(points),
                            weight, italic, underline);
    update();
}

QFont CGradientButton::CaptionFont() const {
    return captionFont_ ? *captionFont_ : DefaultGuiFont();
}

void CGradientButton::SetTextAlignment(Qt::Alignment horizontal) {
    // paintEvent adds the vertical centring itself, so vertical bits are dropped here.
    horizontal_ = horizontal & Qt::AlignHorizontal_Mask;
    update();
}

namespace {

// Two frames of one-pixel lines: the outer one at the edge of `rect`, the inner one just inside it, each
// with its top and left side in one colour and its bottom and right side in another.
void DrawEdge(QPainter& painter, const QRect& rect, const QColor& outerTopLeft,
              const QColor& outerBottomRight, const QColor& innerTopLeft, const QColor& innerBottomRight) {
    const auto frame = [&](const QRect& r, const QColor& topLeft, const QColor& bottomRight) {
        painter.setPen(topLeft);
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.topLeft(), r.bottomLeft());
        // Drawn second, so the shared corners at top right and bottom left take this colour.
        painter.setPen(bottomRight);
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomRight());
    };
    const QRect r = rect.adjusted(0, 0, -1, -1);
    frame(r, outerTopLeft, outerBottomRight);
    frame(r.adjusted(1, 1, -1, -1), innerTopLeft, innerBottomRight);
}

} // namespace

void DrawRaisedEdge(QPainter& painter, const QRect& rect) {
    DrawEdge(painter, rect, system_colour::kLight, system_colour::kDarkShadow, system_colour::kHighlight,
             system_colour::kShadow);
}

void DrawSunkenEdge(QPainter& painter, const QRect& rect) {
    DrawEdge(painter, rect, system_colour::kShadow, system_colour::kHighlight, system_colour::kDarkShadow,
             system_colour::kLight);
}

void CGradientButton::paintEvent(QPaintEvent*) {
    const QRect item = rect();
    QImage buffer(item.size(), QImage::Format_RGB32);
    QPainter p(&buffer);
    p.setFont(CaptionFont());
    QRect text = item.adjusted(focusMargin_ + 2, 0, -(focusMargin_ + 2), 0);
    const int flags =
        static_cast<int>(horizontal_ | Qt::AlignVCenter) | Qt::TextSingleLine | Qt::TextShowMnemonic;
    const auto drawFace = [&](const QImage& picture, QPoint at) {
        // The new buffer holds undefined pixels, and a missing, shifted or smaller picture would
        // leave some of them uncovered.
        p.fillRect(item, system_colour::kFace);
        if (!picture.isNull()) {
            p.drawImage(at, picture);
        }
    };

    if (!isEnabled()) {
        drawFace(disabled_, QPoint(0, 0));
        if (border_) {
            DrawRaisedEdge(p, item);
        }
        // The light copy goes first and the grey text over it, one pixel up and left, for an
        // engraved look; the other order would cover parts of the grey.
        p.setPen(system_colour::kHighlight);
        p.drawText(text, flags, QPushButton::text());
        p.setPen(system_colour::kGreyText);
        p.drawText(text.translated(-1, -1), flags, QPushButton::text());
    } else {
        if (isDown()) {
            // With a border the face moves one pixel along with the caption; without one only the
            // caption moves.
            drawFace(pressed_, border_ ? QPoint(1, 1) : QPoint(0, 0));
            text.translate(1, 1);
            if (border_) {
                DrawSunkenEdge(p, item);
            }
        } else {
            drawFace(hovering_ ? hover_ : normal_, QPoint(0, 0));
            if (border_) {
                if (isDefault()) {
                    DrawSunkenEdge(p, item);
                    DrawRaisedEdge(p, item.adjusted(1, 1, -1, -1));
                } else {
                    DrawRaisedEdge(p, item);
                }
            }
        }
        if (hasFocus() && focusMargin_ > 0 && !dotsH_.isNull()) {
            // Windows rectangles: right and bottom are one past the last pixel.
            const int left = focusMargin_;
            const int top = focusMargin_;
            const int right = item.width() - focusMargin_;
            const int bottom = item.height() - focusMargin_;
            p.drawImage(QPoint(left + 1, top), dotsH_);
            p.drawImage(QPoint(left + 1, bottom), dotsH_);
            p.drawImage(QPoint(left, top + 1), dotsV_);
            p.drawImage(QPoint(right, top + 1), dotsV_);
            // The dotted line alone is faint: a solid frame in the caption's colour stands around it.
            // Its lines just outside the dots: Windows rectangles end one past the dots' last pixel.
            const int outer = focusMargin_ - kFocusMarkWidth;
            // Width 100 and margin 4 put the frame in columns 2 to 98, around dots at 4 and 96. A
            // margin below 2 would reach past the button, hence the clipping.
            DrawFocusMark(
                p,
                QRect(QPoint(outer, outer), QPoint(right + kFocusMarkWidth, bottom + kFocusMarkWidth))
                    .intersected(item),
                textColour_);
        }
        p.setPen(textColour_);
        p.drawText(text, flags, QPushButton::text());
    }
    p.end();
    QPainter screen(this);
    screen.drawImage(0, 0, buffer);
}

void CGradientButton::mouseMoveEvent(QMouseEvent* event) {
    // Only the first move repaints; later ones change nothing until a press or leaveEvent clears
    // the flag.
    if (!hovering_) {
        hovering_ = true;
        update();
    }
    QPushButton::mouseMoveEvent(event);
}

void CGradientButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Cleared here, so after a release the normal face shows unless the mouse has moved since
        // the press.
        hovering_ = false;
        QPushButton::mousePressEvent(event);
        pressing_ = true;
        update();
        return;
    }
    QPushButton::mousePressEvent(event);
}

void CGradientButton::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a fast pair arrives as a double click and takes the same path, so the
    // flags change as for a single press.
    mousePressEvent(event);
}

void CGradientButton::mouseReleaseEvent(QMouseEvent* event) {
    // Qt emits clicked() in here, so directly connected handlers still see Pressing() as true.
    QPushButton::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) {
        pressing_ = false;
        update();
    }
}

void CGradientButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QPushButton::leaveEvent(event);
}

void CGradientButton::focusOutEvent(QFocusEvent* event) {
    pressing_ = false;
    // Lets up a button still held when the focus goes; paintEvent looks at isDown(), not at
    // pressing_.
    setDown(false);
    QPushButton::focusOutEvent(event);
    update();
}

} // namespace ui
