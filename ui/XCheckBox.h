#pragma once
// A check box whose box is drawn by the style and whose caption is drawn in the skin's face, size and
// colour, transparent over the dialog; the caption is its accessible name, and a focus mark in the caption's
// colour frames the caption while it holds the focus.

#include <QCheckBox>
#include <string_view>

namespace ui {

class CXCheckBox : public QCheckBox {
public:
    explicit CXCheckBox(QWidget* parent = nullptr);

    void SetCaption(std::u16string_view text);
    void SetTextColour(const QColor& colour);
    void SetPointSize(int points);
    void SetFaceName(std::u16string_view face);

    const QString& Caption() const { return caption_; }
    QColor TextColour() const { return textColour_; }
    int PointSize() const { return points_; }
    const QString& FaceName() const { return face_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The whole control answers a click, not only the box.
    bool hitButton(const QPoint& pos) const override;

private:
    QString caption_;
    QColor textColour_;
    int points_ = 0;
    QString face_ = QStringLiteral("Null");
};

} // namespace ui
