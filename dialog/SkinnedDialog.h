#pragma once
// The base of the client's modal dialogs: the program icon, the two hidden animations (busy and download),
// Enter and Escape swallowed, no maximised state, no moving, resizing or closing while disabled, the result
// flag the owner reads afterwards, and the one way other threads reach the dialog (sent and posted calls).

#include "ui/AnimatedPicture.h"

#include <QDialog>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace dialog {

// Calls marshalled onto a window's thread while the window exists. Send runs the call there and waits for
// it (or runs it at once on that thread); Post queues it. Both refuse once the window is closed, and
// closing also releases every sender still waiting, whose call then never runs.
class CWindowLink {
public:
    explicit CWindowLink(QObject& window);
    ~CWindowLink();
    CWindowLink(const CWindowLink&) = delete;
    CWindowLink& operator=(const CWindowLink&) = delete;

    void Open();
    void Close();
    bool IsOpen() const;
    // Senders on other threads waiting for their call to run.
    std::size_t WaitingSenders() const;

    // True when the call ran.
    bool Send(std::function<void()> call);
    // True when the call was queued; it runs only if the window is still open by then.
    bool Post(std::function<void()> call);

private:
    struct State;
    QObject& window_;
    std::shared_ptr<State> state_;
};

// A window message: number and its two parameters.
using WParam = std::uintptr_t;
using LParam = std::intptr_t;

// Something mixed into a dialog that answers some of its messages.
class CMessageFilter {
public:
    virtual ~CMessageFilter() = default;
    // A result when the message was handled.
    virtual std::optional<LParam> OnWindowMessage(std::uint32_t message, WParam w, LParam l) = 0;
};

class CSkinnedDialog : public QDialog {
public:
    // The window property set on every skinned dialog (nothing in the client reads it).
    static constexpr const char* kWindowProperty = "NewLobbyWndPropFlag";
    static constexpr const char16_t* kLoadingAnimation = u"res\\img\\loading.gif";
    static constexpr const char16_t* kDownloadAnimation = u"res\\img\\download.gif";

    explicit CSkinnedDialog(QWidget* parent = nullptr);
    ~CSkinnedDialog() override;

    // The busy animation centred in `rect`, unless the download animation is showing.
    void ShowLoading(const QRect& rect);
    void HideLoading();
    // A non-empty `rect` only moves the download animation; an empty one shows and starts it.
    void ShowDownload(const QRect& rect);
    void HideDownload();
    // Stops the busy animation and ends the modal dialog with `result`.
    void End(int result);

    void SetResultFlag(bool flag) { resultFlag_ = flag; }
    bool ResultFlag() const { return resultFlag_; }

    // A message handled on the dialog's thread: nothing when the window is gone or nobody handled it.
    std::optional<LParam> Send(std::uint32_t message, WParam w = 0, LParam l = 0);
    bool Post(std::uint32_t message, WParam w = 0, LParam l = 0);
    CWindowLink& Link() { return link_; }

    // Resizes and moves the window also while it is disabled (the player cannot, the program can).
    void SetClientSize(QSize size);
    void PlaceWindow(QPoint position);
    // Centres the window by its frame on the screen of its parent (or where the client's windows were).
    void CentreOnScreen();

    // Each animation is read when it is first shown or asked for.
    ui::CAnimatedPicture& LoadingAnimation();
    ui::CAnimatedPicture& DownloadAnimation();

    void AddMessageFilter(CMessageFilter& filter);
    void RemoveMessageFilter(CMessageFilter& filter);

    void done(int result) override;

protected:
    // The dialog's own private messages; the filters have had their turn.
    virtual std::optional<LParam> OnMessage(std::uint32_t message, WParam w, LParam l);
    // Whether the player may close the window (the window manager's close button): not while it is
    // disabled, since a disabled window takes no input from the player at all.
    virtual bool MayClose() const { return isEnabled(); }

    void closeEvent(QCloseEvent* event) override;

    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::optional<LParam> Dispatch(std::uint32_t message, WParam w, LParam l);
    void LockGeometry(bool locked);
    void CheckFrame();

    CWindowLink link_;
    ui::CAnimatedPicture* loading_ = nullptr; // owned by the dialog through Qt's parent chain
    ui::CAnimatedPicture* download_ = nullptr;
    // Neither animation is read before the window is on the screen: the busy one is first shown once the
    // connection starts, the download one when an update does.
    bool loadingRead_ = false;
    bool downloadRead_ = false;
    std::vector<CMessageFilter*> filters_;
    bool resultFlag_ = false;
    bool iconQueued_ = false;
    bool geometryLocked_ = false;
    bool placing_ = false;
    bool checkFrame_ = false;
    QMargins placedWithFrame_;
    QPoint lockedPosition_;
    QSize minimum_;
    QSize maximum_;
};

} // namespace dialog
