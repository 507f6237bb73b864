#pragma once
// A push button with a generated, shaded face: four palettised pictures (normal, hover, pressed, disabled)
// and the dotted focus mark are built once per shading, so that recolouring blends 256 palette entries and
// painting only copies a picture.

#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace ui {

// The runtime's rand(): 0 … 32767 from the classic linear congruential generator, seeded with 1 per thread.
int CrtRand();

class CGradientButton : public QPushButton {
public:
    explicit CGradientButton(QWidget* parent = nullptr);

    // The draws that make the face's noise; CrtRand unless a test wants a fixed sequence.
    using RandomSource = std::function<int()>;
    void SetRandomSource(RandomSource source);

    // Builds every picture at the button's current size. `kind` 2 shades top to bottom, 5 left to right; any
    // other kind keeps the plain palette ramp. Percentages above 100 count as 100.
    void ApplyShading(int kind, int granularity, int highlight, int coloring, const QColor& colour);

    QColor SetTextColour(const QColor& colour); // returns the previous colour
    // The face is cut to 31 characters; size in points at the screen's resolution.
    void SetCaptionFont(std::u16string_view face, int points, int weight, bool italic, bool underline);
    void SetFocusMargin(int margin) { focusMargin_ = margin; }
    void SetBorder(bool border) { border_ = border; }
    void SetTextAlignment(Qt::Alignment horizontal);
    // The font and the width the caption is drawn in.
    QFont CaptionFont() const;
    int CaptionRoom() const { return width() - 2 * (focusMargin_ + 2); }

    bool HasPictures() const { return !normal_.isNull(); }
    const QImage& NormalPicture() const { return normal_; }
    const QImage& HoverPicture() const { return hover_; }
    const QImage& PressedPicture() const { return pressed_; }
    const QImage& DisabledPicture() const { return disabled_; }
    const QImage& HorizontalDots() const { return dotsH_; }
    const QImage& VerticalDots() const { return dotsV_; }
    bool Hovering() const { return hovering_; }
    bool Pressing() const { return pressing_; }
    QColor TextColour() const { return textColour_; }

    // The 256-entry ramp from shadow through face to highlight.
    static QList<QRgb> BasePalette(const QColor& shadow, const QColor& face, const QColor& highlight);
    // Each channel moved toward `colour` by `percent` (clipped to 100).
    static QList<QRgb> BlendPalette(const QList<QRgb>& palette, const QColor& colour, int percent);
    // The palette index of every pixel of a face W × H, the noise drawn from `random`.
    static QImage ShadeIndices(int kind, int width, int height, int granularity, const RandomSource& random);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QImage normal_, hover_, pressed_, disabled_, dotsH_, dotsV_;
    RandomSource random_;
    int focusMargin_ = 4;
    bool border_ = true;
    QColor textColour_;
    std::optional<QFont> captionFont_;
    Qt::Alignment horizontal_ = Qt::AlignHCenter;
    bool hovering_ = false;
    bool pressing_ = false;
};

// The 3-D edges of the classic look, drawn around `rect`.
void DrawRaisedEdge(QPainter& painter, const QRect& rect);
void DrawSunkenEdge(QPainter& painter, const QRect& rect);

} // namespace ui
