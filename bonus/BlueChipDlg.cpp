/*
 * Walks through the waiting bonus offers one request at a time, driven by the dialog's own
 * messages. Initialise prepares the controls and request parameters and posts the first request;
 * Send records what is pending and arms the timer, and either OnReply or OnTimeOut ends the wait.
 * A valid offer page stops the cycle until the player presses OK; other outcomes go through
 * NextOffer, which removes the front id and posts the next request. An empty list or the close
 * button ends the dialog.
 */
#include "bonus/BlueChipDlg.h"

#include "app/Settings.h"
#include "dialog/ClientObjects.h"
#include "platform/Text.h"
#include "ui/ApplyLook.h"
#include "ui/CaptionLabel.h"
#include "ui/GradientButton.h"
#include "ui/Language.h"
#include "ui/XCheckBox.h"
#include "web/BonusIds.h"
#include "web/BonusReplies.h"
#include "web/WebQuery.h"

namespace bonus {

namespace {

constexpr QSize kClientSize{560, 420};
constexpr int kBrowserLeft = 20;
constexpr int kBrowserHeight = 284;
// Measured upwards from the bottom edge: in a client area 420 high the browser starts at y = 61
// and covers rows 61 to 344.
constexpr int kBrowserTopFromBottom = 359;
constexpr QSize kOkSize{80, 25};
constexpr int kOkTopFromBottom = 30;
constexpr int kCheckBoxHeight = 20;

} // namespace

CBlueChipDlg::CBlueChipDlg(dialog::CClientObjects& objects, int clientId, QWidget* parent)
    : CBlueChipDlg(objects, clientId, Options{}, parent) {}

// Only creates and names the controls; their places, texts and looks come in Initialise. The
// default time-out is likewise a placeholder until Initialise reads the configured one.
CBlueChipDlg::CBlueChipDlg(dialog::CClientObjects& objects, int clientId, Options options, QWidget* parent)
    : CWebDialog(options, parent), objects_(objects), clientIdNumber_(clientId),
      timeout_(web::kDefaultBlueChipTimeout) {
    setObjectName(QStringLiteral("151"));
    check_ = new ui::CXCheckBox(this); // owned by the dialog
    check_->setObjectName(QString::number(kCheckBoxId));
    ok_ = new ui::CGradientButton(this); // owned by the dialog
    ok_->setObjectName(QString::number(kOkId));
    // Keeps the Enter key from pressing OK as the dialog's automatic default button.
    ok_->setAutoDefault(false);
    loadingText_ = new ui::CSkinLabel(this); // owned by the dialog
    loadingText_->setObjectName(QString::number(kLoadingTextId));
    connect(ok_, &QPushButton::clicked, this, [this] { OnBtnConfirm(); });
}

void CBlueChipDlg::Initialise() {
    SetClientSize(kClientSize);
    CentreOnScreen();
    const QSize client = size();
    const QRect browser(kBrowserLeft, client.height() - kBrowserTopFromBottom,
                        client.width() - 2 * kBrowserLeft, kBrowserHeight);
    view_ = dialog::MakeWebView(*this, &Log());
    view_.widget->setObjectName(QString::number(kBrowserId));
    view_.widget->setGeometry(browser);
    view_.widget->show();
    const int okTop = client.height() - kOkTopFromBottom;
    ok_->setGeometry((client.width() - kOkSize.width()) / 2, okTop, kOkSize.width(), kOkSize.height());
    // There is nothing to confirm yet; OnReply enables the button once a valid offer page has
    // arrived.
    ok_->setEnabled(false);
    // Centres the check box in the gap between browser and button. QRect::bottom() is the last row
    // inside the rectangle, hence the + 1. With a height of 420 the gap runs from 345 to 390, and
    // 345 + (45 - 20) / 2 gives 357.
    const int checkTop = browser.bottom() + 1 + (okTop - browser.bottom() - 1 - kCheckBoxHeight) / 2;
    check_->setGeometry(browser.left(), checkTop, browser.width(), kCheckBoxHeight);

    xml::CXMLDoc& looks = objects_.lobbyAttribution;
    xml::CXMLDoc& texts = objects_.lobbyText;
    setWindowTitle(ui::FromWide(ui::ReadContent(texts, u"root/bluechipinfo_title")));
    SetBackground(ui::ToQColor(ui::ReadBackColour(looks, u"root/bluechip")));
    ui::ApplyCheckBoxLook(*check_, ui::ReadTextLook(looks, u"root/bluechip/bluechip_checkbox"));
    check_->SetCaption(ui::ReadContent(texts, u"root/bluechipinfo_check"));
    ui::ApplyButtonLook(*ok_, ui::ReadTextLook(looks, u"root/bluechip/bluechip_ok"), ui::kShadeBonus);
    ok_->setText(ui::FromWide(ui::ReadContent(texts, u"root/bluechipinfo_ok")));
    loadingText_->SetText(ui::ReadContent(texts, u"root/bluechipinfo_loadtext"));
    // The loading text has no look of its own here: it borrows colour, size and face from the
    // check box, and fills the strip above the browser.
    const ui::TextLook checkLook = ui::ReadTextLook(looks, u"root/bluechip/bluechip_checkbox");
    loadingText_->SetTransparent(true);
    loadingText_->SetTextColour(ui::ToQColor(checkLook.textColour));
    loadingText_->SetPointSize(checkLook.pointSize);
    loadingText_->SetFaceName(checkLook.face);
    loadingText_->SetDrawFlags(Qt::AlignCenter);
    loadingText_->setGeometry(browser.left(), 0, browser.width(), browser.top());
    loadingText_->show();

    // These values go into each request, so they must be set before the first request message is
    // posted below.
    baseUrl_ = web::BaseUrl();
    clientId_ = std::to_string(clientIdNumber_);
    language_ = platform::WideToUtf8(app::SystemIni::LanguageParam(ui::CurrentLanguageId()));
    timeout_ = web::BlueChipTimeoutSeconds();
    if (view_.view != nullptr) {
        view_.view->Navigate(QStringLiteral("about:blank"));
    }
    Post(kRequestNextMessage);
}

void CBlueChipDlg::reject() {
    // The window's close button: the ids still waiting stay in the list for a later run.
    Sink().Abort();
    // A time-out message that still arrives after closing finds nothing pending and is ignored by
    // OnTimeOut.
    pending_ = false;
    End(kResultClosed);
}

std::optional<dialog::LParam> CBlueChipDlg::OnMessage(std::uint32_t message, dialog::WParam w,
                                                      dialog::LParam l) {
    switch (message) {
    case kRequestNextMessage:
        ReqBonusChipInfo();
        return 0;
    case kTimeoutMessage:
        // The message carries the number of the request its timer was armed for, which OnTimeOut
        // compares with the current one.
        OnTimeOut(static_cast<std::uint32_t>(w));
        return 0;
    case kShowPageMessage:
        ShowHtml();
        return 0;
    default:
        return CWebDialog::OnMessage(message, w, l);
    }
}

// The number, kind and pending flag are set before the request goes out, because OnReply relies on
// them to tell which answer it has. The return value only serves the callers' logging.
bool CBlueChipDlg::Send(const std::string& url, ReplyKind kind) {
    ++request_;
    kind_ = kind;
    pending_ = true;
    ReplyTimer().Arm(kReplyTimerKey, request_, timeout_);
    ShowLoading(rect());
    // A request that cannot be made leaves its timer armed: the time-out moves on to the next offer.
    return Sink().Get(url, [this](std::u16string_view reply) { OnReply(reply); });
}

void CBlueChipDlg::ReqBonusChipInfo() {
    // The id is only read here, not removed. It stays at the front while its page is fetched and
    // shown, and a copy is kept to check the replies against.
    const std::optional<std::u16string> front = web::BonusIds().Front();
    if (!front) {
        End(kResultClosed);
        return;
    }
    requestedId_ = *front;
    loadingText_->show();
    const std::string url =
        web::OfferPageUrl(baseUrl_, clientId_, language_, platform::WideToUtf8(requestedId_));
    if (!Send(url, ReplyKind::OfferPage)) {
        Log().Log("CBlueChipDlg ReqBonusChipInfo");
    }
}

void CBlueChipDlg::OnBtnConfirm() {
    // Disabled at once, so a second click cannot remove another id or start a second request.
    ok_->setEnabled(false);
    const std::optional<std::u16string> front = web::BonusIds().Front();
    if (!front) {
        End(kResultClosed);
        return;
    }
    // An unticked box means the offer is let go: the id is dropped and the next page requested
    // without telling the service. With the box ticked, the id stays at the front until the
    // confirmation is answered or times out.
    if (!check_->isChecked()) {
        web::BonusIds().PopFront();
        ReqBonusChipInfo();
        return;
    }
    requestedId_ = *front;
    const std::string url =
        web::ConfirmationUrl(baseUrl_, clientId_, platform::WideToUtf8(requestedId_), language_);
    if (!Send(url, ReplyKind::Confirmation)) {
        Log().Log("CBlueChipDlg OnBtnConfirm");
    }
}

void CBlueChipDlg::OnReply(std::u16string_view reply) {
    // Done first for both kinds of reply, so the timer cannot later end a request that has been
    // answered.
    ReplyTimer().Disarm(kReplyTimerKey, request_);
    pending_ = false;
    const std::u16string clientId = platform::Utf8ToWide(clientId_);
    if (kind_ == ReplyKind::OfferPage) {
        web::OfferPageReply page = web::EvaluateOfferPage(reply, clientId, requestedId_, &Log());
        // A page that fails the check is never shown; its offer is skipped and not asked for
        // again.
        if (page.check != web::ReplyCheck::Ok) {
            NextOffer();
            return;
        }
        HideLoading();
        pageBase64_ = std::move(page.pageBase64);
        Post(kShowPageMessage);
        // Every offer is confirmed on its own: the box is cleared for each new page.
        check_->setChecked(false);
        ok_->setEnabled(true);
        return;
    }
    if (web::EvaluateConfirmation(reply, clientId, requestedId_, &Log()) == web::ReplyCheck::Ok) {
        HideLoading();
    }
    // Reached whether or not the confirmation was accepted, so a refused one is not retried. Only
    // an accepted one hides the loading display first.
    NextOffer();
}

void CBlueChipDlg::OnTimeOut(std::uint32_t request) {
    // The flag stops a time-out whose request is already answered; the number stops one from an
    // earlier request. If request 3 was answered and request 4 is waiting, a late time-out for 3
    // is dropped.
    if (!pending_ || request != request_) {
        return; // the reply came first
    }
    Sink().Abort();
    pending_ = false;
    Log().Log("onTimeOut L208");
    NextOffer();
}

// Must run once per finished offer, since each call removes whatever id is in front. With two ids
// waiting, the first call leads to the second offer; the next call empties the list, and the
// posted message then closes the dialog.
void CBlueChipDlg::NextOffer() {
    web::BonusIds().PopFront();
    Post(kRequestNextMessage);
}

// The loading text is hidden only when the page decodes and a view exists. Otherwise it stays, and
// the player can still go on with OK, which OnReply has already enabled.
void CBlueChipDlg::ShowHtml() {
    const std::optional<std::string> html = web::DecodeOfferPage(pageBase64_);
    if (!html) {
        Log().Log("CBlueChipDlg::ShowHtml() pInbuf == NULL");
        return;
    }
    if (view_.view == nullptr) {
        Log().Log("CBlueChipDlg::ShowHtml() spDoc == NULL");
        return;
    }
    loadingText_->hide();
    view_.view->ShowHtml(QByteArray::fromStdString(*html));
}

} // namespace bonus
