#pragma once
// The lobby window: the chooser between the two sub-lobbies shown after a logon when both are offered. A
// button brings that sub-lobby up to date with the download progress in the window, then starts it while the
// window hides; how the sub-lobby ended decides what comes next. It also carries the launch when only one
// sub-lobby is offered, and is then never shown.

#include "dialog/ClientObjects.h"
#include "dialog/SkinnedDialog.h"
#include "dialog/UpdateObserver.h"
#include "lobby/SubLobbyLaunch.h"
#include "ui/ProgressDisplay.h"

#include <QImage>
#include <QRect>
#include <cstdint>
#include <string>

class QEventLoop;

namespace ui {
class CStripButton;
}

namespace lobby {

class CLobbyWindow : public dialog::CSkinnedDialog, public dialog::CUpdateObserverWnd {
public:
    static constexpr int kClientWidth = 796;
    static constexpr int kClientHeight = 577;
    static constexpr QRect kLcButtonRect{62, 360, 316, 111};
    static constexpr QRect kP2PButtonRect{438, 360, 316, 111};
    static constexpr int kProgressWidth = 300;
    static constexpr int kProgressHeight = 100;
    // End codes: the sub-lobby asked to quit, or the player logged out and wants a fresh login.
    static constexpr int kEndQuit = 1;
    static constexpr int kEndLogOut = 359;

    // Without a message hook the texts go to plain message boxes over the window.
    CLobbyWindow(dialog::CClientObjects& objects, update::CUpdater* updater, LaunchHooks hooks,
                 app::CLogger* trace, QWidget* parent = nullptr);
    ~CLobbyWindow() override;

    // Shows the window modally and returns its end code. Hiding the window while a sub-lobby runs does
    // not end it.
    int DoModal();
    void done(int result) override;

    bool Launch(std::int32_t kind, std::u16string_view command, std::u16string_view workingFolder,
                std::int32_t& exitType);

    // What a press of the button of `kind` does (also an exit type that switches sub-lobbies).
    void OnLobbyButton(std::int32_t kind);
    // How the window goes on after a sub-lobby ended with `exitType`.
    void OnExitType(std::int32_t exitType);

    std::int32_t CurrentKind() const { return launch_.CurrentKind(); }
    ui::CStripButton& LcButton() { return *lcButton_; }
    ui::CStripButton& P2PButton() { return *p2pButton_; }
    ui::CProgressDisplay& ProgressDisplay() { return progress_; }

protected:
    void OnUpdateStarted() override;
    void OnUpdateFileStarted(const std::u16string& file) override;
    void OnUpdateProgress(std::uint32_t total, std::uint32_t received) override;
    void OnUpdateError(const std::u16string& file, std::int32_t code) override;
    void OnUpdateFinished(bool restartNeeded, std::int32_t lastError) override;

    void paintEvent(QPaintEvent* event) override;
    bool MayClose() const override;

private:
    void ShowMessage(std::u16string_view text);
    // Back to idle: visible and usable.
    void BackToIdle();
    // Gives the window, back after a launch or a failure, the keyboard and a focused button.
    void TakeKeyboard();

    dialog::CClientObjects& objects_;
    update::CUpdater* updater_;
    CSubLobbyLaunch launch_;
    QImage background_;
    ui::CStripButton* lcButton_ = nullptr; // owned by the window through Qt's parent chain
    ui::CStripButton* p2pButton_ = nullptr;
    ui::CProgressDisplay progress_;
    QEventLoop* loop_ = nullptr;
};

} // namespace lobby
