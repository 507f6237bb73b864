#pragma once
// The client's picture control: plays animated GIFs on an animation thread of its own into an off-screen
// picture and shows still pictures of any format the image reader knows; magenta pixels are left out when
// it paints, so the dialog shows through. Optionally it reports left clicks to its parent.

#include "ui/Accessible.h"
#include "ui/Language.h"

#include <QEvent>
#include <QImage>
#include <QPoint>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace ui {

// Magenta: the key colour that painting leaves out.
inline constexpr Colour kTransparentKey = 0xFF00FF;

// The message number a click reaches the parent with.
inline constexpr int kPictureClickMessage = 0x1401;

// Sent (synchronously) to the parent widget on a left button press while click forwarding is on.
class CPictureClickEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + kPictureClickMessage);

    CPictureClickEvent(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, QPoint position)
        : QEvent(kType), m_buttons(buttons), m_modifiers(modifiers), m_position(position) {}

    Qt::MouseButtons buttons() const { return m_buttons; }
    Qt::KeyboardModifiers modifiers() const { return m_modifiers; }
    // In the picture control's own coordinates.
    QPoint position() const { return m_position; }

private:
    Qt::MouseButtons m_buttons;
    Qt::KeyboardModifiers m_modifiers;
    QPoint m_position;
};

// A manual-reset event: once set it stays set until reset, and wakes every waiter.
class CStopEvent {
public:
    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event is set before `timeout` has passed.
    bool WaitFor(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_set = false;
};

// How the animation thread waits between frames. The production waiter waits on the stop event; tests
// put in a clock of their own so that frame timing is observed without real time passing.
class CFrameWaiter {
public:
    virtual ~CFrameWaiter() = default;
    // Returns after `delay` or as soon as `stop` is set, whichever comes first.
    virtual void WaitFrame(const CStopEvent& stop, std::chrono::milliseconds delay) = 0;
};

class CStopEventWaiter final : public CFrameWaiter {
public:
    void WaitFrame(const CStopEvent& stop, std::chrono::milliseconds delay) override;
};

// The largest picture the control takes: at most this many pixels a side, and at most this many bytes
// for everything it decodes (the screen and every frame at four bytes a pixel). A file that asks for
// more fails to load instead of asking for gigabytes.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{256} << 20;

// How long a frame is shown: its delay in hundredths of a second, but 100 ms for delays below 5 and for
// frames that carry no delay at all.
std::chrono::milliseconds FrameDisplayTime(std::optional<std::uint16_t> delay);

// Size in screen pixels of a still picture of `pixels` at `dotsPerMeter` (0 = unknown, taken as the
// screen's own resolution) shown at `dotsPerInch`: the physical extent in hundredths of a millimetre
// turned back into pixels, rounded as the screen conversions round.
QSize StillPictureSize(QSize pixels, QPoint dotsPerMeter, QPoint dotsPerInch);

class CAnimatedPicture : public QWidget, public CActivatable {
public:
    // The stop of a running animation waits this long for the animation thread to end.
    static constexpr std::chrono::milliseconds kStopTimeout{5000};

    explicit CAnimatedPicture(QWidget* parent = nullptr, std::shared_ptr<CFrameWaiter> waiter = nullptr);
    ~CAnimatedPicture() override;
    CAnimatedPicture(const CAnimatedPicture&) = delete;
    CAnimatedPicture& operator=(const CAnimatedPicture&) = delete;

    // Reads the whole file and loads it from memory; false when it cannot be read or decoded.
    bool LoadFromFile(const QString& path);
    // Replaces what the control holds. A GIF of several frames becomes an animation, anything else a
    // still picture; the control takes the picture's size. False leaves the control empty.
    bool LoadFromMemory(std::span<const std::uint8_t> bytes);
    // An animation starts its thread (unless it runs already); a still picture is drawn at once.
    void Start();
    // Ends the animation thread, waiting at most the stop time-out. False when the thread did not end in
    // time: it stays asked to end, and the next stop, load or the control's destruction waits for it.
    bool Stop();
    // Only while a picture is loaded: clears the whole off-screen picture to the colour.
    void SetBackgroundColor(Colour colour);
    // A forwarding picture takes the focus too: Space or Enter on it stands for a click.
    void SetClickForwarding(bool on);
    // The colour of the focus mark.
    void SetFocusColour(const QColor& colour);

    // CActivatable: a click, as the parent receives it.
    bool CanActivate() const override { return m_clickForwarding; }
    void Activate() override;
    QAccessible::Role ActiveRole() const override { return QAccessible::Graphic; }
    // The busy and download animations, which do nothing when clicked.
    QAccessible::Role RestingRole() const override { return QAccessible::Animation; }
    QString SpokenText() const override { return accessibleName(); }

    bool IsLoaded() const { return m_loaded; }
    bool IsAnimation() const { return m_frames.size() >= 2; }
    bool IsRunning() const;
    std::size_t FrameCount() const { return m_frames.size(); }
    QSize LogicalSize() const { return m_logicalSize; }
    Colour BackgroundColor() const;
    // A copy of the off-screen picture as it is now (taken under the picture lock).
    QImage Snapshot() const;
    // Frame the animation shows next or shows now; survives a stop.
    std::size_t CurrentFrame() const { return m_currentFrame.load(); }
    // Stop time-out other than the default, for tests of an animation thread that does not end.
    void SetStopTimeout(std::chrono::milliseconds timeout) { m_stopTimeout = timeout; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Frame {
        QImage picture;
        QRect rect; // offset and size within the logical screen
        std::optional<std::uint16_t> delay;
        std::uint8_t disposal = 0;
    };

    void Unload();
    bool LoadGif(std::span<const std::uint8_t> bytes);
    bool LoadStill(std::span<const std::uint8_t> bytes);
    void Prepare(QSize size);
    // Waits for the animation thread to end, at most `timeout` (none: without bound), and collects it.
    bool JoinAnimation(std::optional<std::chrono::milliseconds> timeout);
    void RunAnimation();
    void RequestRepaint();
    // The following run with m_pictureLock held.
    void UndoFrameLocked(const Frame& frame);
    void FillLocked(const QRect& rect);

    std::shared_ptr<CFrameWaiter> m_waiter;
    std::chrono::milliseconds m_stopTimeout = kStopTimeout;

    // Written only on the interface thread while no animation thread runs.
    bool m_loaded = false;
    std::optional<QImage> m_still;
    std::vector<Frame> m_frames;
    QSize m_logicalSize;
    bool m_clickForwarding = false;
    QColor m_focusColour{Qt::black};

    // Shared with the animation thread under m_pictureLock.
    mutable std::mutex m_pictureLock;
    QImage m_offscreen;
    std::optional<QImage> m_savedArea;
    Colour m_background = 0;

    std::atomic<std::size_t> m_currentFrame{0};
    std::atomic<bool> m_exit{false};
    CStopEvent m_stopEvent;

    // The animation thread and the flag it raises when it has ended, for the bounded wait.
    std::thread m_thread;
    mutable std::mutex m_threadLock;
    std::condition_variable m_threadEnded;
    bool m_threadDone = true;
};

} // namespace ui
