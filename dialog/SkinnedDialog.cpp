#include "dialog/SkinnedDialog.h"

#include "app/Settings.h"
#include "platform/Paths.h"
#include "platform/QueuedCall.h"
#include "platform/Text.h"
#include "ui/WindowPlacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>

namespace dialog {

// --- calls onto the window's thread
// ---------------------------------------------------------------------------

namespace {

// Shared by the sender and the queued lambda. Under `lock`, the stage goes from Waiting to Running
// to Done, or from Waiting to Cancelled, and never back.
struct PendingCall {
    enum class Stage { Waiting, Running, Done, Cancelled };
    std::mutex lock;
    std::condition_variable changed;
    Stage stage = Stage::Waiting;
    std::function<void()> call;
};

} // namespace

struct CWindowLink::State {
    std::mutex lock;
    bool open = false;
    std::vector<std::shared_ptr<PendingCall>> pending;
};

CWindowLink::CWindowLink(QObject& window) : window_(window), state_(std::make_shared<State>()) {}

CWindowLink::~CWindowLink() {
    Close();
}

void CWindowLink::Open() {
    const std::lock_guard guard(state_->lock);
    state_->open = true;
}

void CWindowLink::Close() {
    const std::lock_guard guard(state_->lock);
    state_->open = false;
    for (const std::shared_ptr<PendingCall>& pending : state_->pending) {
        const std::lock_guard callGuard(pending->lock);
        // Only a waiting call is cancelled. One already running finishes, and its sender still
        // gets true through its own reference.
        if (pending->stage == PendingCall::Stage::Waiting) {
            pending->stage = PendingCall::Stage::Cancelled;
            pending->changed.notify_all();
        }
    }
    state_->pending.clear();
}

std::size_t CWindowLink::WaitingSenders() const {
    const std::lock_guard guard(state_->lock);
    return state_->pending.size();
}

bool CWindowLink::IsOpen() const {
    const std::lock_guard guard(state_->lock);
    return state_->open;
}

bool CWindowLink::Send(std::function<void()> call) {
    // Waiting here would block the very thread that has to run the queue, so the call runs
    // directly.
    if (QThread::currentThread() == window_.thread()) {
        if (!IsOpen()) {
            return false;
        }
        call();
        return true;
    }
    // The link may be destroyed while this thread waits: only locals are touched after the wait.
    const std::shared_ptr<State> state = state_;
    auto pending = std::make_shared<PendingCall>();
    pending->call = std::move(call);
    {
        // Checking `open` and registering under one lock means Close either makes this call
        // refused or finds it in the list. Otherwise a sender could wait with nobody to release
        // it.
        const std::lock_guard guard(state->lock);
        if (!state->open) {
            return false;
        }
        state->pending.push_back(pending);
    }
    platform::PostQueued(&window_, [pending] {
        {
            const std::lock_guard guard(pending->lock);
            if (pending->stage != PendingCall::Stage::Waiting) {
                return;
            }
            pending->stage = PendingCall::Stage::Running;
        }
        // Runs without the lock, so the call itself may close the link, for example by ending the
        // dialog.
        pending->call();
        const std::lock_guard guard(pending->lock);
        pending->stage = PendingCall::Stage::Done;
        pending->changed.notify_all();
    });

    std::unique_lock wait(pending->lock);
    // The predicate also covers a call that finished or was cancelled before this wait began, and
    // spurious wake-ups.
    pending->changed.wait(wait, [&] {
        return pending->stage == PendingCall::Stage::Done || pending->stage == PendingCall::Stage::Cancelled;
    });
    const bool ran = pending->stage == PendingCall::Stage::Done;
    // Close takes the state's lock before a call's lock. Holding this one while taking the state's
    // would reverse that order and could deadlock.
    wait.unlock();
    const std::lock_guard guard(state->lock);
    std::erase(state->pending, pending);
    return ran;
}

bool CWindowLink::Post(std::function<void()> call) {
    if (!IsOpen()) {
        return false;
    }
    // A weak reference, so that a call still queued when the link is destroyed finds no state and
    // is skipped.
    std::weak_ptr<State> state = state_;
    platform::PostQueued(&window_, [state, run = std::move(call)] {
        const std::shared_ptr<State> alive = state.lock();
        if (alive == nullptr) {
            return;
        }
        {
            const std::lock_guard guard(alive->lock);
            if (!alive->open) {
                return;
            }
        }
        run();
    });
    return true;
}

// --- the dialog base
// ------------------------------------------------------------------------------------------

namespace {

void ReadAnimation(ui::CAnimatedPicture& picture, const char16_t* file) {
    const std::string path = platform::NativePath(platform::WideToUtf8(app::ModulePath(file)));
    if (picture.LoadFromFile(QString::fromStdString(path))) {
        picture.SetBackgroundColor(ui::kTransparentKey);
    }
}

ui::CAnimatedPicture* MakeAnimation(QWidget& parent) {
    auto* picture = new ui::CAnimatedPicture(&parent); // owned by the dialog
    picture->setGeometry(0, 0, 10, 10);
    picture->hide();
    return picture;
}

} // namespace

CSkinnedDialog::CSkinnedDialog(QWidget* parent) : QDialog(parent), link_(*this) {
    setProperty(kWindowProperty, 1);
    // Children are painted over the dialog's own drawing, as clip-children does.
    loading_ = MakeAnimation(*this);
    download_ = MakeAnimation(*this);
}

CSkinnedDialog::~CSkinnedDialog() {
    link_.Close();
}

void CSkinnedDialog::ShowLoading(const QRect& rect) {
    if (download_->isVisible()) {
        return;
    }
    LoadingAnimation();
    QRect place(QPoint(0, 0), loading_->size());
    place.moveCenter(rect.center());
    loading_->move(place.topLeft());
    loading_->show();
    loading_->raise();
    loading_->Start();
}

void CSkinnedDialog::HideLoading() {
    loading_->hide();
    loading_->Stop();
}

void CSkinnedDialog::ShowDownload(const QRect& rect) {
    if (!rect.isEmpty()) {
        download_->move(rect.topLeft());
        return;
    }
    if (!download_->isVisible()) {
        DownloadAnimation();
        download_->show();
        download_->raise();
        download_->Start();
    }
}

ui::CAnimatedPicture& CSkinnedDialog::LoadingAnimation() {
    if (!loadingRead_) {
        loadingRead_ = true;
        ReadAnimation(*loading_, kLoadingAnimation);
    }
    return *loading_;
}

ui::CAnimatedPicture& CSkinnedDialog::DownloadAnimation() {
    if (!downloadRead_) {
        downloadRead_ = true;
        ReadAnimation(*download_, kDownloadAnimation);
    }
    return *download_;
}

void CSkinnedDialog::HideDownload() {
    download_->Stop();
    download_->hide();
}

void CSkinnedDialog::End(int result) {
    loading_->Stop();
    done(result);
}

void CSkinnedDialog::done(int result) {
    // The window of a modal dialog goes away when its loop ends: nothing reaches it afterwards.
    link_.Close();
    QDialog::done(result);
}

std::optional<LParam> CSkinnedDialog::Dispatch(std::uint32_t message, WParam w, LParam l) {
    // The filter added last sees a message first, as with a window procedure that is subclassed.
    for (auto filter = filters_.rbegin(); filter != filters_.rend(); ++filter) {
        if (std::optional<LParam> handled = (*filter)->OnWindowMessage(message, w, l)) {
            return handled;
        }
    }
    return OnMessage(message, w, l);
}

std::optional<LParam> CSkinnedDialog::OnMessage(std::uint32_t, WParam, LParam) {
    return std::nullopt;
}

std::optional<LParam> CSkinnedDialog::Send(std::uint32_t message, WParam w, LParam l) {
    std::optional<LParam> result;
    // Capturing by reference is sound because the link returns only once the lambda has run or can
    // no longer run.
    if (!link_.Send([&] { result = Dispatch(message, w, l); })) {
        return std::nullopt;
    }
    return result;
}

bool CSkinnedDialog::Post(std::uint32_t message, WParam w, LParam l) {
    // Dispatch's result is dropped, and the message may be handled after this returns, so `w` and
    // `l` must not point to the caller's locals.
    return link_.Post([this, message, w, l] { Dispatch(message, w, l); });
}

void CSkinnedDialog::AddMessageFilter(CMessageFilter& filter) {
    // Only the address is kept, so a filter must be removed before it is destroyed.
    filters_.push_back(&filter);
}

void CSkinnedDialog::RemoveMessageFilter(CMessageFilter& filter) {
    std::erase(filters_, &filter);
}

void CSkinnedDialog::SetClientSize(QSize size) {
    const bool locked = geometryLocked_;
    // A locked window has equal minimum and maximum sizes, which would hold resize to the old
    // size, so both limits move first.
    if (locked) {
        setMinimumSize(size);
        setMaximumSize(size);
    }
    resize(size);
}

void CSkinnedDialog::PlaceWindow(QPoint position) {
    placing_ = true;
    move(position);
    placing_ = false;
    lockedPosition_ = pos();
}

void CSkinnedDialog::CentreOnScreen() {
    placing_ = true;
    placedWithFrame_ = ui::CentreWindow(*this, parentWidget());
    placing_ = false;
    lockedPosition_ = pos();
    checkFrame_ = true;
}

void CSkinnedDialog::CheckFrame() {
    const QWindow* handle = windowHandle();
    const QMargins frame =
        checkFrame_ && isVisible() && handle != nullptr ? handle->frameMargins() : QMargins();
    if (frame.isNull()) {
        return; // not framed (yet), or nothing to check
    }
    checkFrame_ = false;
    // Centred with a guessed frame before the window manager framed it: centred again by the real one, a
    // moment after it first appeared.
    if (frame != placedWithFrame_) {
        QTimer::singleShot(0, this, [this] {
            CentreOnScreen();
            checkFrame_ = false;
        });
    }
}

void CSkinnedDialog::LockGeometry(bool locked) {
    // A second lock in a row would save the pinned size as the limits to restore.
    if (locked == geometryLocked_) {
        return;
    }
    geometryLocked_ = locked;
    if (locked) {
        minimum_ = minimumSize();
        maximum_ = maximumSize();
        lockedPosition_ = pos();
        setMinimumSize(size());
        setMaximumSize(size());
    } else {
        setMinimumSize(minimum_);
        setMaximumSize(maximum_);
    }
}

void CSkinnedDialog::closeEvent(QCloseEvent* event) {
    if (!MayClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CSkinnedDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // QDialog would press the default button on Enter and reject the dialog on Escape.
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CSkinnedDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized) != 0) {
        setWindowState(windowState() & ~Qt::WindowMaximized);
    } else if (event->type() == QEvent::EnabledChange) {
        LockGeometry(!isEnabled());
    }
}

void CSkinnedDialog::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    if (isVisible()) {
        // The player's windows come up where the player last had one.
        ui::RememberScreenOf(*this);
        CheckFrame();
    }
    if (geometryLocked_ && !placing_ && event->pos() != lockedPosition_) {
        placing_ = true;
        move(lockedPosition_);
        placing_ = false;
    }
}

void CSkinnedDialog::showEvent(QShowEvent* event) {
    link_.Open();
    QDialog::showEvent(event);
}

// Finding the program icon searches the desktop's icon theme and reads pictures that the dialog's own
// drawing does not need (on an X server that took a tenth of the time to the painted login dialog): the
// icon is set right after the first paint, so that the player sees the dialog that much sooner.
bool CSkinnedDialog::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::Paint) {
        CheckFrame();
    }
    if (event->type() == QEvent::Paint && !iconQueued_) {
        iconQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            // The program's icon, found once and given to the application, so that every window the
            // program opens after (message boxes too) carries it.
            QIcon icon = QApplication::windowIcon();
            if (icon.isNull() && !QGuiApplication::desktopFileName().isEmpty()) {
                icon = QIcon::fromTheme(QGuiApplication::desktopFileName());
                if (!icon.isNull()) {
                    QApplication::setWindowIcon(icon);
                }
            }
            if (icon.isNull()) {
                icon = style()->standardIcon(QStyle::SP_DesktopIcon);
            }
            setWindowIcon(icon);
        });
    }
    return handled;
}

} // namespace dialog
