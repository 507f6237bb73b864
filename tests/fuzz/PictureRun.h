#pragma once
// Drives the picture control through what the dialogs do with a picture: load it, show it, and for an
// animation let the animation thread draw a few frames (without waiting out their delays) before it is
// stopped; then paint the control once.

#include "tests/fuzz/FuzzApplication.h"
#include "ui/AnimatedPicture.h"

#include <QCoreApplication>
#include <QPixmap>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace fuzzing {

// Lets the first frames through at once, then holds the thread until the stop.
class CountingWaiter final : public ui::CFrameWaiter {
public:
    explicit CountingWaiter(int frames) : left_(frames) {}
    void WaitFrame(const ui::CStopEvent& stop, std::chrono::milliseconds /*delay*/) override {
        {
            std::lock_guard lock(mutex_);
            if (left_ > 0) {
                --left_;
                return;
            }
            done_ = true;
        }
        changed_.notify_all();
        stop.WaitFor(std::chrono::seconds(10));
    }
    void WaitUntilDone() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int left_;
    bool done_ = false;
};

inline bool ShowPicture(std::span<const std::uint8_t> bytes, int frames) {
    EnsureApplication();
    auto waiter = std::make_shared<CountingWaiter>(frames);
    ui::CAnimatedPicture picture(nullptr, waiter);
    if (!picture.LoadFromMemory(bytes)) {
        return false;
    }
    picture.Start();
    if (picture.IsAnimation() && picture.IsRunning()) {
        waiter->WaitUntilDone();
    }
    picture.Stop();
    QCoreApplication::sendPostedEvents();
    if (!picture.LogicalSize().isEmpty()) {
        (void)picture.grab();
    }
    return true;
}

} // namespace fuzzing
