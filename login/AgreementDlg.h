#pragma once
// The operator's agreement, a web page shown in an embedded view, opened modally from the login dialog's
// agreement link. Its Accept and Refuse buttons start hidden and Enter stands for Accept (on a focused
// button, for that button), Escape for Close; an accept for the LC lobby asks the bonus service how many
// bonus chips wait before the dialog closes.

#include "dialog/WebDialog.h"
#include "dialog/WebView.h"
#include "login/LoginPrompts.h"

#include <functional>
#include <string>
#include <string_view>

namespace dialog {
struct CClientObjects;
}
namespace ui {
class CGradientButton;
class CSkinLabel;
} // namespace ui

namespace login {

class CAgreementDlg : public dialog::CWebDialog {
public:
    // Control ids, also the controls' object names.
    static constexpr int kBrowserId = 1012;
    static constexpr int kAcceptId = 1010;
    static constexpr int kRefuseId = 1011;
    static constexpr int kCloseId = 1017;
    static constexpr int kLoadingTextId = 1029;

    // Accept without a bonus request; Refuse; every other close (the Close button, the window's close,
    // the end of a bonus request) ends with the cancel result.
    static constexpr int kResultAccepted = 359;
    static constexpr int kResultRefused = 1;
    static constexpr int kResultClosed = 2;

    // "nstatus=" of the page address: the bonus count is asked only after an accept with status 1.
    static constexpr int kStatusLcLobby = 1;

    struct Options : dialog::CWebDialog::Options {
        // The message boxes; the plain boxes when null.
        CLoginPrompts* prompts = nullptr;
    };

    // `clientId` is the client id of the lobby protocol layer (getClientId), sent with the bonus count.
    CAgreementDlg(dialog::CClientObjects& objects, int clientId, QWidget* parent = nullptr);
    CAgreementDlg(dialog::CClientObjects& objects, int clientId, Options options, QWidget* parent = nullptr);
    ~CAgreementDlg() override;

    // The page address (UTF-8) and the status sent with it: 1 or 2, 0 when none was sent.
    void SetPageParameters(std::string_view url, int status);

    // What the login dialog's agreement link runs: the dialog for the page, modally; its result.
    static int RunAgreement(QWidget* parent, dialog::CClientObjects& objects, std::string_view url,
                            int status, int clientId);
    // Makes RunAgreement the login dialog's agreement opener; `clientId` is asked each time the link opens.
    static void InstallAgreementOpener(dialog::CClientObjects& objects, std::function<int()> clientId);

    dialog::CWebView* WebView() const { return view_.view; }
    ui::CGradientButton& AcceptButton() const { return *accept_; }
    ui::CGradientButton& RefuseButton() const { return *refuse_; }
    ui::CGradientButton& CloseButton() const { return *close_; }

protected:
    void Initialise() override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;
    std::optional<dialog::LParam> OnMessage(std::uint32_t message, dialog::WParam w,
                                            dialog::LParam l) override;

private:
    void OnAccept();
    void OnRefuse();
    void OnCloseButton();
    void OnReply(std::u16string_view reply);
    void OnTimeOut();
    void ShowBonusError();
    void ShowMessage(std::u16string_view text);

    dialog::CClientObjects& objects_;
    const int clientId_;
    CLoginPrompts ownPrompts_;
    CLoginPrompts& prompts_;
    std::string url_;
    int status_ = 0;

    dialog::PlacedWebView view_;
    ui::CGradientButton* accept_ = nullptr; // the controls are owned by the dialog through Qt's parent chain
    ui::CGradientButton* refuse_ = nullptr;
    ui::CGradientButton* close_ = nullptr;
    ui::CSkinLabel* loadingText_ = nullptr;
};

} // namespace login
