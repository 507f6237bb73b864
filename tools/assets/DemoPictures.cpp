/*
 * Draws a small set of demo pictures in code and hands them over as encoded file bytes under fixed
 * file names. The two animations are built as palette-index frames and go through EncodeGif, while
 * the still pictures are painted with QPainter and go through Encode. BuildDemoPictures runs all
 * the builders and treats an empty byte vector as the sign that a picture failed. The still
 * pictures contain text, so a QGuiApplication must exist before they are drawn.
 */
#include "tools/assets/DemoPictures.h"

#include "tools/assets/GifEncoder.h"

#include <QBuffer>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

namespace assets {

namespace {

// The index is transparent only in a frame whose graphic control names it; DownloadGif also draws
// index 0, as solid magenta.
constexpr std::uint8_t kClear = 0;

// Indices of a w × h picture where every pixel within `radius` of (cx, cy) gets `index`.
void Disc(std::vector<std::uint8_t>& pixels, int width, double cx, double cy, double radius,
          std::uint8_t index) {
    // The height follows from the buffer size, so width must not be zero and the buffer must hold
    // whole rows. Only pixels inside the buffer are visited, which clips a disc that reaches over
    // an edge.
    const int height = static_cast<int>(pixels.size()) / width;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Distances are taken from the pixel's middle: pixel 3 lies at 3.5, so a disc centred
            // on 4.0 comes out symmetrical over pixels 3 and 4.
            const double dx = x + 0.5 - cx;
            const double dy = y + 0.5 - cy;
            if (dx * dx + dy * dy <= radius * radius) {
                pixels[static_cast<std::size_t>(y * width + x)] = index;
            }
        }
    }
}

GifFrame Filled(std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height,
                std::uint8_t index) {
    GifFrame frame;
    frame.left = left;
    frame.top = top;
    frame.width = width;
    frame.height = height;
    // Widening before the multiplication matters: two 16-bit sizes are otherwise multiplied as
    // int, which 65535 × 65535 overflows.
    frame.indices.assign(static_cast<std::size_t>(width) * height, index);
    return frame;
}

GifGraphicControl Control(std::uint16_t delay, std::uint8_t disposal,
                          std::optional<std::uint8_t> transparent) {
    return GifGraphicControl{delay, disposal, transparent};
}

// Returns an empty vector when Qt cannot write the format, which BuildDemoPictures reports as an
// error.
std::vector<std::uint8_t> Encode(const QImage& picture, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, format)) {
        return {};
    }
    return {bytes.begin(), bytes.end()};
}

} // namespace

std::vector<std::uint8_t> LoadingGif() {
    constexpr int kSize = 32;
    constexpr int kDots = 8;
    constexpr double kRing = 11.0;
    constexpr double kDot = 3.2;
    GifDocument gif;
    gif.width = kSize;
    gif.height = kSize;
    // Index 0 is magenta as well as transparent: a viewer that ignores transparency still shows the key.
    gif.globalColours = {{255, 0, 255}, {90, 90, 100}, {200, 200, 210}, {250, 160, 30}, {255, 255, 255}};
    gif.loop = true;
    gif.comment = "busy animation";

    // Subtracting a quarter turn puts dot 0 at the top, (16, 5). As y grows downwards, the dots
    // then run clockwise: dot 2 is at (27, 16) on the right.
    auto centre = [](int dot) {
        const double angle = 2 * std::numbers::pi * dot / kDots - std::numbers::pi / 2;
        return std::pair{kSize / 2.0 + kRing * std::cos(angle), kSize / 2.0 + kRing * std::sin(angle)};
    };

    GifFrame ring = Filled(0, 0, kSize, kSize, kClear);
    for (int dot = 0; dot < kDots; ++dot) {
        const auto [cx, cy] = centre(dot);
        Disc(ring.indices, kSize, cx, cy, kDot, dot % 2 == 0 ? 1 : 2);
    }
    // Disposal 1 leaves the ring on the canvas, and the highlights that follow rely on it being
    // there.
    ring.control = Control(10, 1, kClear);
    gif.frames.push_back(std::move(ring));

    for (int dot = 0; dot < kDots; ++dot) {
        const auto [cx, cy] = centre(dot);
        // The 8 × 8 box is placed on whole pixels around the dot, and Disc gets the centre
        // relative to that box. Dot 1 at about (23.78, 8.22) gives the box (20, 4) and the local
        // centre (3.78, 4.22), so rounding does not shift the highlight off its dot.
        const auto left = static_cast<std::uint16_t>(std::lround(cx) - 4);
        const auto top = static_cast<std::uint16_t>(std::lround(cy) - 4);
        GifFrame highlight = Filled(left, top, 8, 8, kClear);
        Disc(highlight.indices, 8, cx - left, cy - top, kDot + 0.6, 3);
        // Restoring the previous picture puts the grey dot back once the highlight moves on.
        highlight.control = Control(dot == 4 ? 0 : 8, 3, kClear);
        gif.frames.push_back(std::move(highlight));
    }

    GifFrame centreMark = Filled(12, 12, 8, 8, 4);
    centreMark.control = Control(20, 2, std::nullopt);
    gif.frames.push_back(std::move(centreMark));
    return EncodeGif(gif);
}

std::vector<std::uint8_t> DownloadGif() {
    constexpr std::uint16_t kWidth = 64;
    constexpr std::uint16_t kHeight = 16;
    GifDocument gif;
    gif.width = kWidth;
    gif.height = kHeight;
    gif.globalColours = {{255, 0, 255}, {40, 50, 70}, {150, 160, 180}, {60, 190, 90}};
    gif.loop = true;

    // The trough is opaque and covers the whole canvas, so each pass of the loop starts by
    // painting over what the last one left.
    GifFrame trough = Filled(0, 0, kWidth, kHeight, 2);
    for (int y = 2; y < kHeight - 2; ++y) {
        for (int x = 2; x < kWidth - 2; ++x) {
            trough.indices[static_cast<std::size_t>(y * kWidth + x)] = 1;
        }
    }
    gif.frames.push_back(std::move(trough)); // no graphic control extension: no delay of its own

    // Disposal 1 keeps each block in place, so the bar grows from left to right. Blocks are 10
    // wide at a step of 12, starting at x = 4, 16, 28, 40 and 52; the last ends at 62, where the
    // trough's border begins.
    for (int segment = 0; segment < 5; ++segment) {
        GifFrame block = Filled(static_cast<std::uint16_t>(4 + 12 * segment), 4, 10, 8, 3);
        if (segment % 2 == 1) {
            // A local table whose entry 1 is a lighter green than the global one.
            block.localColours = {{255, 0, 255}, {120, 230, 140}};
            // The local table has just two entries, so the index 3 set by Filled would point past
            // its end.
            std::fill(block.indices.begin(), block.indices.end(), std::uint8_t{1});
        }
        block.control = Control(15, 1, std::nullopt);
        gif.frames.push_back(std::move(block));
    }

    // No transparent index is given, so index 0 shows as magenta here; disposal 2 then clears the
    // area.
    GifFrame flash = Filled(4, 4, 56, 8, 0);
    flash.control = Control(30, 2, std::nullopt);
    gif.frames.push_back(std::move(flash));
    return EncodeGif(gif);
}

QImage LogoPicture() {
    // Transparent around the badge rather than the magenta key: the antialiased edge then blends into
    // whatever the dialog paints beneath, where against the key it would keep a magenta fringe.
    QImage logo(240, 64, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it must be filled before anything is blended
    // onto it.
    logo.fill(Qt::transparent);
    QPainter painter(&logo);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, 64);
    gradient.setColorAt(0, QColor(250, 200, 80));
    gradient.setColorAt(1, QColor(190, 120, 20));
    QPainterPath badge;
    badge.addRoundedRect(QRectF(2, 2, 236, 60), 14, 14);
    painter.fillPath(badge, gradient);
    // The brush is still unset here, so drawPath adds only the outline and keeps the gradient.
    // Half of the 2-pixel pen falls outside the path, which the 2-pixel margin leaves room for.
    painter.setPen(QPen(QColor(90, 50, 10), 2));
    painter.drawPath(badge);
    painter.setBrush(QColor(30, 40, 60));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(34, 32), 20, 20);
    painter.setBrush(QColor(250, 200, 80));
    painter.drawPolygon(QPolygonF({QPointF(24, 20), QPointF(34, 46), QPointF(44, 20)}));
    QFont font("DejaVu Sans", 22, QFont::Bold);
    painter.setFont(font);
    painter.setPen(QColor(30, 40, 60));
    painter.drawText(QRect(62, 0, 172, 64), Qt::AlignVCenter | Qt::AlignLeft, "VESTIBAR");
    return logo;
}

QImage LobbyBackground() {
    QImage background(796, 577, QImage::Format_RGB32);
    QPainter painter(&background);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, 577);
    gradient.setColorAt(0, QColor(16, 30, 58));
    gradient.setColorAt(1, QColor(6, 70, 72));
    // This covers every pixel of the uninitialised image, and must come first because the circles
    // are blended onto it.
    painter.fillRect(background.rect(), gradient);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 12; ++i) {
        // Alpha rises from 10 to 32 out of 255, so the circles stay faint and grow a little
        // stronger towards the right.
        painter.setBrush(QColor(255, 255, 255, 10 + 2 * i));
        painter.drawEllipse(QPointF(80 + 60 * i, 120 + 40 * std::sin(i)), 30 + 3 * i, 30 + 3 * i);
    }
    painter.fillRect(QRect(0, 300, 796, 4), QColor(250, 200, 80));
    painter.setPen(QColor(235, 235, 240));
    painter.setFont(QFont("DejaVu Sans", 26, QFont::Bold));
    painter.drawText(QRect(0, 200, 796, 80), Qt::AlignCenter, "Choose your lobby");
    return background;
}

// Returns four faces of one button stacked top to bottom, each 316 × 111: plain, lighter with a
// yellow outline, darker and shifted, and grey. Code that cuts out a strip depends on this order
// and height.
QImage LobbyButton(const QString& caption, QRgb face) {
    constexpr int kWidth = 316;
    constexpr int kStrip = 111;
    QImage strips(kWidth, 4 * kStrip, QImage::Format_ARGB32_Premultiplied);
    // Transparent around the rounded face, so that the lobby background shows there (a flat colour in the
    // corners would stand out as a box against its gradient).
    strips.fill(Qt::transparent);
    QPainter painter(&strips);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(QFont("DejaVu Sans", 20, QFont::Bold));
    // This constructor ignores the alpha in face, so the button is opaque whatever the caller
    // passes.
    const QColor base(face);
    const QColor faces[4] = {base, base.lighter(130), base.darker(140), QColor(120, 120, 120)};
    for (int strip = 0; strip < 4; ++strip) {
        const int shift = strip == 2 ? 2 : 0;
        // The margin of 4 holds both the shift of 2 and the 1.5 pixels of pen outside the path.
        // Strip 2 spans y = 228 to 331, its outline reaches 332.5, and strip 3 starts at 333, so
        // no strip paints into the next.
        const QRectF area(4 + shift, strip * kStrip + 4 + shift, kWidth - 8, kStrip - 8);
        QLinearGradient gradient(area.topLeft(), area.bottomLeft());
        gradient.setColorAt(0, faces[strip].lighter(120));
        gradient.setColorAt(1, faces[strip].darker(120));
        QPainterPath shape;
        shape.addRoundedRect(area, 18, 18);
        painter.fillPath(shape, gradient);
        painter.setPen(QPen(strip == 1 ? QColor(255, 230, 140) : QColor(20, 20, 30), 3));
        painter.drawPath(shape);
        // Text is drawn in the pen's colour, so the outline pen has to be replaced before the
        // caption.
        painter.setPen(strip == 3 ? QColor(190, 190, 190) : QColor(255, 255, 255));
        painter.drawText(area, Qt::AlignCenter, caption);
    }
    return strips;
}

// Replaces the contents of pictures. On failure, error names the first picture without bytes and
// the list stays filled, so the caller must check the result before using it; on success error is
// left untouched.
bool BuildDemoPictures(std::vector<DemoPicture>& pictures, std::string& error) {
    pictures.clear();
    pictures.push_back({"loading.gif", LoadingGif()});
    pictures.push_back({"download.gif", DownloadGif()});
    pictures.push_back({"logo.png", Encode(LogoPicture(), "PNG")});
    pictures.push_back({"lobby_bg.bmp", Encode(LobbyBackground(), "BMP")});
    pictures.push_back({"lobby_lc.png", Encode(LobbyButton("LC Lobby", qRgb(170, 40, 40)), "PNG")});
    pictures.push_back({"lobby_p2p.png", Encode(LobbyButton("P2P Lobby", qRgb(30, 90, 170)), "PNG")});
    for (const DemoPicture& picture : pictures) {
        if (picture.bytes.empty()) {
            error = "cannot encode " + picture.fileName;
            return false;
        }
    }
    return true;
}

} // namespace assets
