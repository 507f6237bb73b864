#pragma once
// An edit box that repaints itself completely while the player drags a selection in it, so that a skinned
// background never leaves traces of the caret or the selection behind. While it holds the focus it draws the
// focus mark along its edge.

#include <QColor>
#include <QLineEdit>

namespace ui {

class CRepaintEdit : public QLineEdit {
public:
    explicit CRepaintEdit(QWidget* parent = nullptr);

    bool Tracking() const { return tracking_; }
    void SetFocusColour(const QColor& colour);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool tracking_ = false;
    QColor focusColour_{Qt::black};
};

} // namespace ui
