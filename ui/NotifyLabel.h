#pragma once
// A self-drawn label that tells its owner when it is clicked (or Space or Enter is pressed on it, or a
// screen reader presses it), with the message number the owner chose: a link whose page the owner opens.

#include "ui/CaptionLabel.h"

#include <cstdint>
#include <functional>

namespace ui {

class CNotifyLabel : public CSkinLabel, public CActivatable {
public:
    explicit CNotifyLabel(QWidget* parent = nullptr);

    // Receives the message number (both message parameters are 0) on every left click.
    using Notify = std::function<void(std::uint32_t message)>;
    void SetReceiver(Notify receiver);
    void SetMessage(std::uint32_t message) { message_ = message; }
    std::uint32_t Message() const { return message_; }

    // CActivatable: tells the owner.
    bool CanActivate() const override { return receiver_ != nullptr; }
    void Activate() override;
    QAccessible::Role ActiveRole() const override { return QAccessible::Link; }
    QString SpokenText() const override { return Text(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::uint32_t message_ = 0;
    Notify receiver_;
};

} // namespace ui
