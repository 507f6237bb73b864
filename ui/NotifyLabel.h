#pragma once
// A self-drawn label that tells its owner when it is clicked, with the message number the owner chose.

#include "ui/CaptionLabel.h"

#include <cstdint>
#include <functional>

namespace ui {

class CNotifyLabel : public CSkinLabel {
public:
    explicit CNotifyLabel(QWidget* parent = nullptr);

    // Receives the message number (both message parameters are 0) on every left click.
    using Notify = std::function<void(std::uint32_t message)>;
    void SetReceiver(Notify receiver) { receiver_ = std::move(receiver); }
    void SetMessage(std::uint32_t message) { message_ = message; }
    std::uint32_t Message() const { return message_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::uint32_t message_ = 0;
    Notify receiver_;
};

} // namespace ui
