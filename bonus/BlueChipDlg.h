#pragma once
// The bonus chip offers waiting for the player: for the id at the front of the process-wide bonus id list
// the offer page is fetched from the bonus service and shown, the player confirms it with the check box
// and OK or lets it go, and the dialog moves on to the next id until the list is empty. Every id leaves the
// list exactly once, whatever the service answers or fails to answer.

#include "dialog/WebDialog.h"
#include "dialog/WebView.h"

#include <cstdint>
#include <string>

namespace dialog {
struct CClientObjects;
}
namespace ui {
class CGradientButton;
class CSkinLabel;
class CXCheckBox;
} // namespace ui

namespace bonus {

class CBlueChipDlg : public dialog::CWebDialog {
public:
    static constexpr int kBrowserId = 1030;
    static constexpr int kCheckBoxId = 1024;
    static constexpr int kOkId = 1025;
    static constexpr int kLoadingTextId = 1029;
    // The dialog closes itself when the list is empty; its owner does not look at the result.
    static constexpr int kResultClosed = 2;

    // The dialog's private messages: request the next offer page, the reply timer ran out, show a page.
    static constexpr std::uint32_t kRequestNextMessage = 0x720;
    static constexpr std::uint32_t kTimeoutMessage = kReplyTimeoutMessage;
    static constexpr std::uint32_t kShowPageMessage = 0x722;

    enum class ReplyKind { OfferPage = 0, Confirmation = 1 };

    using Options = dialog::CWebDialog::Options;

    // `clientId` is the client id of the lobby protocol layer (getClientId), sent with every request.
    CBlueChipDlg(dialog::CClientObjects& objects, int clientId, QWidget* parent = nullptr);
    CBlueChipDlg(dialog::CClientObjects& objects, int clientId, Options options, QWidget* parent = nullptr);

    dialog::CWebView* WebView() const { return view_.view; }
    ui::CXCheckBox& CheckBox() const { return *check_; }
    ui::CGradientButton& OkButton() const { return *ok_; }
    // Whether a request is waiting for its reply, and which.
    bool ReplyPending() const { return pending_; }
    ReplyKind PendingKind() const { return kind_; }
    const std::u16string& RequestedId() const { return requestedId_; }

protected:
    void Initialise() override;
    void reject() override;
    std::optional<dialog::LParam> OnMessage(std::uint32_t message, dialog::WParam w,
                                            dialog::LParam l) override;

private:
    void ReqBonusChipInfo();
    void OnBtnConfirm();
    void ShowHtml();
    void OnReply(std::u16string_view reply);
    void OnTimeOut(std::uint32_t request);
    // Arms the reply timer for a new request and sends it; false when it could not be sent.
    bool Send(const std::string& url, ReplyKind kind);
    // The front id is done with: off the list, and on to the next.
    void NextOffer();

    dialog::CClientObjects& objects_;
    const int clientIdNumber_;

    std::string baseUrl_;
    std::string clientId_;
    std::string language_;
    std::int32_t timeout_ = 90;
    std::u16string requestedId_;
    ReplyKind kind_ = ReplyKind::OfferPage;
    bool pending_ = false;
    // Counts the requests sent; a time-out of an earlier request is dropped.
    std::uint32_t request_ = 0;
    // The offer page to show, Base64 as the service sent it.
    std::string pageBase64_;

    dialog::PlacedWebView view_;
    ui::CXCheckBox* check_ = nullptr; // the controls are owned by the dialog through Qt's parent chain
    ui::CGradientButton* ok_ = nullptr;
    ui::CSkinLabel* loadingText_ = nullptr;
};

} // namespace bonus
