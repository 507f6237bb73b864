#include "login/AgreementDlg.h"

#include "app/Settings.h"
#include "dialog/ClientObjects.h"
#include "login/AgreementLink.h"
#include "platform/Text.h"
#include "ui/ApplyLook.h"
#include "ui/CaptionLabel.h"
#include "ui/GradientButton.h"
#include "ui/Language.h"
#include "web/BonusIds.h"
#include "web/BonusReplies.h"
#include "web/WebQuery.h"

#include <QApplication>
#include <QKeyEvent>
#include <algorithm>
#include <initializer_list>
#include <string>

namespace login {

namespace {

constexpr QSize kClientSize{800, 600};
constexpr QRect kBrowserRect{20, 20, 760, 500};
constexpr QRect kAcceptRect{290, 535, 85, 25};
constexpr QRect kRefuseRect{400, 535, 85, 25};
// Close spans 348 to 433 and so overlaps both Accept (290 to 375) and Refuse (400 to 485); it
// cannot share the row with them.
constexpr QRect kCloseRect{348, 535, 85, 25};

bool IsKey(const QEvent* event, std::initializer_list<int> keys) {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool IsEnter(const QEvent* event) {
    return IsKey(event, {Qt::Key_Return, Qt::Key_Enter});
}

bool IsEscape(const QEvent* event) {
    return IsKey(event, {Qt::Key_Escape});
}

} // namespace

CAgreementDlg::CAgreementDlg(dialog::CClientObjects& objects, int clientId, QWidget* parent)
    : CAgreementDlg(objects, clientId, Options{}, parent) {}

// Prompts passed in the options are used by reference and must outlive the dialog; without them
// the dialog falls back on its own.
CAgreementDlg::CAgreementDlg(dialog::CClientObjects& objects, int clientId, Options options, QWidget* parent)
    : CWebDialog(options, parent), objects_(objects), clientId_(clientId),
      prompts_(options.prompts != nullptr ? *options.prompts : ownPrompts_) {
    setObjectName(QStringLiteral("130"));
    const auto button = [this](int id) {
        auto* made = new ui::CGradientButton(this); // owned by the dialog
        made->setObjectName(QString::number(id));
        // Enter belongs to the dialog, never to the button that has the focus.
        made->setAutoDefault(false);
        return made;
    };
    accept_ = button(kAcceptId);
    refuse_ = button(kRefuseId);
    close_ = button(kCloseId);
    loadingText_ = new ui::CSkinLabel(this); // owned by the dialog
    loadingText_->setObjectName(QString::number(kLoadingTextId));
    connect(accept_, &QPushButton::clicked, this, [this] { OnAccept(); });
    connect(refuse_, &QPushButton::clicked, this, [this] { OnRefuse(); });
    connect(close_, &QPushButton::clicked, this, [this] { OnCloseButton(); });
    // Keys typed into the page reach the page's own widgets first; Enter and Escape are the dialog's all the
    // same.
    qApp->installEventFilter(this);
}

CAgreementDlg::~CAgreementDlg() {
    // Ends the filtering while the members that eventFilter and keyPressEvent use still exist.
    qApp->removeEventFilter(this);
}

void CAgreementDlg::SetPageParameters(std::string_view url, int status) {
    url_ = url;
    status_ = status;
}

int CAgreementDlg::RunAgreement(QWidget* parent, dialog::CClientObjects& objects, std::string_view url,
                                int status, int clientId) {
    CAgreementDlg dialog(objects, clientId, parent);
    dialog.SetPageParameters(url, status);
    const int result = dialog.exec();
    if (parent != nullptr) {
        // Without a window manager nobody else hands the keyboard back to the window the page came from.
        parent->activateWindow();
    }
    return result;
}

// The opener keeps `objects` by reference, so they must live as long as it can be called. The
// client id is asked for at each request, so a later logon is picked up; without a function it is
// 0. The dialog's result is not passed on.
void CAgreementDlg::InstallAgreementOpener(dialog::CClientObjects& objects, std::function<int()> clientId) {
    SetAgreementOpener([&objects, clientId = std::move(clientId)](const AgreementRequest& request) {
        RunAgreement(request.parent, objects, request.url, request.status, clientId ? clientId() : 0);
    });
}

void CAgreementDlg::Initialise() {
    SetClientSize(kClientSize);
    CentreOnScreen();

    const std::int32_t languageId = ui::CurrentLanguageId();
    const std::u16string code = ui::CurrentLanguageCode();
    if (!objects_.lobbyText.LoadFile(app::ModulePath(ui::LobbyTextFile(code))) ||
        !objects_.lobbyAttribution.LoadFile(app::ModulePath(ui::LobbyAttributionFile(code)))) {
        ShowMessage(u"Failed to Load Xml!");
    }
    xml::CXMLDoc& lobbyLooks = objects_.lobbyAttribution;
    xml::CXMLDoc& lobbyTexts = objects_.lobbyText;

    SetBackground(ui::ToQColor(ui::ReadFrameColour(lobbyLooks, u"root/agreement")));
    const auto place = [](ui::CGradientButton& button, const QRect& rect, const ui::TextLook& look,
                          std::u16string_view text) {
        button.setGeometry(rect);
        ui::ApplyButtonLook(button, look, ui::kShadeLogin);
        button.setText(ui::FromWide(text));
    };
    place(*accept_, kAcceptRect, ui::ReadTextLook(lobbyLooks, u"root/agreement/agreement_agree"),
          ui::ReadContent(lobbyTexts, u"root/agreement_agree"));
    place(*refuse_, kRefuseRect, ui::ReadTextLook(lobbyLooks, u"root/agreement/agreement_refuse"),
          ui::ReadContent(lobbyTexts, u"root/agreement_refuse"));
    place(*close_, kCloseRect,
          ui::ReadTextLook(objects_.loginAttribution,
                           ui::LocalizePath(u"root/%Language%/login/login_agreement_close", languageId)),
          ui::ReadContent(objects_.loginText,
                          ui::LocalizePath(u"root/%Language%/login_btn_close", languageId)));
    setWindowTitle(ui::FromWide(ui::ReadContent(lobbyTexts, u"root/lobby")));
    // The caption is the lobby's; what the dialog is, is the agreement the login dialog's link names.
    setAccessibleName(ui::FromWide(ui::ReadContent(
        objects_.loginText, ui::LocalizePath(u"root/%Language%/login_agreement", languageId))));

    accept_->hide();
    refuse_->hide();
    loadingText_->SetText(ui::ReadContent(lobbyTexts, u"root/bluechipinfo_loadtext"));
    loadingText_->SetTransparent(true);
    loadingText_->SetTextColour(Qt::black);
    loadingText_->SetDrawFlags(Qt::AlignCenter);
    loadingText_->setGeometry(kBrowserRect);

    view_ = dialog::MakeWebView(*this, &Log());
    view_.widget->setObjectName(QString::number(kBrowserId));
    view_.widget->setGeometry(kBrowserRect);
    view_.widget->show();
    // The page is what the dialog is for: it takes the keyboard (its keys scroll it, Enter there is Accept),
    // and Tab leads from it to Close.
    view_.widget->setFocus(Qt::OtherFocusReason);
    // The loading text stands over the page until the page has loaded.
    loadingText_->raise();
    loadingText_->show();
    if (view_.view != nullptr) {
        view_.view->SetLoadFinished([this](bool) { loadingText_->hide(); });
        view_.view->Navigate(QString::fromStdString(url_));
    }
}

void CAgreementDlg::keyPressEvent(QKeyEvent* event) {
    if (IsEscape(event)) {
        // The page takes the keyboard when it opens: Escape is how a keyboard player leaves it without
        // walking the page's every link to reach Close.
        event->accept();
        OnCloseButton();
        return;
    }
    if (IsEnter(event)) {
        event->accept();
        // On a button the player moved to, Enter presses that button; anywhere else it stands for Accept.
        for (ui::CGradientButton* button : {accept_, refuse_, close_}) {
            if (button->hasFocus() && button->isVisible() && button->isEnabled()) {
                button->click();
                return;
            }
        }
        if (accept_->isEnabled()) {
            OnAccept();
        }
        return;
    }
    CWebDialog::keyPressEvent(event);
}

bool CAgreementDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched != this && (IsEnter(event) || IsEscape(event)) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return CWebDialog::eventFilter(watched, event);
}

void CAgreementDlg::reject() {
    // The window's own close works as the Close button; Escape is handled with the other keys.
    OnCloseButton();
}

void CAgreementDlg::OnAccept() {
    // Stays true on the bonus route, although the dialog then ends with kResultClosed. Only
    // OnRefuse and OnCloseButton set it back to false.
    SetResultFlag(true);
    if (objects_.setXml.NoBonus() || status_ != kStatusLcLobby) {
        End(kResultAccepted);
        return;
    }
    Log().Log("OnAccept");
    const std::string clientId = std::to_string(clientId_);
    const std::string language = platform::WideToUtf8(app::SystemIni::LanguageParam(ui::CurrentLanguageId()));
    const std::string url = web::BonusCountUrl(web::BaseUrl(), clientId, language);
    // Armed before the request goes out: armed after Get, the timer could be left running for a
    // reply that had already been handled.
    ReplyTimer().Arm(kReplyTimerKey, 0, web::BlueChipTimeoutSeconds());
    accept_->setEnabled(false);
    refuse_->setEnabled(false);
    if (!Sink().Get(url, [this](std::u16string_view reply) { OnReply(reply); })) {
        // The request could not be made at all: nothing will answer, so the dialog goes.
        ReplyTimer().Disarm(kReplyTimerKey, 0);
        Log().Log("CAgreementDlg catch (_com_error e)");
        End(kResultClosed);
    }
}

void CAgreementDlg::OnRefuse() {
    SetResultFlag(false);
    End(kResultRefused);
}

void CAgreementDlg::OnCloseButton() {
    SetResultFlag(false);
    End(kResultClosed);
}

void CAgreementDlg::OnReply(std::u16string_view reply) {
    // Request and timer are both stopped before any message is shown, so that neither is still
    // active while the message is open.
    Sink().Abort();
    ReplyTimer().Disarm(kReplyTimerKey, 0);
    const std::u16string clientId = platform::Utf8ToWide(std::to_string(clientId_));
    // The ids go into the process-wide list that CSubLobbyLaunch asks by default whether a bonus
    // waits. A result other than Ok adds an error message, but the dialog ends the same way.
    if (web::EvaluateBonusCount(reply, clientId, web::BonusIds(), &Log()) != web::ReplyCheck::Ok) {
        ShowBonusError();
    }
    accept_->setEnabled(true);
    refuse_->setEnabled(true);
    HideLoading();
    End(kResultClosed);
}

std::optional<dialog::LParam> CAgreementDlg::OnMessage(std::uint32_t message, dialog::WParam w,
                                                       dialog::LParam l) {
    // Returning a value marks the message as handled; other messages go on to the base class.
    if (message == kReplyTimeoutMessage) {
        OnTimeOut();
        return 0;
    }
    return CWebDialog::OnMessage(message, w, l);
}

void CAgreementDlg::OnTimeOut() {
    // A timeout message may already be on its way when OnReply disarms the timer, so the pending
    // request decides, not the message.
    if (!Sink().Pending()) {
        return; // the reply came first
    }
    // Aborted before the message is shown, so that a late reply does not run OnReply behind it.
    Sink().Abort();
    Log().Log("onTimeOut L208");
    ShowBonusError();
    End(kResultClosed);
}

void CAgreementDlg::ShowBonusError() {
    ShowMessage(ui::ReadContent(
        objects_.loginText, ui::LocalizePath(u"root/%Language%/error_bonuserror", ui::CurrentLanguageId())));
}

void CAgreementDlg::ShowMessage(std::u16string_view text) {
    prompts_.ShowMessage(*this, text);
}

} // namespace login
