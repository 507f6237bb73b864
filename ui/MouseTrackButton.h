#pragma once
// A push button that knows whether the mouse is over it, for buttons that draw a face of their own per
// state.

#include <QPushButton>

namespace ui {

class CMouseTrackButton : public QPushButton {
public:
    explicit CMouseTrackButton(QWidget* parent = nullptr);

    bool Hovering() const { return hovering_; }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovering_ = false;
};

} // namespace ui
