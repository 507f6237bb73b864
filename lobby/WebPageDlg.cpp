/*
 * Shows one web page in a dialog that takes shape in Initialise, not in the constructor. The
 * constructor makes the Close button and keeps the language lookup; Initialise sizes the window,
 * makes the view, applies looks and texts and, for the finance page, works out the address and
 * sends the view there. The Close button and the window's own close end with the same result code,
 * so a caller cannot tell them apart.
 */
#include "lobby/WebPageDlg.h"

#include "app/Settings.h"
#include "dialog/ClientObjects.h"
#include "platform/Text.h"
#include "ui/ApplyLook.h"
#include "ui/GradientButton.h"
#include "ui/Language.h"
#include "update/Updater.h"
#include "web/WebQuery.h"

namespace lobby {

namespace {

constexpr QSize kWindowSize{766, 504};
constexpr QSize kBrowserSize{733, 428};
constexpr int kBrowserTop = 11;
constexpr QSize kCloseSize{80, 25};
constexpr int kCloseBandTop = 464;
constexpr std::string_view kDefaultLanguageParameter = "en-us";

} // namespace

CWebPageDlg::CWebPageDlg(int pageKind, dialog::CClientObjects& objects,
                         LanguageParameterLookup languageParameter, QWidget* parent)
    : CWebDialog({}, parent), pageKind_(pageKind), objects_(objects),
      languageParameter_(std::move(languageParameter)) {
    setObjectName(QStringLiteral("132"));
    close_ = new ui::CGradientButton(this); // owned by the dialog
    close_->setObjectName(QString::number(kCloseId));
    close_->setAutoDefault(false); // Enter closes nothing; only a click on Close does
    connect(close_, &QPushButton::clicked, this, [this] { End(kResultClosed); });
}

// The lookup holds the updater by reference and is first called in Initialise, so the updater must
// outlive the dialog.
CWebPageDlg::CWebPageDlg(int pageKind, dialog::CClientObjects& objects, const update::CUpdater& updater,
                         QWidget* parent)
    : CWebPageDlg(
          pageKind, objects, [&updater](std::int32_t number) { return updater.LanguageParameter(number); },
          parent) {}

std::string CWebPageDlg::FinancePageAddress(std::string_view base,
                                            const LanguageParameterLookup& languageParameter,
                                            std::int32_t languageNumber) {
    // Calling an empty std::function would throw, so a missing lookup is treated like a language
    // without a parameter.
    std::string language = languageParameter ? languageParameter(languageNumber) : std::string();
    if (language.empty()) {
        language = kDefaultLanguageParameter;
    }
    return web::FinancePageUrl(base, language);
}

void CWebPageDlg::Initialise() {
    // The size changes, the place stays.
    SetClientSize(kWindowSize);

    xml::CXMLDoc& looks = objects_.lobbyAttribution;
    xml::CXMLDoc& texts = objects_.lobbyText;
    SetBackground(ui::ToQColor(ui::ReadFrameColour(looks, u"root/weblink")));
    const ui::TextLook closeLook = ui::ReadTextLook(looks, u"root/weblink/close");

    // Read after SetClientSize, since the places below are worked out from the new size.
    const QSize client = size();
    view_ = dialog::MakeWebView(*this, &Log());
    view_.widget->setObjectName(QString::number(kBrowserId));
    view_.widget->setGeometry((client.width() - kBrowserSize.width()) / 2, kBrowserTop, kBrowserSize.width(),
                              kBrowserSize.height());
    // With a client height of 504 this is 504 - 20 - 25 = 459: twenty pixels below the view, which
    // ends at 11 + 428 = 439, and twenty above the lower edge.
    const int closeTop = client.height() - (client.height() - kCloseBandTop) / 2 - kCloseSize.height();
    close_->setGeometry((client.width() - kCloseSize.width()) / 2, closeTop, kCloseSize.width(),
                        kCloseSize.height());
    view_.widget->show();
    close_->show();

    ui::ApplyButtonLook(*close_, closeLook, ui::kShadeLogin);
    close_->setText(ui::FromWide(ui::ReadContent(texts, u"root/close")));
    if (pageKind_ == kFinancePage) {
        setWindowTitle(ui::FromWide(ui::ReadContent(texts, u"root/lobby_finance")));
        address_ = FinancePageAddress(web::BaseUrl(), languageParameter_, ui::CurrentLanguageId());
    }
    // A page kind other than kFinancePage leaves address_ empty, and the view then stays without a
    // page. The view pointer can be null although its widget has been placed above.
    if (view_.view != nullptr && !address_.empty()) {
        view_.view->Navigate(QString::fromStdString(address_));
    }
}

void CWebPageDlg::reject() {
    // The window's own close button ends the dialog as Close does; Escape never gets here.
    End(kResultClosed);
}

} // namespace lobby
