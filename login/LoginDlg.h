#pragma once
// The login dialog: connects to the agent server as soon as it opens, shows the verification picture,
// takes user name, password, code, language and the agreement, sends the logon, runs the live update the
// reply asks for and the sub-lobby update, asks for the bonus count and closes with its logged-on flag.

#include "app/Logger.h"
#include "dialog/ClientObjects.h"
#include "dialog/SkinnedDialog.h"
#include "dialog/UpdateObserver.h"
#include "login/AgreementLink.h"
#include "login/LoginPrompts.h"
#include "net/AddressList.h"
#include "net/TimeoutTable.h"
#include "protocol/AgentObserver.h"
#include "ui/ApplyLook.h"
#include "ui/Language.h"
#include "xml/XmlDoc.h"

#include <QImage>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <vector>

class QFrame;
class QLineEdit;

namespace protocol {
class AgentSocket;
}
namespace update {
class CUpdater;
}
namespace web {
class CXMLHTTPEvent;
}
namespace ui {
class CAnimatedPicture;
class CCaptionLabel;
class CCodeEdit;
class CGradientButton;
class CItemColorCombo;
class CMaskedPasswordBox;
class CNotifyLabel;
class CRepaintEdit;
class CSkinLabel;
class CSpokenLabel;
class CSpokenProgress;
class CXCheckBox;
} // namespace ui

namespace login {

// The private messages of the login dialog.
namespace login_message {
inline constexpr std::uint32_t kDisconnected = 0x501;
inline constexpr std::uint32_t kLogon = 0x502;
inline constexpr std::uint32_t kFtpServer = 0x50A;
inline constexpr std::uint32_t kTimeout = 0x50B;
inline constexpr std::uint32_t kAcceptKey = 0x50C;
inline constexpr std::uint32_t kCheckPic = 0x50D;
inline constexpr std::uint32_t kConnected = 0x50E;
inline constexpr std::uint32_t kErrorMsg = 0x50F;
inline constexpr std::uint32_t kAgreement = 0x823;
inline constexpr std::uint32_t kNewPicture = 0x1401;
} // namespace login_message

// The control ids; each control's object name is its id in decimal.
namespace login_control {
inline constexpr int kLogin = 1000;
inline constexpr int kCancel = 1001;
inline constexpr int kLanguageList = 1002;
inline constexpr int kPassword = 1003;
inline constexpr int kUserName = 1004;
inline constexpr int kUserLabel = 1005;
inline constexpr int kPasswordLabel = 1006;
inline constexpr int kLanguageLabel = 1007;
inline constexpr int kNotice = 1008;
inline constexpr int kRegistration = 1009;
inline constexpr int kCodeLabel = 1010;
inline constexpr int kAgreementLink = 1011;
inline constexpr int kCode = 1019;
inline constexpr int kPictureFrame = 1021;
inline constexpr int kAgreementBox = 1034;
} // namespace login_control

// Object names of the controls without an id of their own.
inline constexpr const char* kPictureName = "verifypicture";
inline constexpr const char* kDoubleCharName = "doublechar";

// Everything the dialog works with that outlives it.
struct LoginContext {
    dialog::CClientObjects& objects;
    protocol::AgentSocket& socket;
    update::CUpdater& updater;
    app::CLogger* logger = nullptr;   // the run's trace logger; none when null
    CLoginPrompts* prompts = nullptr; // the real message boxes when null
};

class CLoginDlg : public dialog::CSkinnedDialog,
                  public dialog::CUpdateObserverWnd,
                  public protocol::CAgentObserverBase,
                  private net::CTimeoutSink {
public:
    // Registers with the socket and the updater and reads the time-outs and the language parameters.
    explicit CLoginDlg(LoginContext context, QWidget* parent = nullptr);
    // Gives the socket its null observer back and closes the connection.
    ~CLoginDlg() override;

    // The language the texts are shown in until the player picks another.
    void SetLanguageId(std::int32_t id) { languageId_ = id; }
    std::int32_t LanguageId() const { return languageId_; }
    // Set when the dialog closed after a completed logon.
    bool IsLoggedOn() const { return ResultFlag(); }

    // Client sizes of the full and the compact window.
    static constexpr QSize kFullSize{314, 394};
    static constexpr QSize kCompactSize{314, 249};

    // The two status lines of the live update.
    const QString& FirstStatusLine() const { return statusLine1_; }
    const QString& SecondStatusLine() const { return statusLine2_; }

    // CAgentObserver: on the transport's threads.
    void OnTimeout(int responseCode, int cmdId) override;
    void OnConnected(int errorCode) override;
    void OnDisconnected(int errorCode) override;
    void OnErrorMsg(int errorCode, std::string text) override;
    void OnAcceptKey() override;
    void OnCheckPic(int value, int pictureSize, const std::uint8_t* picture) override;
    void OnLogon(int result, int value, std::string firstText, std::string secondText,
                 std::vector<protocol::LogonEntry> entries) override;
    void OnFtpServer(std::vector<std::string> servers) override;

    // Drawing the dialog without a connection (the skin pictures of the operators' tool). Each lays the
    // dialog out as it looks in one state and does nothing else; called before the dialog is first shown,
    // the dialog then never connects. The ready dialog shows `picture` (a picture block as the server
    // sends it), the placeholder when it is empty.
    void DrawConnecting();
    void DrawReady(std::span<const std::uint8_t> picture = {});
    void DrawUpdating(std::u16string_view file, std::uint32_t total, std::uint32_t received);
    // Asks the prompts the retry question the failure `code` asks, with its texts and buttons.
    void DrawRetry(std::int32_t code);

    // The address the agreement link opens, for the current language and switches.
    std::string AgreementPageUrl(int* status = nullptr);

protected:
    std::optional<dialog::LParam> OnMessage(std::uint32_t message, dialog::WParam w,
                                            dialog::LParam l) override;
    void setVisible(bool visible) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool MayClose() const override;

    // The live update's notifications, on the dialog's thread.
    void OnUpdateStarted() override;
    void OnUpdateFileStarted(const std::u16string& file) override;
    void OnUpdateProgress(std::uint32_t total, std::uint32_t received) override;
    void OnUpdateFileFinished() override;
    void OnUpdateError(const std::u16string& file, std::int32_t code) override;
    void OnUpdateFinished(bool restartNeeded, std::int32_t lastError) override;

    // Shows the bonus error text and closes the dialog logged off; nothing in the logon calls it.
    virtual void OnBonusTimeout();

private:
    struct Messages;

    // Only the notice line is made with the dialog: the first picture of the connecting window shows no
    // other control. The rest is made, skinned and laid out for the dialog's state by MakeControls, once:
    // right after the first paint, or at once by whatever needs a control before that.
    void CreateNoticeLine();
    void MakeControls();
    void CreateControls();
    void InitDialog();
    void LayOutFirst(bool forDrawing);
    void PrepareDrawing();
    void LoadSkin();
    void SkinControls();
    void LayoutControls();
    void LayoutInputs();
    void FillLanguageControl(std::int32_t defaultLanguage, std::optional<int> keepPosition);
    void ShowInputs(bool shown);
    void SetInputsEnabled(bool enabled);
    void SetCompact();
    void ShowAllChildCtrl();
    void ShowFullWindow();
    void SetTabOrder();
    QRect ClientRect(int top = 0) const;
    QWidget* DoubleCharBox() const;
    void PlacePicture();
    void ShowNotice();
    // The names of what draws no words, and the focus marks' colours, for the current language and looks.
    void ApplySpokenTexts();
    // The status lines as assistive technology reads them: a label each and a progress bar.
    void ShowStatusLinesSpoken();

    // Connecting and the events of the connection.
    void Connect();
    bool ConnectHead();
    void HandleConnected(int errorCode);
    void HandleAcceptKey();
    void HandleCheckPic(int pictureSize, const std::uint8_t* picture);
    void HandleNewPicture();
    void HandleLogon(int result, int value, const std::string& updateAddress,
                     const std::vector<protocol::LogonEntry>& entries);
    void HandleErrorMsg(int errorCode, const std::string& text);
    void HandleFtpServer(const std::vector<std::string>& servers);
    void HandleTimeout(int responseCode);
    void HandleDisconnected();
    bool RequestPicture();

    // The retry dialog: true for Try again.
    bool ShowError(std::u16string_view text);
    bool ShowErrorCode(std::int32_t code);
    // ShowError, and a new connection after Try again.
    void RetryWith(std::u16string_view text);
    void RetryWithCode(std::int32_t code);
    void ShowMessage(std::u16string_view text);
    void ShowMessageCode(std::int32_t code);
    std::u16string ErrorText(std::int32_t code);

    void OnBtnLogin();
    void OnCancel();
    void OnAgreementClicked(bool checked);
    void OnLanguageChanged(int index);
    void OpenAgreement();
    void LogonDone();
    void CloseLoggedOff();
    void AfterUpdate();
    void SendBonusCountRequest();
    void StartNoticeRequest(bool languageChange);
    void OnWebReply(std::u16string_view reply);
    void OnBonusReplyTimeout();
    std::u16string BonusErrorText();

    // net::CTimeoutSink: the bonus count reply timer, on its tick thread.
    void OnExpire(std::uint32_t key, std::uint32_t id) override;

    app::CLogger& Log() { return *logger_; }
    std::string WebParam(std::int32_t id) const;

    LoginContext context_;
    app::CNullLogger nullLogger_;
    app::CLogger* logger_;
    CLoginPrompts defaultPrompts_;
    CLoginPrompts* prompts_;

    std::int32_t languageId_ = -1;
    std::int32_t timeoutConnect_ = 60;
    std::int32_t timeoutValidation_ = 60;
    std::int32_t timeoutVerifyCode_ = 60;
    std::int32_t timeoutLogin_ = 60;
    ui::LanguageParamMap languageParams_;
    ui::LanguageList languages_;
    ui::LoginSkin skin_;
    QImage logo_;
    // The logo read on a second thread while the window is first made, and the file it is read from.
    std::future<QImage> logoRead_;
    std::u16string logoReadFile_;

    std::vector<net::AddressRecord> addresses_;
    bool errorShown_ = false;
    // Set while the key exchange, the logon request or the request for update servers waits for its
    // reply: a reply is acted on only then, so one the server repeats, or one nothing asked for, neither
    // starts an update of its own nor brings back the form while an update runs.
    bool keyExchangeAwaited_ = false;
    bool logonAwaited_ = false;
    bool updateServersAwaited_ = false;
    std::atomic<bool> serverError_{false};
    bool updateFailed_ = false;
    bool updateRetried_ = false;
    bool subLobbyStepDone_ = false;
    int subLobbyKind_ = 0;
    bool bonusCountPending_ = false;
    bool inputsShown_ = false;
    bool initialised_ = false;
    bool laidOut_ = false;
    bool controlsMade_ = false;
    bool controlsQueued_ = false;
    // The default language the list was first filled with, read before the dialog chose its language.
    std::int32_t listedLanguage_ = 0;
    std::u16string notice_;
    QString statusLine1_;
    QString statusLine2_;
    net::CTimeoutTable replyTimer_;
    std::unique_ptr<web::CXMLHTTPEvent> web_;
    xml::CXMLDoc scratch_;

    // The controls, owned by the dialog through Qt's parent chain; all but the notice line are null until
    // MakeControls has run.
    ui::CGradientButton* login_ = nullptr;
    ui::CGradientButton* cancel_ = nullptr;
    ui::CItemColorCombo* languageList_ = nullptr;
    ui::CRepaintEdit* password_ = nullptr;
    ui::CRepaintEdit* userName_ = nullptr;
    ui::CCodeEdit* code_ = nullptr;
    ui::CSkinLabel* userLabel_ = nullptr;
    ui::CSkinLabel* passwordLabel_ = nullptr;
    ui::CSkinLabel* languageLabel_ = nullptr;
    ui::CSkinLabel* codeLabel_ = nullptr;
    ui::CSkinLabel* notice_label_ = nullptr;
    ui::CCaptionLabel* registration_ = nullptr;
    ui::CNotifyLabel* agreementLink_ = nullptr;
    QFrame* frame_ = nullptr;
    ui::CXCheckBox* agreementBox_ = nullptr;
    ui::CAnimatedPicture* picture_ = nullptr;
    std::unique_ptr<ui::CMaskedPasswordBox> doubleChar_;
    ui::CSpokenProgress* statusProgress_ = nullptr;
    ui::CSpokenLabel* statusFile_ = nullptr;
    ui::CSpokenLabel* statusPercent_ = nullptr;
};

} // namespace login
