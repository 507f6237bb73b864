#pragma once
// An operator web page in a skinned modal dialog with an embedded view and one Close button; the client
// shows the finance (cashier) page in it when a one-kind sub-lobby asks for it.

#include "dialog/WebDialog.h"
#include "dialog/WebView.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace dialog {
struct CClientObjects;
}
namespace update {
class CUpdater;
}
namespace ui {
class CGradientButton;
}

namespace lobby {

class CWebPageDlg : public dialog::CWebDialog {
public:
    static constexpr int kBrowserId = 1013;
    static constexpr int kCloseId = 1017;
    // The one page kind the client shows.
    static constexpr int kFinancePage = 1;
    static constexpr int kResultClosed = 1;

    // The web-service language parameter of a language number, empty when there is none: the updater's
    // map from the version file.
    using LanguageParameterLookup = std::function<std::string(std::int32_t languageNumber)>;

    CWebPageDlg(int pageKind, dialog::CClientObjects& objects, LanguageParameterLookup languageParameter,
                QWidget* parent = nullptr);
    CWebPageDlg(int pageKind, dialog::CClientObjects& objects, const update::CUpdater& updater,
                QWidget* parent = nullptr);

    // The address of the finance page: [url] url of system.ini, "ntypes=15", then "nlanguage=" with the
    // language parameter of `languageNumber`, "en-us" when the lookup has none.
    static std::string FinancePageAddress(std::string_view base,
                                          const LanguageParameterLookup& languageParameter,
                                          std::int32_t languageNumber);

    // The address the view was sent to (UTF-8).
    const std::string& Address() const { return address_; }
    dialog::CWebView* WebView() const { return view_.view; }
    ui::CGradientButton& CloseButton() const { return *close_; }

protected:
    void Initialise() override;
    void reject() override;

private:
    const int pageKind_;
    dialog::CClientObjects& objects_;
    LanguageParameterLookup languageParameter_;
    std::string address_;
    dialog::PlacedWebView view_;
    ui::CGradientButton* close_ = nullptr; // owned by the dialog through Qt's parent chain
};

} // namespace lobby
