/*
 * Decodes picture bytes into a still image or a list of clipped GIF frames and shows them through
 * an off-screen picture that painting copies to the widget. A load first unloads the old picture,
 * then decodes and prepares a blank off-screen picture; nothing of the new one appears until it is
 * started. Starting draws a still picture at once or launches a thread that composes frame after
 * frame. That thread and the interface thread share the off-screen picture under one lock, while
 * the frame list has no lock and may change only once the thread has been joined.
 */
#include "ui/AnimatedPicture.h"

#include "platform/QueuedCall.h"
#include "ui/FocusMark.h"
#include "ui/GifWalker.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <mutex>

namespace ui {

namespace {

// GIF disposal values that need work once a frame has been shown; with other values the frame
// stays and the next is drawn over it.
constexpr std::uint8_t kRestoreBackground = 2;
constexpr std::uint8_t kRestorePrevious = 3;
constexpr int kHimetricPerInch = 2540;
constexpr int kHimetricPerMeter = 100000;

// A Colour keeps red in its lowest byte and blue in its third, the reverse of QRgb: 0x0000FF is
// pure red here. The result is opaque.
QRgb ToRgb(Colour colour) {
    return qRgb(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

Colour FromQColor(const QColor& colour) {
    return static_cast<Colour>(colour.red()) | (static_cast<Colour>(colour.green()) << 8) |
           (static_cast<Colour>(colour.blue()) << 16);
}

// Negative sides count as 0, and the product is taken in 64 bits so that large sides cannot wrap
// around.
std::uint64_t DecodedBytes(QSize size) {
    return static_cast<std::uint64_t>(std::max(size.width(), 0)) *
           static_cast<std::uint64_t>(std::max(size.height(), 0)) * 4;
}

// Both tests matter: 16384 x 16384 passes the side limit but needs 1 GiB, while 8192 x 8192 needs
// exactly the 256 MiB allowed. An empty or invalid size passes, so callers check for a null
// picture separately.
bool WithinLimits(QSize size) {
    return size.width() <= kMaxPictureSide && size.height() <= kMaxPictureSide &&
           DecodedBytes(size) <= kMaxDecodedBytes;
}

// Null when the data does not decode, or when the picture it announces is beyond the limits; a reader
// that cannot tell the size beforehand is held to the same amount by its allocation limit.
QImage Decode(std::span<const std::uint8_t> bytes, const char* format) {
    static std::once_flag limitSet;
    // Qt's allocation limit holds for the whole process and is given in megabytes, hence the
    // shift: 256 MiB becomes 256.
    std::call_once(limitSet,
                   [] { QImageReader::setAllocationLimit(static_cast<int>(kMaxDecodedBytes >> 20)); });
    QBuffer buffer;
    buffer.setData(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    if (!buffer.open(QIODevice::ReadOnly)) {
        return {};
    }
    QImageReader reader(&buffer, format);
    if (const QSize announced = reader.size(); announced.isValid() && !WithinLimits(announced)) {
        return {};
    }
    QImage picture = reader.read();
    // A failed read gives a null picture of size 0 x 0, which passes this test and reaches the
    // caller as null.
    if (!WithinLimits(picture.size())) {
        return {};
    }
    return picture;
}

} // namespace

void CStopEvent::Set() {
    {
        // The flag changes under the mutex so that a waiter cannot miss the notification between
        // testing the flag and going to sleep.
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    m_changed.notify_all();
}

void CStopEvent::Reset() {
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool CStopEvent::IsSet() const {
    std::lock_guard lock(m_mutex);
    return m_set;
}

bool CStopEvent::WaitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // The predicate makes an event that is already set return at once and keeps a spurious wake-up
    // from ending the wait early.
    return m_changed.wait_for(lock, timeout, [this] { return m_set; });
}

void CStopEventWaiter::WaitFrame(const CStopEvent& stop, std::chrono::milliseconds delay) {
    stop.WaitFor(delay);
}

// A delay of 4 gives 100 ms, while 5 gives 50 ms. The product is taken in 64 bits.
std::chrono::milliseconds FrameDisplayTime(std::optional<std::uint16_t> delay) {
    if (!delay || *delay < 5) {
        return std::chrono::milliseconds{100};
    }
    return std::chrono::milliseconds{static_cast<std::int64_t>(*delay) * 10};
}

QSize StillPictureSize(QSize pixels, QPoint dotsPerMeter, QPoint dotsPerInch) {
    auto convert = [](int count, int perMeter, int perInch) {
        if (perMeter <= 0 || perInch <= 0) {
            return count;
        }
        // Worked example: 300 pixels at 11811 dots per metre are 2540 hundredths of a millimetre,
        // one inch, which at 96 dots per inch becomes 96 pixels.
        const int himetric = MulDiv(count, kHimetricPerMeter, perMeter);
        return MulDiv(himetric, perInch, kHimetricPerInch);
    };
    return {convert(pixels.width(), dotsPerMeter.x(), dotsPerInch.x()),
            convert(pixels.height(), dotsPerMeter.y(), dotsPerInch.y())};
}

// Without a waiter of the caller's, frames are timed by waiting on the stop event, so a stop cuts
// the wait short.
CAnimatedPicture::CAnimatedPicture(QWidget* parent, std::shared_ptr<CFrameWaiter> waiter)
    : QWidget(parent), m_waiter(waiter ? std::move(waiter) : std::make_shared<CStopEventWaiter>()) {
    setFocusPolicy(Qt::NoFocus);
    RegisterAccessibleControls();
}

// The thread runs on this object's members, and destroying a std::thread that is still joinable
// ends the program, so it must be joined first, however long that takes.
CAnimatedPicture::~CAnimatedPicture() {
    Unload();
}

// A file that cannot be read returns before LoadFromMemory is reached, so the picture held until
// then stays.
bool CAnimatedPicture::LoadFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return false;
    }
    return LoadFromMemory(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                    static_cast<std::size_t>(bytes.size())));
}

bool CAnimatedPicture::LoadFromMemory(std::span<const std::uint8_t> bytes) {
    Unload();
    // The bytes decide the kind, not a file name. The old picture is already gone, so a failure
    // below leaves the control empty.
    return IsGif(bytes) ? LoadGif(bytes) : LoadStill(bytes);
}

bool CAnimatedPicture::LoadStill(std::span<const std::uint8_t> bytes) {
    QImage picture = Decode(bytes, nullptr);
    if (picture.isNull()) {
        return false;
    }
    const QSize size = StillPictureSize(picture.size(), {picture.dotsPerMeterX(), picture.dotsPerMeterY()},
                                        {logicalDpiX(), logicalDpiY()});
    // A file that claims a tiny resolution would be shown, and drawn off-screen, at a giant size.
    if (!WithinLimits(size)) {
        return false;
    }
    // Kept at its own pixel size; Start scales it to the logical size computed above.
    m_still = std::move(picture);
    Prepare(size);
    return true;
}

bool CAnimatedPicture::LoadGif(std::span<const std::uint8_t> bytes) {
    const std::optional<GifLayout> layout = WalkGif(bytes);
    if (!layout || layout->frames.empty()) {
        return false;
    }
    const QSize logical(layout->width, layout->height);
    const QRect screen(QPoint(), logical);
    // Every frame is decoded whole before it is clipped, so each must be within the limits itself.
    if (!WithinLimits(logical) ||
        std::any_of(layout->frames.begin(), layout->frames.end(),
                    [](const auto& f) { return !WithinLimits(QSize(f.width, f.height)); })) {
        return false;
    }
    // A single frame needs no thread, so it takes the path of a still picture, but at the logical
    // screen's size and without regard to resolution.
    if (layout->frames.size() == 1) {
        // The reader lays the frame out on the screen, grown to take in the whole frame.
        const GifFrameBlocks& only = layout->frames.front();
        if (!WithinLimits(screen.united(QRect(only.left, only.top, only.width, only.height)).size())) {
            return false;
        }
        QImage picture = Decode(bytes, "gif");
        if (picture.isNull()) {
            return false;
        }
        m_still = std::move(picture);
        Prepare(logical);
        return true;
    }
    // Only the part of a frame on the logical screen is ever shown; a frame wholly outside it is left
    // out. What is kept must fit the limit together, which is known before anything is decoded.
    std::uint64_t decoded = DecodedBytes(logical);
    // The screen counts once and each frame by its visible part. On a 1000 x 1000 screen of
    // 4,000,000 bytes, 66 full frames fit (268,000,000 of 268,435,456 bytes) and 67 do not.
    for (const GifFrameBlocks& blocks : layout->frames) {
        decoded += DecodedBytes(
            QRect(blocks.left, blocks.top, blocks.width, blocks.height).intersected(screen).size());
    }
    if (decoded > kMaxDecodedBytes) {
        return false;
    }
    for (const GifFrameBlocks& blocks : layout->frames) {
        const QRect rect(blocks.left, blocks.top, blocks.width, blocks.height);
        const QRect shown = rect.intersected(screen);
        if (shown.isEmpty()) {
            continue;
        }
        QImage picture = Decode(BuildFrameGif(bytes, *layout, blocks), "gif");
        // One broken frame does not fail the load. It is left out, so frame numbers count the
        // frames kept, not those in the file.
        if (picture.isNull()) {
            continue;
        }
        // The frame is decoded on a screen of its own size, or else laid out on the file's screen.
        const QRect part = picture.size() == rect.size() ? shown.translated(-rect.topLeft()) : shown;
        // Example: a 20 x 10 frame at x = -5 shows 15 x 10 pixels at x = 0. In a picture of the
        // frame's own size that part begins at x = 5.
        picture = picture.copy(part);
        m_frames.push_back(Frame{picture.convertToFormat(QImage::Format_ARGB32_Premultiplied), shown,
                                 blocks.delay, blocks.disposal});
    }
    if (m_frames.empty()) {
        return false;
    }
    Prepare(logical);
    return true;
}

// Sets up the state both load paths share, once the picture data is in place. The off-screen
// picture starts as plain background in the palette's button colour.
void CAnimatedPicture::Prepare(QSize size) {
    resize(size);
    m_logicalSize = size;
    std::lock_guard lock(m_pictureLock);
    m_offscreen = QImage(size, QImage::Format_RGB32);
    m_background = FromQColor(palette().color(QPalette::Button));
    m_offscreen.fill(ToRgb(m_background));
    m_loaded = true;
}

void CAnimatedPicture::Unload() {
    if (!Stop()) {
        // The thread reads the frames and draws into the off-screen picture: it has been asked to end
        // and must have ended before they go.
        JoinAnimation(std::nullopt);
        // The failed stop left the event and the exit flag set; left so, they would end the next
        // animation after its first frame.
        m_stopEvent.Reset();
        m_exit = false;
    }
    // No animation thread exists from here on, so the fields without a lock may be changed.
    m_loaded = false;
    m_still.reset();
    m_frames.clear();
    m_logicalSize = QSize();
    // A stop keeps the position so that Start can resume; only unloading sends it back to the
    // first frame.
    m_currentFrame = 0;
    std::lock_guard lock(m_pictureLock);
    m_offscreen = QImage();
    m_savedArea.reset();
    m_background = 0;
}

void CAnimatedPicture::Start() {
    // A picture of no size has nothing to draw into.
    if (!m_loaded || m_logicalSize.isEmpty()) {
        return;
    }
    if (IsAnimation()) {
        if (m_thread.joinable()) {
            if (IsRunning()) {
                return;
            }
            // A thread that outlived a stop's time-out has ended since; collect it.
            JoinAnimation(std::nullopt);
            m_stopEvent.Reset();
            m_exit = false;
        }
        {
            // Lowered before the thread exists: if the thread did this itself, a stop right after
            // Start could still see the old value and go into a join without a time limit.
            std::lock_guard lock(m_threadLock);
            m_threadDone = false;
        }
        m_thread = std::thread(&CAnimatedPicture::RunAnimation, this);
        return;
    }
    {
        std::lock_guard lock(m_pictureLock);
        QPainter painter(&m_offscreen);
        if (m_still) {
            // Scales the picture to the logical size, which for a still picture can differ from
            // its pixel size.
            painter.drawImage(QRect(QPoint(), m_logicalSize), *m_still);
        } else if (!m_frames.empty()) {
            // Of several frames only one decoded: it is shown still, where the file places it.
            painter.drawImage(m_frames.front().rect, m_frames.front().picture);
        }
    }
    update();
}

bool CAnimatedPicture::Stop() {
    if (!m_thread.joinable()) {
        return true;
    }
    // The flag goes up before the event, so a thread woken by the event finds it set and leaves
    // instead of drawing another frame.
    m_exit = true;
    m_stopEvent.Set();
    if (!JoinAnimation(m_stopTimeout)) {
        return false;
    }
    // Cleared only after the join; clearing earlier could let the thread miss the request and run
    // on.
    m_stopEvent.Reset();
    m_exit = false;
    return true;
}

bool CAnimatedPicture::JoinAnimation(std::optional<std::chrono::milliseconds> timeout) {
    if (!m_thread.joinable()) {
        return true;
    }
    {
        std::unique_lock lock(m_threadLock);
        auto ended = [this] { return m_threadDone; };
        if (!timeout) {
            // std::thread::join knows no time-out, so the wait is for the flag the thread raises
            // as its last step but one; the join after it is then short.
            m_threadEnded.wait(lock, ended);
        } else if (!m_threadEnded.wait_for(lock, *timeout, ended)) {
            return false;
        }
    }
    m_thread.join();
    return true;
}

bool CAnimatedPicture::IsRunning() const {
    std::lock_guard lock(m_threadLock);
    return !m_threadDone;
}

Colour CAnimatedPicture::BackgroundColor() const {
    std::lock_guard lock(m_pictureLock);
    return m_background;
}

void CAnimatedPicture::SetBackgroundColor(Colour colour) {
    if (!m_loaded) {
        return;
    }
    {
        std::lock_guard lock(m_pictureLock);
        m_background = colour;
        // This wipes what was drawn as well: a still picture is gone until Start draws it again,
        // while an animation goes on drawing its frames over the new colour.
        m_offscreen.fill(ToRgb(colour));
    }
    update();
}

void CAnimatedPicture::SetFocusColour(const QColor& colour) {
    m_focusColour = colour;
    update();
}

void CAnimatedPicture::SetClickForwarding(bool on) {
    m_clickForwarding = on;
    setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
    if (on) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

QImage CAnimatedPicture::Snapshot() const {
    std::lock_guard lock(m_pictureLock);
    return m_offscreen.copy();
}

void CAnimatedPicture::RunAnimation() {
    // The frames are read without a lock, which holds because Unload joins this thread before it
    // clears them.
    const std::size_t count = m_frames.size();
    std::size_t current = m_currentFrame.load();
    {
        std::lock_guard lock(m_pictureLock);
        // A stop during the wait leaves the frame on the screen without its disposal. That is made
        // up for here before the same frame is drawn again.
        UndoFrameLocked(m_frames[current]);
    }
    while (!m_exit) {
        const Frame& frame = m_frames[current];
        {
            std::lock_guard lock(m_pictureLock);
            // The area must be saved before the frame is drawn over it; UndoFrameLocked puts it
            // back after the wait.
            if (frame.disposal == kRestorePrevious) {
                m_savedArea = m_offscreen.copy(frame.rect);
            }
            QPainter painter(&m_offscreen);
            painter.drawImage(frame.rect, frame.picture);
        }
        RequestRepaint();
        if (m_exit) {
            break;
        }
        // Waits without the picture lock, so painting and snapshots are not held up for the length
        // of a frame.
        m_waiter->WaitFrame(m_stopEvent, FrameDisplayTime(frame.delay));
        if (m_exit) {
            break;
        }
        {
            std::lock_guard lock(m_pictureLock);
            UndoFrameLocked(frame);
            // After the last frame the whole screen is cleared, whatever its disposal, so each
            // round starts from plain background.
            if (current + 1 == count) {
                m_offscreen.fill(ToRgb(m_background));
            }
        }
        current = (current + 1) % count;
        m_currentFrame = current;
    }
    {
        std::lock_guard lock(m_threadLock);
        m_threadDone = true;
    }
    // The notification still uses a member after the flag is up; JoinAnimation's join keeps the
    // object alive until this has returned.
    m_threadEnded.notify_all();
}

void CAnimatedPicture::UndoFrameLocked(const Frame& frame) {
    if (frame.disposal == kRestoreBackground) {
        FillLocked(frame.rect);
    } else if (frame.disposal == kRestorePrevious && m_savedArea) {
        QPainter painter(&m_offscreen);
        // Source mode writes the saved pixels over the frame as they are instead of blending them
        // with it.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(frame.rect.topLeft(), *m_savedArea);
        // Dropped once used, so that a second undo cannot put back an outdated area.
        m_savedArea.reset();
    }
}

void CAnimatedPicture::FillLocked(const QRect& rect) {
    QPainter painter(&m_offscreen);
    painter.fillRect(rect, QColor(ToRgb(m_background)));
}

// Called on the animation thread, where a widget must not be touched, so the update is queued and
// not made here.
void CAnimatedPicture::RequestRepaint() {
    platform::PostQueued(this, [this] { update(); });
}

void CAnimatedPicture::paintEvent(QPaintEvent* /*event*/) {
    QImage picture;
    {
        std::lock_guard lock(m_pictureLock);
        if (m_offscreen.isNull()) {
            return;
        }
        // The conversion makes a copy with an alpha channel. The lock is needed only for this, and
        // the key colour stays in the off-screen picture.
        picture = m_offscreen.convertToFormat(QImage::Format_ARGB32);
    }
    const QRgb key = ToRgb(kTransparentKey) & RGB_MASK;
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            // Only exact magenta is left out, compared without alpha; a shade next to it, as
            // scaling or blending can produce, is painted.
            if ((line[x] & RGB_MASK) == key) {
                line[x] = 0;
            }
        }
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), picture);
    if (hasFocus()) {
        DrawFocusMark(painter, rect(), m_focusColour);
    }
}

// The parent has handled the click event by the time sendEvent returns; the press then still goes
// through QWidget's normal handling.
void CAnimatedPicture::mousePressEvent(QMouseEvent* event) {
    if (m_clickForwarding && event->button() == Qt::LeftButton && parentWidget() != nullptr) {
        CPictureClickEvent click(event->buttons(), event->modifiers(), event->position().toPoint());
        QCoreApplication::sendEvent(parentWidget(), &click);
    }
    QWidget::mousePressEvent(event);
}

void CAnimatedPicture::Activate() {
    if (m_clickForwarding && parentWidget() != nullptr) {
        // There is no mouse position here, so the parent gets a plain left click at the control's
        // centre.
        CPictureClickEvent click(Qt::LeftButton, Qt::NoModifier, rect().center());
        QCoreApplication::sendEvent(parentWidget(), &click);
    }
}

void CAnimatedPicture::keyPressEvent(QKeyEvent* event) {
    // Keys that were not taken, such as Space with Ctrl held or any key while forwarding is off,
    // go on to QWidget's handling.
    if (!ActivateOnKey(*this, *event)) {
        QWidget::keyPressEvent(event);
    }
}

} // namespace ui
