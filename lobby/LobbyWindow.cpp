#include "lobby/LobbyWindow.h"

#include "app/Settings.h"
#include "dialog/ErrorCatalogue.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "ui/ApplyLook.h"
#include "ui/FocusMark.h"
#include "ui/Language.h"
#include "ui/SpokenTexts.h"
#include "ui/StripButton.h"
#include "ui/WindowPlacement.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImageReader>
#include <QMessageBox>
#include <QPainter>
#include <QWindow>
#include <cmath>
#include <utility>

namespace lobby {

namespace {

// A picture file named relative to the program folder, as the file system names it.
QString PicturePath(std::u16string_view relative) {
    return QString::fromStdString(platform::NativePath(platform::WideToUtf8(app::ModulePath(relative))));
}

std::u16string LooksPath(std::u16string_view path) {
    return ui::SubstituteLanguage(path, ui::CurrentLanguageCode());
}

// A hook given by the caller wins; the fallback fills only an empty one. This has to happen before
// launch_ takes the hooks, because CSubLobbyLaunch::ShowError shows nothing when showMessage is
// empty.
LaunchHooks WithMessages(LaunchHooks hooks, std::function<void(std::u16string_view)> fallback) {
    if (!hooks.showMessage) {
        hooks.showMessage = std::move(fallback);
    }
    return hooks;
}

// The whole percentage of `received` of `total`, computed in floating point and cut; 0 for an empty file.
int Percentage(std::uint32_t total, std::uint32_t received) {
    if (total == 0) {
        return 0;
    }
    // The product is formed in double because received * 100 can pass 32 bits: 50,000,000 of
    // 80,000,000 bytes gives 5,000,000,000 on the way, then 62.5, which is cut to 62.
    const double percent = static_cast<double>(received) * 100.0 / static_cast<double>(total);
    // More bytes than announced still count as 100, so the display never gets a larger value.
    return static_cast<int>(std::trunc(std::min(percent, 100.0)));
}

} // namespace

CLobbyWindow::CLobbyWindow(dialog::CClientObjects& objects, update::CUpdater* updater, LaunchHooks hooks,
                           app::CLogger* trace, QWidget* parent)
    : dialog::CSkinnedDialog(parent), dialog::CUpdateObserverWnd(static_cast<dialog::CSkinnedDialog&>(*this),
                                                                 updater),
      objects_(objects), updater_(updater),
      launch_(objects,
              WithMessages(std::move(hooks), [this](std::u16string_view text) { ShowMessage(text); }),
              trace) {
    setObjectName(QStringLiteral("lobby"));
    SetClientSize(QSize(kClientWidth, kClientHeight));
    setFixedSize(kClientWidth, kClientHeight);
    CentreOnScreen();
    setWindowTitle(ui::FromWide(objects_.lobbyText.GetAttribute(u"root//lobby", u"content")));

    xml::CXMLDoc& looks = objects_.loginAttribution;
    const std::u16string backgroundFile = ui::ReadPicture(looks, LooksPath(u"root/%Language%/vestibar"));
    if (!backgroundFile.empty()) {
        background_ = QImageReader(PicturePath(backgroundFile)).read();
    }
    const auto makeButton = [&](const char* name, std::u16string_view path, const QRect& place,
                                std::int32_t kind) {
        auto* button = new ui::CStripButton(this); // owned by the window
        button->setObjectName(QString::fromLatin1(name));
        const std::u16string picture = ui::ReadPicture(looks, LooksPath(path));
        if (!picture.empty()) {
            button->SetPicture(platform::Utf8ToWide(PicturePath(picture).toStdString()));
        }
        button->setGeometry(place);
        QObject::connect(button, &QPushButton::clicked, this, [this, kind] { OnLobbyButton(kind); });
        return button;
    };
    lcButton_ = makeButton("lclobby", u"root/%Language%/vestibar/lobbybtn1/", kLcButtonRect, kLcLobby);
    p2pButton_ = makeButton("p2plobby", u"root/%Language%/vestibar/lobbybtn2/", kP2PButtonRect, kP2PLobby);
    // The pictures' words, for assistive technology, and a focus mark in the login looks' colours that shows
    // on any picture.
    const std::u16string code = ui::CurrentLanguageCode();
    xml::CXMLDoc& texts = objects_.lobbyText;
    lcButton_->setAccessibleName(ui::FromWide(ui::SpokenText(texts, ui::Spoken::LcLobbyButton, code)));
    p2pButton_->setAccessibleName(ui::FromWide(ui::SpokenText(texts, ui::Spoken::P2PLobbyButton, code)));
    const QColor markColour =
        ui::ToQColor(looks.GetAttributeColor(LooksPath(u"root/%Language%/login/login_userlabel"), u"txtclr"));
    const QColor markInner =
        ui::ToQColor(looks.GetAttributeColor(LooksPath(u"root/%Language%/login"), u"frmbkclr1"));
    const bool contrasting = ui::ContrastRatio(markColour, markInner) >= 3.0;
    for (ui::CStripButton* button : {lcButton_, p2pButton_}) {
        button->SetFocusColours(contrasting ? markColour : QColor(Qt::white),
                                contrasting ? markInner : QColor(Qt::black));
    }

    progress_.Create(*this, kProgressWidth, kProgressHeight);
    progress_.Window()->move((kClientWidth - kProgressWidth) / 2, (kClientHeight - kProgressHeight) / 2);
    progress_.Window()->hide();
    progress_.SetName(ui::SpokenText(texts, ui::Spoken::LobbyProgress, code));
}

CLobbyWindow::~CLobbyWindow() {
    // No update notification may reach the window while its parts are being destroyed.
    Detach();
}

// Runs a loop of its own, left only through done(), because QDialog::exec would return as soon as
// OnUpdateFinished hides the window for a launch.
int CLobbyWindow::DoModal() {
    setWindowModality(Qt::ApplicationModal);
    setResult(0);
    show();
    QEventLoop loop;
    loop_ = &loop;
    loop.exec(QEventLoop::DialogExec);
    // loop_ points at a local object, so it is cleared before that object goes; done() tests it
    // and may also be called when no loop runs.
    loop_ = nullptr;
    return result();
}

void CLobbyWindow::done(int result) {
    // The base class stores the result first, since DoModal reads it once the loop has ended.
    // exit() only asks the loop to stop: a handler that called End still runs to its end.
    dialog::CSkinnedDialog::done(result);
    if (loop_ != nullptr) {
        loop_->exit();
    }
}

// Launches at once, without an update. The exit type goes back to the caller and is not passed to
// OnExitType here.
bool CLobbyWindow::Launch(std::int32_t kind, std::u16string_view command, std::u16string_view workingFolder,
                          std::int32_t& exitType) {
    return launch_.Launch(kind, std::u16string(command), workingFolder, exitType);
}

void CLobbyWindow::ShowMessage(std::u16string_view text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral(" "), ui::FromWide(text), QMessageBox::Ok,
                    isVisible() ? this : nullptr);
    // The caption stays blank; a screen reader names the box after the window it speaks for.
    box.setAccessibleName(windowTitle());
    ui::CentreWhenShown(box, box.parentWidget());
    box.exec();
}

void CLobbyWindow::BackToIdle() {
    setEnabled(true);
    if (!isVisible()) {
        show();
    }
    TakeKeyboard();
}

void CLobbyWindow::TakeKeyboard() {
    // Disabled while the sub-lobby was brought up to date and run, the window lost its focus widget: the
    // focus goes back to the button of the kind that was chosen, where the player left it.
    if (focusWidget() == nullptr) {
        (launch_.CurrentKind() == kP2PLobby ? p2pButton_ : lcButton_)->setFocus(Qt::OtherFocusReason);
    }
    activateWindow();
    // The window was hidden just before the launch held the thread, so the platform never saw it lose the
    // keyboard and reports no activation when it comes back; the widgets are told so here, or no button
    // holds the focus and none shows its mark.
    if (QGuiApplication::focusWindow() == windowHandle() && QApplication::activeWindow() != this) {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QApplication::setActiveWindow(this);
        QT_WARNING_POP
    }
}

void CLobbyWindow::OnLobbyButton(std::int32_t kind) {
    // Stored before the update starts, because OnUpdateFinished is told only the restart flag and
    // the error and reads the kind back from here.
    launch_.SetCurrentKind(kind);
    setEnabled(false);
    // Zero has two meanings: the updater has started and will report its end through
    // OnUpdateFinished, or there is no updater. The null test further down tells them apart.
    const std::int32_t code =
        updater_ != nullptr ? updater_->StartSubLobbyUpdate(kind, &objects_.lcSharedMem) : 0;
    if (code != 0) {
        launch_.ShowError(code);
        // After a switch requested by a sub-lobby the window is still hidden; it comes back, or the
        // player would be left with nothing on the screen.
        BackToIdle();
        return;
    }
    if (updater_ == nullptr) {
        // Nothing to bring up to date: straight to the launch.
        OnUpdateFinished(false, 0);
    }
}

// A switch starts a whole new round without passing through idle: exit type 5 from the LC lobby
// calls OnLobbyButton(kP2PLobby), which updates and launches that lobby. Values outside 0 to 5 end
// in the default branch.
void CLobbyWindow::OnExitType(std::int32_t exitType) {
    switch (exitType) {
    case exit_type::kAbnormal:
        launch_.ShowError(dialog::error_code::kL309);
        BackToIdle();
        break;
    case exit_type::kQuit:
        End(kEndQuit);
        break;
    case exit_type::kSwitchToLc:
        OnLobbyButton(kLcLobby);
        break;
    case exit_type::kBackToLobby:
        BackToIdle();
        break;
    case exit_type::kLogOut:
        End(kEndLogOut);
        break;
    case exit_type::kSwitchToP2P:
        OnLobbyButton(kP2PLobby);
        break;
    default:
        launch_.ShowError(dialog::error_code::kL308);
        BackToIdle();
        break;
    }
}

bool CLobbyWindow::MayClose() const {
    // The sub-lobby update writes into the program folder; ending the window would end the run around it.
    return dialog::CSkinnedDialog::MayClose() && !UpdateRunning();
}

void CLobbyWindow::OnUpdateStarted() {
    setEnabled(false);
}

// After a switch the window is still hidden, and the first file to arrive brings it back. With no
// file notification it stays hidden up to the launch.
void CLobbyWindow::OnUpdateFileStarted(const std::u16string& file) {
    show();
    progress_.Window()->show();
    progress_.Window()->raise();
    progress_.SetFileText(file);
    progress_.SetPosition(0);
}

void CLobbyWindow::OnUpdateProgress(std::uint32_t total, std::uint32_t received) {
    const int percent = Percentage(total, received);
    progress_.SetPosition(percent);
    progress_.SetSecondText(platform::Utf8ToWide(std::to_string(percent) + "%"));
}

void CLobbyWindow::OnUpdateError(const std::u16string& file, std::int32_t code) {
    progress_.SetFileText(file);
    launch_.ShowError(code);
    // A failed update returns the window to idle, also when it was hidden for a switch of sub-lobbies.
    BackToIdle();
}

void CLobbyWindow::OnUpdateFinished(bool /*restartNeeded*/, std::int32_t lastError) {
    if (lastError != 0) {
        // Skipped when the window is already visible and enabled, as OnUpdateError leaves it.
        if (!isVisible() || !isEnabled()) {
            BackToIdle();
        }
        return;
    }
    progress_.Window()->hide();
    setEnabled(true);
    hide();
    const SubLobbyCommand built = BuildCommand(launch_.CurrentKind());
    // Launch fills this only when it returns true. When it returns false it has already shown the
    // error, so going back to idle is all that is left to do.
    std::int32_t exitType = exit_type::kAbnormal;
    if (!launch_.Launch(launch_.CurrentKind(), built.command, built.workingFolder, exitType)) {
        BackToIdle();
        return;
    }
    OnExitType(exitType);
}

void CLobbyWindow::paintEvent(QPaintEvent* event) {
    if (!background_.isNull()) {
        QPainter painter(this);
        // Drawing into rect() stretches or shrinks the picture to the whole client area, whatever
        // its own size.
        painter.drawImage(rect(), background_);
        return;
    }
    dialog::CSkinnedDialog::paintEvent(event);
}

} // namespace lobby
