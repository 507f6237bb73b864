#pragma once
// An edit box that repaints itself completely while the player drags a selection in it, so that a skinned
// background never leaves traces of the caret or the selection behind.

#include <QLineEdit>

namespace ui {

class CRepaintEdit : public QLineEdit {
public:
    explicit CRepaintEdit(QWidget* parent = nullptr);

    bool Tracking() const { return tracking_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    bool tracking_ = false;
};

} // namespace ui
