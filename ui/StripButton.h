#pragma once
// A picture button whose picture holds four strips of equal height stacked vertically: the top one shows
// normally, the second while the mouse is over the button, the third while it is held down. It is never a
// default button (Enter does not press it), and while it holds the focus it draws the focus mark.

#include "ui/MouseTrackButton.h"

#include <QImage>
#include <string_view>

namespace ui {

class CStripButton : public CMouseTrackButton {
public:
    explicit CStripButton(QWidget* parent = nullptr);

    // Decodes the picture file; false (and nothing drawn) when it cannot be read.
    bool SetPicture(std::u16string_view path);
    bool SetPicture(const QImage& picture);

    QSize PictureSize() const { return picture_.size(); }
    static int StripHeight(int pictureHeight) { return pictureHeight / 4; }
    // 0 normal, 1 hovering, 2 held down.
    int CurrentStrip() const;
    // The focus mark: two pixels of `colour` along the edge and one of `inner` inside them.
    void SetFocusColours(const QColor& colour, const QColor& inner);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
    QColor focusColour_{Qt::white};
    QColor focusInner_{Qt::black};
};

} // namespace ui
