/*
 * Takes the player from connecting to an agent server to a finished logon: key exchange,
 * verification picture, logon request, live update and, for the LC lobby alone, the bonus count.
 * Socket callbacks are turned into messages that are sent or posted to the dialog, and OnMessage
 * passes them to the Handle methods. The awaited flags tie key, logon and update-server replies to
 * an open request; a reply nobody waits for is logged and dropped. Most failures meet in
 * ShowError, whose retry dialog leads back to Connect or ends the dialog. The inputs are made late
 * by MakeControls, so code that touches them calls it first.
 */
#include "login/LoginDlg.h"

#include "app/Browser.h"
#include "app/Settings.h"
#include "app/SystemChecks.h"
#include "dialog/ErrorCatalogue.h"
#include "login/LoginInputs.h"
#include "login/VerifyPicture.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Secrets.h"
#include "platform/Text.h"
#include "protocol/AgentSocket.h"
#include "ui/AnimatedPicture.h"
#include "ui/CaptionLabel.h"
#include "ui/CodeEdit.h"
#include "ui/FocusMark.h"
#include "ui/GradientButton.h"
#include "ui/ItemColorCombo.h"
#include "ui/MaskedPasswordBox.h"
#include "ui/NotifyLabel.h"
#include "ui/ProgressDisplay.h"
#include "ui/RepaintEdit.h"
#include "ui/SecretText.h"
#include "ui/SpokenTexts.h"
#include "ui/XCheckBox.h"
#include "update/RestartHandoff.h"
#include "update/Updater.h"
#include "web/BonusIds.h"
#include "web/BonusReplies.h"
#include "web/WebQuery.h"
#include "web/XmlHttpEvent.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace login {

namespace {

namespace id = login_control;
namespace msg = login_message;
namespace err = dialog::error_code;

// The text shown in the retry dialog when the socket cannot be made.
constexpr std::u16string_view kNetworkFailed = u"Failed to initialize The network!";
constexpr std::u16string_view kInvalidLanguage = u"Invalid Language ID";
constexpr std::u16string_view kLobbyXmlFailed = u"Failed to Load Xml!";

// The key of the bonus count reply in the dialog's own time-out table.
constexpr std::uint32_t kBonusReplyKey = 30;

// Status lines: 194 pixels wide, centred, in Arial 9 pt.
constexpr int kStatusWidth = 194;

// The decimal control id doubles as the Qt object name, so a control can be looked up by its id.
QString ObjectName(int controlId) {
    return QString::number(controlId);
}

// A bitmap's resolution would make the control draw it larger than its pixels (a 72-dpi picture by a
// third), over the agreement box below it: the copy shown says nothing of its resolution.
std::vector<std::uint8_t> ShownAtPixelSize(std::vector<std::uint8_t> picture) {
    // Offset 38 is the 14-byte file header plus 24 bytes into the info header, where the
    // horizontal and vertical resolution stand as two four-byte fields; the eight zeros cover
    // both.
    constexpr std::size_t kResolution = 38;
    // 54 bytes are the file header plus a 40-byte info header. Shorter data, or data without the
    // BM mark, is returned unchanged.
    if (picture.size() >= 54 && picture[0] == 'B' && picture[1] == 'M') {
        std::fill_n(picture.begin() + kResolution, 8, 0);
    }
    return picture;
}

// A picture read as the format its name gives. Left to guess, Qt loads every image-format plugin and asks
// each about the file before it tries its own formats; its content decides only when the name lies.
QImage ReadPicture(const QString& file) {
    // The suffix is lowered first, so LOGO.BMP and logo.bmp both ask for the "bmp" format.
    QImageReader byName(file, QFileInfo(file).suffix().toLower().toLatin1());
    byName.setAutoDetectImageFormat(false);
    QImage picture = byName.read();
    if (picture.isNull()) {
        // Second try with detection by content, so a JPEG named .bmp still loads. If this fails
        // too, the null picture goes back and the caller has to test for it.
        picture.load(file);
    }
    return picture;
}

std::string LogoPath(const std::u16string& file) {
    return platform::NativePath(platform::WideToUtf8(app::ModulePath(file)));
}

// The skin's logo read as the dialog draws it: magenta is the pictures' transparent key, as everywhere in
// the skin.
QImage ReadLogo(const std::string& path) {
    // This runs on a worker thread when setVisible reads ahead, so it must keep to QImage and
    // touch no widget and no member of the dialog.
    QImage logo = ReadPicture(QString::fromStdString(path));
    if (logo.isNull()) {
        return logo;
    }
    // In ARGB32 each pixel is one QRgb, which is what lets the scan lines be cast and rewritten in
    // place below.
    logo = logo.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = ui::system_colour::kMagenta.rgb();
    for (int y = 0; y < logo.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(logo.scanLine(y));
        for (int x = 0; x < logo.width(); ++x) {
            // Alpha is forced to full before the comparison, so the key colour matches whatever
            // alpha the file stored. The match is exact: a pixel one step off the key stays
            // opaque. Zero is fully transparent.
            if ((line[x] | 0xFF000000u) == key) {
                line[x] = 0;
            }
        }
    }
    return logo;
}

// Arguments of the sent messages, on the sender's stack while the dialog handles them.
struct LogonArgs {
    // Zero is an accepted logon. For other results HandleLogon shows `value` as an error code and
    // leaves the addresses unread.
    int result;
    int value;
    const std::string* updateAddress;
    const std::vector<protocol::LogonEntry>* entries;
};
struct ErrorMsgArgs {
    int code;
    const std::string* text;
};

// Packs a pointer into a message parameter. It belongs with Send, which waits for the handler: in
// a posted message the object could be gone before the dialog reads it.
template <typename T> dialog::LParam ToParam(const T* pointer) {
    return reinterpret_cast<dialog::LParam>(pointer);
}
// T must be the type the sender packed for this message, as the cast checks nothing, and the
// pointer must not be null because it is dereferenced here.
template <typename T> const T& FromParam(dialog::LParam l) {
    return *reinterpret_cast<const T*>(l);
}

} // namespace

// Logger and prompts fall back to the dialog's own members when the context brings none, so the
// rest of the class uses both without a null test.
CLoginDlg::CLoginDlg(LoginContext context, QWidget* parent)
    : dialog::CSkinnedDialog(parent), dialog::CUpdateObserverWnd(*this, &context.updater), context_(context),
      logger_(context.logger != nullptr ? context.logger : &nullLogger_),
      prompts_(context.prompts != nullptr ? context.prompts : &defaultPrompts_) {
    // The hints are named one by one and leave out a maximise button: the controls sit at fixed
    // coordinates and would not follow a larger window.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(ui::MakeFont(u"Arial", ui::PointHeight(12), ui::kWeightNormal));
    // From here on the socket can call into this dialog, so the destructor has to take the
    // registration back before the members go.
    context_.socket.setObserver(this);
    // The time-outs are read once per dialog; a change in system.ini counts from the next dialog
    // on.
    timeoutConnect_ = app::SystemIni::TimeoutConnect();
    timeoutValidation_ = app::SystemIni::TimeoutValidation();
    timeoutVerifyCode_ = app::SystemIni::TimeoutVerifyCode();
    timeoutLogin_ = app::SystemIni::TimeoutLogin();
    languageParams_ = ui::BuildLanguageParamMap();
    // Expired entries arrive in OnExpire. The one key armed in this dialog's own table is that of
    // the bonus count.
    replyTimer_.SetSink(this);
    web_ = std::make_unique<web::CXMLHTTPEvent>(this, *logger_);
    CreateNoticeLine();
}

CLoginDlg::~CLoginDlg() {
    // The edits keep the password for another try while the dialog is open; it goes with the dialog.
    if (password_ != nullptr) {
        // The edit is null when the dialog goes before its controls were made.
        ui::WipeEditText(*password_);
    }
    if (doubleChar_) {
        doubleChar_->WipePassword();
    }
    // Senders waiting on the dialog are released first: they hold the socket's observer lock. No update
    // notification may reach the dialog while its parts are being destroyed.
    Link().Close();
    Detach();
    // The timer loses its sink and the web request object goes while the other members still
    // exist, so neither can call OnExpire or OnWebReply on a half-destroyed dialog.
    replyTimer_.SetSink(nullptr);
    web_.reset();
    // The observer is removed before the socket is closed, so the close has no dialog left to
    // notify.
    context_.socket.resetObserver();
    context_.socket.Close();
}

// --- controls and looks
// ---------------------------------------------------------------------------------------

void CLoginDlg::CreateNoticeLine() {
    notice_label_ = new ui::CSkinLabel(this);
    notice_label_->setObjectName(ObjectName(id::kNotice));
    notice_label_->setFocusPolicy(Qt::NoFocus);
    // Given its place now: a child that has no size of its own when the dialog is shown is fitted to its
    // text, and measuring text loads the font database, before the first paint.
    notice_label_->setGeometry(0, kCompactSize.height() - 20, 312, 20);
    // Shown right after the window itself (setVisible). A child shown with its window tells the
    // accessibility bridge before the window is put on the screen, and the bridge's first event waits for
    // the session bus; after the window's own show, that wait overlaps the display server's mapping and
    // the dialog's first layout runs while the bus is still being connected.
    notice_label_->hide();
}

// Makes the inputs once; later calls return at once, which is why callers need not ask whether the
// controls exist. It runs either before the first layout, which then does the skinning, or after
// it, when this method brings the new controls level with the dialog's state.
void CLoginDlg::MakeControls() {
    if (controlsMade_) {
        return;
    }
    // Set before the work starts, because LayoutInputs and ShowInputs below lead back into this
    // method and must find it done.
    controlsMade_ = true;
    CreateControls();
    if (!laidOut_) {
        // The first layout skins and places them itself.
        return;
    }
    // The dialog is laid out already: the controls catch up with its looks and its state.
    SkinControls();
    // listedLanguage_ was remembered by the first layout, which could not fill a list that did not
    // exist yet.
    FillLanguageControl(listedLanguage_, std::nullopt);
    LayoutInputs();
    ShowInputs(inputsShown_);
    update();
}

// The widgets are children of the dialog and freed by Qt. The masked password box differs: its
// object is held by a unique_ptr, while its container is a child of the dialog.
void CLoginDlg::CreateControls() {
    const auto name = [](QWidget* widget, int controlId) {
        widget->setObjectName(ObjectName(controlId));
        return widget;
    };
    login_ = new ui::CGradientButton(this);
    cancel_ = new ui::CGradientButton(this);
    name(login_, id::kLogin);
    name(cancel_, id::kCancel);
    // Neither button may claim Enter for itself; eventFilter decides what Enter does from the
    // control that has the focus.
    for (ui::CGradientButton* button : {login_, cancel_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(login_, &QPushButton::clicked, this, [this] { OnBtnLogin(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });

    languageList_ = new ui::CItemColorCombo(this);
    name(languageList_, id::kLanguageList);
    // The activated signal comes from a choice by the player and not from a selection set in code,
    // so refilling the list does not start another language change.
    connect(languageList_, &QComboBox::activated, this, [this](int index) { OnLanguageChanged(index); });

    password_ = new ui::CRepaintEdit(this);
    name(password_, id::kPassword);
    password_->setEchoMode(QLineEdit::Password);
    userName_ = new ui::CRepaintEdit(this);
    name(userName_, id::kUserName);
    code_ = new ui::CCodeEdit(this);
    name(code_, id::kCode);
    // The code field takes digits and at most four of them, so the logon needs to test it for
    // being empty and nothing more.
    code_->SetAdmitted(ui::Classes(ui::CharClass::Digit));
    code_->SetMaxLength(4);

    userLabel_ = new ui::CSkinLabel(this);
    passwordLabel_ = new ui::CSkinLabel(this);
    languageLabel_ = new ui::CSkinLabel(this);
    codeLabel_ = new ui::CSkinLabel(this);
    name(userLabel_, id::kUserLabel);
    name(passwordLabel_, id::kPasswordLabel);
    name(languageLabel_, id::kLanguageLabel);
    name(codeLabel_, id::kCodeLabel);
    for (ui::CSkinLabel* label : {userLabel_, passwordLabel_, languageLabel_}) {
        label->SetDrawFlags(Qt::AlignRight | Qt::AlignVCenter);
    }
    codeLabel_->SetDrawFlags(Qt::AlignVCenter);

    registration_ = new ui::CCaptionLabel(this);
    name(registration_, id::kRegistration);
    registration_->SetUnderline(true);
    registration_->setCursor(Qt::PointingHandCursor);
    registration_->SetLinkOpener(
        [this](const std::u16string& link) { app::OpenInBrowser(platform::WideToUtf8(link), &Log()); });
    agreementLink_ = new ui::CNotifyLabel(this);
    name(agreementLink_, id::kAgreementLink);
    agreementLink_->SetMessage(msg::kAgreement);
    agreementLink_->setCursor(Qt::PointingHandCursor);
    // A click on the link goes through the dialog's own message path and ends in OpenAgreement.
    agreementLink_->SetReceiver([this](std::uint32_t message) { Send(message); });

    frame_ = new QFrame(this);
    name(frame_, id::kPictureFrame);
    frame_->setFrameShape(QFrame::Box);
    frame_->hide();

    agreementBox_ = new ui::CXCheckBox(this);
    name(agreementBox_, id::kAgreementBox);
    // The tick is restored from system.ini. setChecked does not raise the clicked signal, so
    // restoring it does not write it back through OnAgreementClicked.
    agreementBox_->setChecked(app::SystemIni::AgreementAccept() == 1);
    connect(agreementBox_, &QCheckBox::clicked, this, [this](bool checked) { OnAgreementClicked(checked); });

    picture_ = new ui::CAnimatedPicture(this);
    picture_->setObjectName(QString::fromLatin1(kPictureName));
    picture_->setGeometry(0, 0, 100, 100);
    // With forwarding on, a click reaches the dialog as a CPictureClickEvent, which event() turns
    // into a request for a new picture.
    picture_->SetClickForwarding(true);
    picture_->setCursor(Qt::PointingHandCursor);
    picture_->hide();

    // With this setting the masked box takes the place of the plain password edit. The plain edit
    // is still made, so code that skins or wipes it needs no extra test, but ShowInputs keeps it
    // hidden.
    if (context_.objects.setXml.DoubleChar()) {
        doubleChar_ = std::make_unique<ui::CMaskedPasswordBox>();
        doubleChar_->Create(QRect(130, 150, 130, 20), *this);
        doubleChar_->Container()->setObjectName(QString::fromLatin1(kDoubleCharName));
        doubleChar_->Container()->hide();
    }

    // These are the controls on which Enter is caught by eventFilter. The links and the picture
    // are left out and keep their own keys.
    for (QWidget* input : std::initializer_list<QWidget*>{userName_, password_, code_, languageList_, login_,
                                                          cancel_, agreementBox_}) {
        input->installEventFilter(this);
    }
    if (doubleChar_) {
        doubleChar_->VisibleEdit()->installEventFilter(this);
    }
    for (QWidget* label :
         std::initializer_list<QWidget*>{userLabel_, passwordLabel_, languageLabel_, codeLabel_}) {
        label->setFocusPolicy(Qt::NoFocus);
    }
    // Each label names the control it stands before, for assistive technology.
    userLabel_->setBuddy(userName_);
    // The label has to name the edit the player sees, which is the masked box's visible one when
    // that box exists.
    passwordLabel_->setBuddy(doubleChar_ ? static_cast<QWidget*>(doubleChar_->VisibleEdit()) : password_);
    languageLabel_->setBuddy(languageList_);
    codeLabel_->setBuddy(code_);
    // What the dialog draws itself while it updates.
    statusProgress_ = new ui::CSpokenProgress(this);
    statusFile_ = new ui::CSpokenLabel(this);
    statusPercent_ = new ui::CSpokenLabel(this);
    // They stay hidden until ShowStatusLinesSpoken has a status line to give them.
    for (QWidget* spoken : std::initializer_list<QWidget*>{statusProgress_, statusFile_, statusPercent_}) {
        spoken->hide();
    }
    SetTabOrder();
}

// Runs once the controls exist and again whenever SkinControls has given the registration link its
// address, since the link can be focused from then on.
void CLoginDlg::SetTabOrder() {
    QWidget* passwordInput = doubleChar_ ? static_cast<QWidget*>(doubleChar_->VisibleEdit()) : password_;
    // The picture, the agreement link and the registration link take the focus too, so that a keyboard
    // player can ask for a new code and open the pages.
    const std::vector<QWidget*> order{userName_,      passwordInput, languageList_, code_,   picture_,
                                      agreementLink_, agreementBox_, login_,        cancel_, registration_};
    // Each call links one neighbouring pair: the ten controls need nine calls, and the loop stops
    // before the last one, which has no successor.
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        setTabOrder(order[i], order[i + 1]);
    }
    if (doubleChar_) {
        // The hidden edit takes the keys through the visible one; Tab never stops on it.
        doubleChar_->HiddenEdit()->setFocusPolicy(Qt::NoFocus);
    }
}

// Reads looks, texts and logo for languageId_, so a language change must set that member first. It
// also rebuilds languages_, which FillLanguageControl depends on.
void CLoginDlg::LoadSkin() {
    dialog::CClientObjects& objects = context_.objects;
    skin_ = ui::ReadLoginSkin(objects.loginAttribution, objects.loginText, languageId_);
    languages_ = ui::BuildLanguageList(objects.loginText);
    logo_ = QImage();
    // Collects the logo decoded ahead by setVisible. get() waits for the thread and leaves the
    // future invalid, so a later language change skips this block and reads its logo below.
    if (logoRead_.valid()) {
        QImage read = logoRead_.get();
        // The decoded picture counts only if the skin names the same file; otherwise it is thrown
        // away.
        if (logoReadFile_ == skin_.logo) {
            logo_ = std::move(read);
        }
    }
    // Reached when nothing was read ahead, when the names differ or when the early read failed. A
    // logo that still cannot be read stays null, and paintEvent then draws the background alone.
    if (logo_.isNull() && !skin_.logo.empty()) {
        logo_ = ReadLogo(LogoPath(skin_.logo));
    }
    setWindowTitle(ui::FromWide(skin_.title));
    ui::ApplyLabelLook(*notice_label_, skin_.homepage, false);
    if (controlsMade_) {
        SkinControls();
    }
    update();
}

// Needs both the controls and a loaded skin_. LoadSkin calls it when the controls exist,
// MakeControls when the skin was there first.
void CLoginDlg::SkinControls() {
    ui::ApplyLabelLook(*userLabel_, skin_.userLabel, skin_.userBold);
    ui::ApplyLabelLook(*passwordLabel_, skin_.passwordLabel, skin_.passwordBold);
    ui::ApplyLabelLook(*languageLabel_, skin_.languageLabel, skin_.languageBold);
    ui::ApplyLabelLook(*codeLabel_, skin_.codeLabel, false);
    ui::ApplyLabelLook(*registration_, skin_.registerLink, false);
    registration_->SetUnderline(true);
    ui::ApplyLabelLook(*agreementLink_, skin_.agreementLink, false);
    ui::ApplyButtonLook(*login_, skin_.confirm, ui::kShadeLogin);
    ui::ApplyButtonLook(*cancel_, skin_.cancel, ui::kShadeLogin);
    ui::ApplyCheckBoxLook(*agreementBox_, skin_.checkBox);
    ui::ApplyEditLook(*userName_, skin_.userEdit);
    ui::ApplyEditLook(*password_, skin_.passwordEdit);
    ui::ApplyEditLook(*code_, skin_.codeEdit);
    if (doubleChar_) {
        ui::ApplyEditLook(*doubleChar_->VisibleEdit(), skin_.passwordEdit);
        ui::ApplyEditLook(*doubleChar_->HiddenEdit(), skin_.passwordEdit);
    }
    ui::ApplyListLook(*languageList_, skin_.languageList);

    userLabel_->SetText(skin_.userText);
    passwordLabel_->SetText(skin_.passwordText);
    languageLabel_->SetText(skin_.languageText);
    codeLabel_->SetText(skin_.codeText);
    login_->setText(ui::FromWide(skin_.confirmText));
    cancel_->setText(ui::FromWide(skin_.cancelText));
    registration_->SetText(skin_.registerText);
    agreementLink_->SetText(skin_.agreementText);
    agreementBox_->SetCaption(skin_.acceptText);
    ApplySpokenTexts();

    if (context_.objects.setXml.Registration()) {
        // The address carries the language parameter of languageId_, so it is built anew with each
        // skin.
        registration_->SetLink(platform::Utf8ToWide(
            web::RegistrationUrl(web::BaseUrl(), ui::GetLanguageParam(languageParams_, languageId_))));
        // The link takes the focus only now that it has an address: its place in the order follows.
        SetTabOrder();
    }
}

// Fills the list with the default language selected, unless `keepPosition` names a valid entry.
// With three entries, position 2 selects the last one, while 3 is ignored and the default stays.
void CLoginDlg::FillLanguageControl(std::int32_t defaultLanguage, std::optional<int> keepPosition) {
    if (!controlsMade_) {
        // The list is filled when it is made.
        return;
    }
    std::optional<ui::LanguageChoices> choices = ui::MakeLanguageChoices(languages_, defaultLanguage);
    // Without choices the list keeps what it holds.
    if (!choices) {
        return;
    }
    if (keepPosition && *keepPosition >= 0 &&
        static_cast<std::size_t>(*keepPosition) < choices->items.size()) {
        choices->selected = static_cast<std::size_t>(*keepPosition);
    }
    ui::FillLanguageList(*languageList_, *choices);
}

void CLoginDlg::LayoutControls() {
    if (controlsMade_) {
        LayoutInputs();
    }
    // The width is an upper bound: ShowNotice fits the text to the label or the window, whichever
    // is narrower.
    notice_label_->setGeometry(0, height() - 20, 342, 20);
    ShowNotice();
}

// Places the inputs at fixed coordinates of the full window. The plain password edit and the
// masked box share one place, which works because ShowInputs shows just one of them.
void CLoginDlg::LayoutInputs() {
    userLabel_->setGeometry(0, 123, 120, 20);
    passwordLabel_->setGeometry(0, 153, 120, 20);
    languageLabel_->setGeometry(0, 185, 120, 30);
    codeLabel_->setGeometry(0, 217, 120, 30);
    userName_->setGeometry(130, 120, 130, 20);
    password_->setGeometry(130, 150, 130, 20);
    if (QWidget* box = DoubleCharBox()) {
        box->setGeometry(130, 150, 130, 20);
    }
    languageList_->setGeometry(130, 180, 130, 20);
    code_->setGeometry(130, 214, 63, 20);
    frame_->setGeometry(195, 215, 66, 18);
    PlacePicture();
    agreementBox_->setGeometry(196, 244, 63, 20);
    agreementLink_->setGeometry(0, 246, 193, 20);
    login_->setGeometry(65, 275, 80, 25);
    cancel_->setGeometry(167, 275, 80, 25);
    registration_->setGeometry(46, 310, 220, 20);
    // The shaded faces are built for the buttons' size.
    ui::ApplyButtonLook(*login_, skin_.confirm, ui::kShadeLogin);
    ui::ApplyButtonLook(*cancel_, skin_.cancel, ui::kShadeLogin);
}

void CLoginDlg::PlacePicture() {
    MakeControls();
    // The control keeps the size of the picture it holds, up to its place in the layout: a taller picture
    // (the server's may be 64 x 32) is cut there instead of covering the agreement check box below it.
    const QRect place(196, 216, 70, 21);
    // A 64 x 32 picture is cut to 64 x 21, while a 60 x 20 one keeps its size. The size comes from
    // the picture held at this moment, so this has to run after LoadFromMemory.
    picture_->setGeometry(QRect(place.topLeft(), picture_->size().boundedTo(place.size())));
}

void CLoginDlg::ShowNotice() {
    // The operator's notice may be longer than the line: cut at a whole character with an ellipsis, the
    // whole text in the tooltip and for a screen reader.
    const QString whole = ui::FromWide(notice_);
    // Four pixels are kept free: a 312-pixel label in a window at least that wide leaves 308 for
    // the text.
    const int room = std::min(notice_label_->width(), width()) - 4;
    // Measured in the label's own font; another font would put the cut in the wrong place.
    const QString shown = QFontMetrics(notice_label_->LabelFont()).elidedText(whole, Qt::ElideRight, room);
    notice_label_->SetText(shown);
    // The tooltip appears only when the text was cut, and is cleared again when a shorter notice
    // fits.
    notice_label_->setToolTip(shown == whole ? QString() : whole);
    // Set only when it changes: each setting is announced to a screen reader, and one announced before the
    // window is on the screen holds its showing up while the accessibility bridge connects.
    if (notice_label_->accessibleName() != whole) {
        notice_label_->setAccessibleName(whole);
    }
}

QWidget* CLoginDlg::DoubleCharBox() const {
    return doubleChar_ ? doubleChar_->Container() : nullptr;
}

// The part of the window below `top`: in a window 300 pixels high, a top of 70 gives a rectangle
// 230 high, and the band above stays uncovered by the loading display.
QRect CLoginDlg::ClientRect(int top) const {
    return QRect(0, top, width(), height() - top);
}

// Shows or hides the inputs as one group. The wanted state is kept in inputsShown_, so controls
// made later come up in it.
void CLoginDlg::ShowInputs(bool shown) {
    // Recorded before MakeControls is called below, because that method may call back here with
    // this very member.
    inputsShown_ = shown;
    if (!shown && !controlsMade_) {
        // What is not made is not shown; the controls are made hidden in this state.
        return;
    }
    // A state that shows the inputs never shows the window without them.
    MakeControls();
    const bool doubleChar = doubleChar_ != nullptr;
    for (QWidget* widget : std::initializer_list<QWidget*>{userLabel_, passwordLabel_, languageLabel_,
                                                           codeLabel_, userName_, languageList_, code_,
                                                           agreementBox_, agreementLink_, login_, cancel_}) {
        widget->setVisible(shown);
    }
    // The plain edit and the masked box exclude each other, as they lie in the same place.
    password_->setVisible(shown && !doubleChar);
    if (QWidget* box = DoubleCharBox()) {
        box->setVisible(shown);
    }
    // The link also needs the registration setting, without which SkinControls gave it no address.
    registration_->setVisible(shown && context_.objects.setXml.Registration());
    picture_->setVisible(shown);
}

// Locks the inputs while a request is under way. The agreement box and the links are not in the
// list and stay usable. The state of the login button is also what OnBtnLogin tests to refuse a
// second logon.
void CLoginDlg::SetInputsEnabled(bool enabled) {
    MakeControls();
    for (QWidget* widget : std::initializer_list<QWidget*>{userName_, password_, code_, login_, cancel_,
                                                           languageList_, picture_}) {
        widget->setEnabled(enabled);
    }
    if (QWidget* box = DoubleCharBox()) {
        box->setEnabled(enabled);
    }
}

void CLoginDlg::SetCompact() {
    // Hidden before the window shrinks, since the inputs are placed for the full size.
    ShowInputs(false);
    SetClientSize(kCompactSize);
    CentreOnScreen();
    // The notice line hangs from the bottom edge, so it is placed after the size change that
    // height() reflects.
    notice_label_->setGeometry(0, height() - 20, 312, 20);
    ShowNotice();
}

// The counterpart of SetCompact, with the same order: the size first, then the notice line at the
// new bottom edge.
void CLoginDlg::ShowFullWindow() {
    ShowInputs(true);
    SetClientSize(kFullSize);
    CentreOnScreen();
    notice_label_->setGeometry(0, height() - 20, 312, 20);
    ShowNotice();
}

void CLoginDlg::ShowAllChildCtrl() {
    ShowFullWindow();
    userName_->setFocus(Qt::OtherFocusReason);
    // The notice is fetched here, when the full window opens, and again on a language change.
    StartNoticeRequest(false);
}

// --- start-up
// -------------------------------------------------------------------------------------------------

void CLoginDlg::setVisible(bool visible) {
    // Reads ahead for the first showing only, and not while an earlier read still waits to be
    // collected.
    if (visible && !initialised_ && !logoRead_.valid()) {
        // Making the window takes a while, mostly waiting for the display server: the logo, which the
        // first layout needs, is decoded meanwhile.
        logoReadFile_ = ui::ReadLoginLogo(context_.objects.loginAttribution, languageId_);
        if (!logoReadFile_.empty()) {
            // The path is copied into the thread, which shares nothing else with the dialog. A
            // future from std::async waits in its destructor, so the thread cannot outlive the
            // dialog.
            logoRead_ =
                std::async(std::launch::async, [path = LogoPath(logoReadFile_)] { return ReadLogo(path); });
        }
    }
    // The first showing runs showEvent and with it the first layout, which collects the logo
    // started above.
    dialog::CSkinnedDialog::setVisible(visible);
    if (visible && notice_label_->isHidden()) {
        notice_label_->show();
    }
}

void CLoginDlg::showEvent(QShowEvent* event) {
    dialog::CSkinnedDialog::showEvent(event);
    // A window also gets this event when it comes back from being minimised; the flag keeps the
    // layout and the first connection to the first time.
    if (!initialised_) {
        initialised_ = true;
        InitDialog();
    }
}

void CLoginDlg::InitDialog() {
    LayOutFirst(false);
    // The first connection starts once the dialog's loop runs, so a retry dialog never opens inside the
    // dialog's own showing.
    Link().Post([this] { Connect(); });
}

void CLoginDlg::LayOutFirst(bool forDrawing) {
    bonusCountPending_ = false;
    // Laid out at the full size; placed once, at the compact size it is first shown at.
    SetClientSize(kFullSize);
    // The order matters: LoadSkin builds languages_, the list is filled from it, and the layout
    // needs the looks for the shaded buttons.
    LoadSkin();
    listedLanguage_ = app::SystemIni::DefaultLanguage();
    FillLanguageControl(listedLanguage_, std::nullopt);
    LayoutControls();
    if (forDrawing) {
        // The picture shows the dialog's own language, selected in the list; the installation is only read.
        const int shown = languageList_->findData(languageId_);
        if (shown >= 0) {
            FillLanguageControl(listedLanguage_, shown);
        }
        ui::SetCurrentLanguage(languageId_, app::SystemIni::LanguageCode(languageId_));
    } else {
        ui::SelectInitialLanguage(languages_);
    }
    ShowDownload(QRect(62, 148, 194, 12));
    SetCompact();
    // Set last. From now on MakeControls has to skin and place new controls itself.
    laidOut_ = true;
}

// --- drawing without a connection
// ------------------------------------------------------------------------------

void CLoginDlg::PrepareDrawing() {
    if (!initialised_) {
        // Marked as shown once already: showing it for the picture does not connect.
        initialised_ = true;
        notice_label_->show();
        // The controls are made first, because the drawing branch of LayOutFirst searches the
        // language list.
        MakeControls();
        LayOutFirst(true);
    }
}

void CLoginDlg::DrawConnecting() {
    PrepareDrawing();
    SetCompact();
    ShowLoading(ClientRect(70));
}

// Gives the ready state of HandleCheckPic from a picture passed in, without the notice request and
// without writing the picture to a file. An empty or oversized picture becomes the placeholder.
void CLoginDlg::DrawReady(std::span<const std::uint8_t> picture) {
    PrepareDrawing();
    if (picture.empty() || !FitsPictureBlock(static_cast<int>(picture.size()))) {
        picture_->LoadFromMemory(BuildPlaceholderPicture());
    } else {
        picture_->LoadFromMemory(ShownAtPixelSize({picture.begin(), picture.end()}));
    }
    PlacePicture();
    picture_->Start();
    ShowFullWindow();
    SetInputsEnabled(true);
    HideLoading();
}

void CLoginDlg::DrawUpdating(std::u16string_view file, std::uint32_t total, std::uint32_t received) {
    // The drawing runs through the real update callbacks in their usual order, so it shows what a
    // live update would show at these byte counts.
    PrepareDrawing();
    OnUpdateStarted();
    OnUpdateFileStarted(std::u16string(file));
    OnUpdateProgress(total, received);
}

// The answer to the retry dialog is dropped here, so trying again does not open a connection as
// RetryWithCode would.
void CLoginDlg::DrawRetry(std::int32_t code) {
    PrepareDrawing();
    ShowErrorCode(code);
}

// --- connecting
// -----------------------------------------------------------------------------------------------

void CLoginDlg::Connect() {
    // A new attempt waits for nothing yet, so replies that belong to the previous connection are
    // dropped by the handlers that test these flags.
    keyExchangeAwaited_ = false;
    logonAwaited_ = false;
    updateServersAwaited_ = false;
    protocol::AgentSocket& socket = context_.socket;
    socket.Close();
    if (!socket.Create()) {
        // When the player tries again, RetryWith runs a whole new Connect before it returns.
        // Nothing may follow such a call but the return, here and in the other handlers.
        RetryWith(kNetworkFailed);
        return;
    }
    net::AddressListResult list = net::BuildAddressList(net::ReadAgentServerNames(context_.objects.setXml));
    addresses_ = std::move(list.records);
    if (addresses_.empty()) {
        // A bad port in the settings gets its own text; other causes of an empty list are reported
        // as a missing server address.
        RetryWithCode(list.errorCode == net::kErrBadServerPort ? list.errorCode : net::kErrNoServerAddress);
        return;
    }
    socket.Arm(net::kConnectTimeoutKey, 0, timeoutConnect_);
    if (!ConnectHead()) {
        // No new attempt: the connect time-out armed above moves the walk on when it runs out.
        Log().Log("CLoginDlg connect to %s:%d cannot start", addresses_.front().Dotted().c_str(),
                  addresses_.front().port);
        ShowError(ErrorText(err::kAL101));
        return;
    }
    ShowLoading(ClientRect(70));
}

// Connects to the first address of the list. The list must not be empty, which both callers check.
bool CLoginDlg::ConnectHead() {
    const net::AddressRecord& head = addresses_.front();
    return context_.socket.ConnectTo(head.Dotted(), head.port);
}

void CLoginDlg::HandleConnected(int errorCode) {
    protocol::AgentSocket& socket = context_.socket;
    // The wait for the connection is over whichever way it ended, so its time-out goes before the
    // result is looked at.
    socket.Disarm(net::kConnectTimeoutKey, 0);
    if (errorCode == 0) {
        ShowLoading(ClientRect(40));
        socket.Arm(protocol::kKeyExchangeTimeoutKey, 0, timeoutValidation_);
        // If the exchange cannot start, the flag stays false and a key acceptance would be
        // dropped; what remains is the time-out armed above.
        keyExchangeAwaited_ = socket.StartKeyExchange();
        return;
    }
    socket.Close();
    // The failed address leaves the list and the next one gets a new socket and a new time-out.
    // With A, B and C, a failure of A leads to B. When the list runs out, or the next connect
    // cannot start, the player is asked, and trying again builds the full list anew in Connect.
    if (!addresses_.empty()) {
        addresses_.erase(addresses_.begin());
    }
    if (!addresses_.empty() && socket.Create() && ConnectHead()) {
        socket.Arm(net::kConnectTimeoutKey, 0, timeoutConnect_);
        return;
    }
    RetryWithCode(err::kAL101);
}

void CLoginDlg::HandleAcceptKey() {
    if (!keyExchangeAwaited_) {
        Log().Log("CLoginDlg key acceptance dropped: no key exchange waits for one");
        return;
    }
    keyExchangeAwaited_ = false;
    // After a failed update the new connection serves to ask for update servers, not for a logon;
    // HandleFtpServer carries on from there.
    if (updateFailed_) {
        updateServersAwaited_ =
            context_.socket.requestFtpServer(static_cast<int>(context_.updater.ServerCount()));
        return;
    }
    if (!RequestPicture()) {
        RetryWithCode(err::kC106);
    }
}

bool CLoginDlg::RequestPicture() {
    // Set right before the request it is meant for; the logon request later sets its own limit.
    context_.socket.SetRequestTimeout(timeoutVerifyCode_);
    return context_.socket.requestCheckPic();
}

void CLoginDlg::HandleCheckPic(int pictureSize, const std::uint8_t* picture) {
    MakeControls();
    // The null test comes first and the size is checked before the bytes are copied, so a refused
    // picture is never read.
    if (picture == nullptr || !FitsPictureBlock(pictureSize)) {
        // The inputs stay as they were; the picture control takes a click for another picture.
        Log().Log("CLoginDlg verification picture of %d bytes refused", pictureSize);
        const std::vector<std::uint8_t> placeholder = BuildPlaceholderPicture();
        picture_->LoadFromMemory(placeholder);
        PlacePicture();
        picture_->Start();
        picture_->setEnabled(true);
        picture_->show();
        HideLoading();
        return;
    }
    std::vector<std::uint8_t> block(picture, picture + pictureSize);
    if (!WriteDebugPicture(block)) {
        Log().Log("CLoginDlg VerifyCode.bmp cannot be written");
        return;
    }
    // `block` is moved away here and empty afterwards. The file written above keeps its resolution
    // fields; they are cleared only in the copy shown.
    picture_->LoadFromMemory(ShownAtPixelSize(std::move(block)));
    PlacePicture();
    picture_->Start();
    // Digits typed so far belong to the previous picture.
    code_->clear();
    picture_->show();
    ShowAllChildCtrl();
    SetInputsEnabled(true);
    HideLoading();
}

void CLoginDlg::HandleNewPicture() {
    MakeControls();
    const std::vector<std::uint8_t> placeholder = BuildPlaceholderPicture();
    picture_->LoadFromMemory(placeholder);
    PlacePicture();
    picture_->Start();
    // Also locks the picture and the login button, so neither a second request nor a logon with
    // the old code can start. HandleCheckPic unlocks them when the new picture arrives.
    SetInputsEnabled(false);
    ShowLoading(ClientRect());
    if (!RequestPicture()) {
        RetryWithCode(err::kC106);
    }
}

void CLoginDlg::HandleTimeout(int responseCode) {
    // Closed before the retry dialog opens, so the old connection brings no late reply while the
    // player decides.
    context_.socket.Close();
    RetryWith(
        dialog::GetConnectionErrorText(context_.objects.loginText, static_cast<std::uint32_t>(responseCode)));
}

void CLoginDlg::HandleDisconnected() {
    // The flag is set while the retry dialog is open and also once a logon reply has been taken,
    // so a connection the server closes after its answer is not reported as an error.
    if (!errorShown_) {
        RetryWithCode(err::kAL103);
    }
}

// --- the retry dialog and message boxes
// -------------------------------------------------------------------------------

std::u16string CLoginDlg::ErrorText(std::int32_t code) {
    return dialog::GetErrorText(context_.objects.loginText, code);
}

// Asks whether to try again and returns true for yes. On no it has already ended the dialog, so
// the caller must not start anything.
bool CLoginDlg::ShowError(std::u16string_view text) {
    errorShown_ = true;
    HideLoading();
    const std::u16string code = ui::CurrentLanguageCode();
    xml::CXMLDoc& texts = context_.objects.loginText;
    // Builds the path from the language code and the element: the code "en" would give
    // root/en/login_tryagain.
    const auto content = [&](std::u16string_view element) {
        std::u16string path = u"root/";
        path += code;
        path += u"/";
        path += element;
        return ui::ReadContent(texts, path);
    };
    std::u16string message(text);
    message += u"  ";
    message += content(u"login_tryagain");
    // Handed over before the question opens, so a screen reader can announce the dialog by name.
    prompts_->SetRetryName(ui::SpokenText(texts, ui::Spoken::RetryDialog, code));
    const bool tryAgain =
        prompts_->AskRetry(*this, message, content(u"login_btn_tryagain"), content(u"login_btn_close"));
    if (!tryAgain) {
        SetResultFlag(false);
        End(1);
        return false;
    }
    ShowLoading(ClientRect(70));
    // Cleared for a new try only; after a no, a disconnection that follows stays unreported.
    errorShown_ = false;
    return true;
}

bool CLoginDlg::ShowErrorCode(std::int32_t code) {
    return ShowError(ErrorText(code));
}

void CLoginDlg::RetryWith(std::u16string_view text) {
    if (ShowError(text)) {
        Connect();
    }
}

void CLoginDlg::RetryWithCode(std::int32_t code) {
    RetryWith(ErrorText(code));
}

void CLoginDlg::ShowMessage(std::u16string_view text) {
    prompts_->ShowMessage(*this, text);
}

void CLoginDlg::ShowMessageCode(std::int32_t code) {
    ShowMessage(ErrorText(code));
}

// --- the logon
// ------------------------------------------------------------------------------------------------

void CLoginDlg::OnBtnLogin() {
    // The checks below stop at the first one that fails, with its own message and before anything
    // is locked, so the player can correct the input and press again.
    MakeControls();
    dialog::CClientObjects& objects = context_.objects;
    const std::u16string userName = userName_->text().toStdU16String();
    std::u16string password = password_->text().toStdU16String();
    // The masked box holds the password itself, and in this mode the check of the user name's
    // characters is not made.
    if (doubleChar_) {
        password = ui::CMaskedPasswordBox::SharedPassword().toStdU16String();
    } else if (!IsValidUserName(userName)) {
        ShowMessageCode(err::kInvalidUserName);
        userName_->setFocus(Qt::OtherFocusReason);
        return;
    }
    const int selected = languageList_->currentIndex();
    // -1 stands for no selection. The selected language is taken over here, before the remaining
    // checks, and stays set when one of them stops the logon.
    languageId_ = selected >= 0 ? languageList_->itemData(selected).toInt() : -1;
    ui::SetCurrentLanguageId(languageId_);
    if (userName.empty() || password.empty()) {
        ShowMessageCode(err::kEmptyName);
        return;
    }
    if (code_->text().isEmpty()) {
        ShowMessageCode(err::kL302);
        return;
    }
    if (!agreementBox_->isChecked()) {
        ShowMessageCode(err::kNotAcceptAgreement);
        return;
    }
    // The live update after the logon writes into the program folder, so a player who cannot write
    // there is stopped before the request goes out.
    if (!app::CanWriteProgramFolder()) {
        std::u16string text = ErrorText(err::kNotAdminstrator);
        text += u"\n";
        text += platform::Utf8ToWide(app::OsName());
        ShowMessage(text);
        if (app::IsVistaOr7()) {
            // The help page, in the player's browser.
            app::OpenInBrowser(
                web::HelpUrl(web::BaseUrl(), ui::GetLanguageParam(languageParams_, languageId_)), &Log());
        }
        return;
    }
    // A disabled button means a request is already under way. The test is needed because Enter on
    // the agreement box, which stays enabled, also leads here.
    if (!login_->isEnabled()) {
        return;
    }
    SetInputsEnabled(false);

    const std::u16string code = app::SystemIni::LanguageCode(languageId_);
    if (code.empty()) {
        RetryWith(kInvalidLanguage);
        return;
    }
    ui::SetCurrentLanguageCode(code);
    // The code and the login name go into the shared block before the request, next to the client
    // id and agent addresses that HandleLogon adds.
    objects.languageCode = code;
    objects.lcSharedMem.SetString("LanguageCode", platform::WideToUtf8(code));
    objects.lcSharedMem.SetString("LoginName", platform::WideToUtf8(userName));

    // Both values stay 0 unless the integration setting is on.
    int clientId = 0;
    int integration = 0;
    if (objects.setXml.Integration()) {
        clientId = app::SystemIni::ClientId();
        integration = 1;
    }
    context_.socket.SetRequestTimeout(timeoutLogin_);
    const std::string nameBytes = ToUtf8Buffer(userName);
    std::string passwordBytes = ToUtf8Buffer(password);
    const std::string verification = code_->text().toStdString();
    const bool sent =
        context_.socket.requestLogon(nameBytes, passwordBytes, verification, integration, clientId);
    // Both copies are wiped before the result is tested, so the failure path leaves none behind
    // either. The edit keeps its text for another try, and the destructor wipes that.
    platform::SecureClear(passwordBytes);
    platform::SecureClear(password);
    if (!sent) {
        RetryWithCode(err::kC106);
        return;
    }
    // Set once the request is out; without it HandleLogon would drop the reply.
    logonAwaited_ = true;
    ShowLoading(ClientRect());
}

void CLoginDlg::HandleLogon(int result, int value, const std::string& updateAddress,
                            const std::vector<protocol::LogonEntry>& entries) {
    if (!logonAwaited_) {
        Log().Log("CLoginDlg logon reply dropped: no logon request waits for one");
        return;
    }
    logonAwaited_ = false;
    MakeControls();
    // From here on a closed connection is no longer an error, see HandleDisconnected: the rest of
    // the logon needs the update servers, not this socket.
    errorShown_ = true;
    HideLoading();
    // A refused logon gives its reason and then a fresh connection, which also brings a new
    // verification picture.
    if (result != 0) {
        ShowMessageCode(value);
        Connect();
        return;
    }
    if (updateAddress.empty()) {
        RetryWithCode(err::kU102);
        return;
    }
    if (entries.empty()) {
        RetryWithCode(err::kAL102);
        return;
    }
    app::CSharedMemMap& lc = context_.objects.lcSharedMem;
    lc.SetInt("ClientID", context_.socket.getClientId());
    // Numbering starts at 1: two entries give AgentIP1, AgentPort1, AgentIP2 and AgentPort2.
    int index = 1;
    for (const protocol::LogonEntry& entry : entries) {
        lc.SetString("AgentIP" + std::to_string(index), entry.text);
        lc.SetInt("AgentPort" + std::to_string(index), entry.number);
        ++index;
    }
    update::CUpdater& updater = context_.updater;
    // The address from the reply replaces the servers of an earlier attempt instead of joining
    // them.
    updater.ClearServers();
    updater.AddServer(updateAddress);
    if (!updater.StartMainUpdate()) {
        RetryWithCode(updater.LastError());
    }
}

// Handles an error the server reports by itself. The text is used as the address of an update
// server, and since OnErrorMsg has set serverError_, a finished update closes the dialog logged
// off instead of completing the logon.
void CLoginDlg::HandleErrorMsg(int errorCode, const std::string& text) {
    ShowMessageCode(errorCode);
    update::CUpdater& updater = context_.updater;
    updater.ClearServers();
    updater.AddServer(text);
    if (!updater.StartMainUpdate()) {
        RetryWithCode(updater.LastError());
    }
}

void CLoginDlg::HandleFtpServer(const std::vector<std::string>& servers) {
    if (!updateServersAwaited_) {
        Log().Log("CLoginDlg update servers dropped: no request waits for them");
        return;
    }
    updateServersAwaited_ = false;
    update::CUpdater& updater = context_.updater;
    if (servers.empty()) {
        context_.socket.Close();
        updater.ClearServers();
        RetryWithCode(err::kU123);
        return;
    }
    // Adds the servers not known yet: with A and B known and B and C received, the list becomes A,
    // B, C.
    const std::vector<std::string> known = updater.Servers();
    for (const std::string& server : servers) {
        if (std::find(known.begin(), known.end(), server) == known.end()) {
            updater.AddServer(server);
        }
    }
    HideLoading();
    // This update is the retry of a failed one: should it fail too, the player decides what follows.
    updateRetried_ = true;
    // AfterUpdate sets this flag when it starts the sub-lobby update, so it tells which of the two
    // updates failed and has to be repeated.
    if (subLobbyStepDone_) {
        // The sub-lobby whose update was under way when the live update failed.
        if (const std::int32_t code =
                updater.StartSubLobbyUpdate(subLobbyKind_, &context_.objects.lcSharedMem);
            code != 0) {
            RetryWithCode(code);
        }
    } else if (!updater.StartMainUpdate()) {
        RetryWithCode(updater.LastError());
    }
}

// --- the live update
// ------------------------------------------------------------------------------------------

void CLoginDlg::OnUpdateStarted() {
    SetCompact();
    ShowDownload(QRect());
}

void CLoginDlg::OnUpdateFileStarted(const std::u16string& file) {
    SetCompact();
    // The whole window is locked while files are written; OnUpdateError and a successful
    // OnUpdateFinished unlock it.
    setEnabled(false);
    statusLine1_ = ui::FromWide(ui::ShownPath(file));
    ShowStatusLinesSpoken();
    update();
}

void CLoginDlg::OnUpdateProgress(std::uint32_t total, std::uint32_t received) {
    MakeControls();
    // Computed in 64 bits: 50,000,000 bytes times 100 is 5,000,000,000 and would overflow 32 bits;
    // of a total of 200,000,000 that gives 25. A total of zero gives 0 instead of a division by
    // zero.
    const std::uint64_t percent = total == 0 ? 0 : std::uint64_t{received} * 100 / total;
    statusLine2_ = QStringLiteral("%1%").arg(percent);
    // The bar is capped at 100 even if more bytes arrive than announced.
    statusProgress_->setValue(static_cast<int>(std::min<std::uint64_t>(percent, 100)));
    ShowStatusLinesSpoken();
    update();
}

void CLoginDlg::OnUpdateFileFinished() {
    // Clears the lines between two files and leaves the window locked, since the update goes on.
    statusLine1_.clear();
    statusLine2_.clear();
    ShowStatusLinesSpoken();
    update();
}

void CLoginDlg::OnUpdateError(const std::u16string& file, std::int32_t code) {
    Log().Log("update error : %s - 0x%X", platform::WideToUtf8(file).c_str(), static_cast<unsigned>(code));
    statusLine1_.clear();
    statusLine2_.clear();
    ShowStatusLinesSpoken();
    setEnabled(true);
    HideDownload();
    // Makes HandleAcceptKey ask for update servers on the next connection instead of a
    // verification picture.
    updateFailed_ = true;
    update();
    // This code gets no second try: the player is told and the dialog closes.
    if (code == err::kU112) {
        ShowMessageCode(code);
        CloseLoggedOff();
        return;
    }
    if (serverError_.load()) {
        return;
    }
    if (updateRetried_) {
        // The update failed again with the servers the agent server named: no silent loop of
        // connections and downloads, the retry dialog asks first.
        updateRetried_ = false;
        RetryWithCode(code);
        return;
    }
    // The first failure is retried without asking: connect, exchange keys, request the update
    // servers, then run the failed update again from HandleFtpServer.
    Connect();
}

void CLoginDlg::OnUpdateFinished(bool restartNeeded, std::int32_t lastError) {
    // A failed run has already been dealt with by OnUpdateError.
    if (lastError != 0) {
        return;
    }
    statusLine1_.clear();
    statusLine2_.clear();
    ShowStatusLinesSpoken();
    setEnabled(true);
    update();
    if (restartNeeded) {
        // The digest of the replaced program goes to the restart helper. If the helper cannot
        // start, the player sees the error, but the dialog closes in both cases, since the running
        // program has been replaced.
        const update::RestartHandoffResult handoff =
            update::StartRestartProgram(context_.updater.ReplacedProgramDigest());
        if (handoff.error != 0) {
            ShowMessageCode(static_cast<std::int32_t>(handoff.error));
        }
        CloseLoggedOff();
        return;
    }
    if (serverError_.load()) {
        ShowMessageCode(err::kL107);
        CloseLoggedOff();
        return;
    }
    AfterUpdate();
}

void CLoginDlg::AfterUpdate() {
    // Runs after each successful update and decides the next step. With both lobbies the logon is
    // complete at once. With one, the first pass starts that lobby's update and returns; the
    // second pass finds subLobbyStepDone_ set and either asks for the bonus count (LC) or
    // completes (P2P). With none, the dialog closes logged off.
    dialog::CClientObjects& objects = context_.objects;
    const std::u16string code = ui::CurrentLanguageCode();
    // The files are loaded after the update, which may have replaced them. Both are tried before
    // the test, so one that fails does not keep the other from loading.
    const bool textLoaded = objects.lobbyText.LoadFile(app::ModulePath(ui::LobbyTextFile(code)));
    const bool looksLoaded =
        objects.lobbyAttribution.LoadFile(app::ModulePath(ui::LobbyAttributionFile(code)));
    if (!textLoaded || !looksLoaded) {
        ShowMessage(kLobbyXmlFailed);
    }
    app::CSetXml& set = objects.setXml;
    const bool lc = set.LcLobby();
    const bool p2p = set.P2PLobby();
    objects.lcSharedMem.SetInt("hasP2PLobby", p2p ? 1 : 0);
    if (lc && p2p) {
        LogonDone();
        return;
    }
    if (!lc && !p2p && !subLobbyStepDone_) {
        CloseLoggedOff();
        return;
    }
    if ((lc || p2p) && !subLobbyStepDone_) {
        // Set before the update starts, so its completion takes the second path here and a failure
        // is repeated as a sub-lobby update.
        subLobbyStepDone_ = true;
        subLobbyKind_ = lc ? 1 : 2;
        if (const std::int32_t error =
                context_.updater.StartSubLobbyUpdate(subLobbyKind_, &objects.lcSharedMem);
            error != 0) {
            RetryWithCode(error);
        }
        return;
    }
    // Just the LC lobby has a bonus count to ask for, and only if the settings do not switch
    // bonuses off.
    if (set.NoBonus() || !lc) {
        LogonDone();
        return;
    }
    SendBonusCountRequest();
}

void CLoginDlg::SendBonusCountRequest() {
    const std::string url = web::BonusCountUrl(web::BaseUrl(), std::to_string(context_.socket.getClientId()),
                                               WebParam(ui::CurrentLanguageId()));
    // Armed and flagged before the request goes out, so a reply or an expiry finds both in place.
    replyTimer_.Arm(kBonusReplyKey, 0, web::BlueChipTimeoutSeconds());
    bonusCountPending_ = true;
    if (context_.objects.setXml.BonusLoadingDisplay()) {
        HideDownload();
        ShowLoading(ClientRect());
    }
    if (!web_->Get(url, [this](std::u16string_view reply) { OnWebReply(reply); })) {
        // A bonus service that cannot be asked does not hold up the logon.
        replyTimer_.Disarm(kBonusReplyKey, 0);
        LogonDone();
    }
}

// Asks for the operator's notice in the dialog's language. The reply shares OnWebReply with the
// bonus count and is taken as the notice while no count is pending. The argument merely selects
// the wording of the log line.
void CLoginDlg::StartNoticeRequest(bool languageChange) {
    const std::string url = web::NoticeUrl(web::BaseUrl(), WebParam(languageId_));
    if (!web_->Get(url, [this](std::u16string_view reply) { OnWebReply(reply); })) {
        Log().Log(languageChange ? "CLoginDlg OnSelchangeSetlanguage e.ErrorMessage() = %s"
                                 : "CLoginDlg showAllChildCtrl e.ErrorMessage() = %s",
                  "the request cannot be made");
        update();
    }
}

void CLoginDlg::OnWebReply(std::u16string_view reply) {
    // The pending flag tells the two kinds of reply apart. It is cleared first, so the posted
    // time-out check finds nothing left to do.
    if (bonusCountPending_) {
        bonusCountPending_ = false;
        web_->Abort();
        replyTimer_.Disarm(kBonusReplyKey, 0);
        const std::string clientId = std::to_string(context_.socket.getClientId());
        // A bad reply costs a message box and nothing more; the logon completes below either way.
        if (web::EvaluateBonusCount(reply, platform::Utf8ToWide(clientId), web::BonusIds()) !=
            web::ReplyCheck::Ok) {
            ShowMessage(BonusErrorText());
        }
        LogonDone();
        return;
    }
    // A reply that cannot be parsed leaves the previous notice standing.
    if (scratch_.LoadText(reply)) {
        notice_ = scratch_.GetNodeText(u"content");
        ShowNotice();
    }
}

std::u16string CLoginDlg::BonusErrorText() {
    return ui::ReadContent(context_.objects.loginText,
                           u"root/" + ui::CurrentLanguageCode() + u"/error_bonuserror");
}

void CLoginDlg::OnExpire(std::uint32_t key, std::uint32_t /*id*/) {
    if (key == kBonusReplyKey) {
        // The flag is tested when the posted call runs and not now: a reply handled in between has
        // already completed the logon, and a second completion must not follow.
        Link().Post([this] {
            if (bonusCountPending_) {
                OnBonusReplyTimeout();
            }
        });
    }
}

void CLoginDlg::OnBonusReplyTimeout() {
    // The bonus service did not answer in time: counted as a failed reply, and the logon completes.
    Log().Log("CLoginDlg onTimeOut L208");
    // Cleared, and the request aborted, before the message box opens: its event loop could
    // otherwise deliver a late reply and complete the logon twice.
    bonusCountPending_ = false;
    web_->Abort();
    ShowMessage(BonusErrorText());
    LogonDone();
}

void CLoginDlg::OnBonusTimeout() {
    ShowMessage(BonusErrorText());
    CloseLoggedOff();
}

void CLoginDlg::LogonDone() {
    // The flag is what tells success from the rest, as the end code is 2 here and in
    // CloseLoggedOff and OnCancel alike.
    SetResultFlag(true);
    // Posted, so the method that got here finishes its own work before the dialog ends.
    Link().Post([this] { End(2); });
}

void CLoginDlg::CloseLoggedOff() {
    SetResultFlag(false);
    Link().Post([this] { End(2); });
}

void CLoginDlg::OnCancel() {
    SetResultFlag(false);
    Link().Post([this] { End(2); });
}

// --- the other controls
// ---------------------------------------------------------------------------------------

void CLoginDlg::OnAgreementClicked(bool checked) {
    app::CIniFile ini;
    ini.SetFile(app::SystemIni::Path());
    // Stored at the click, not at the logon, so the choice also survives a cancelled dialog.
    ini.WriteInt(app::ini::kAgreement, app::ini::kAccept, checked ? 1 : 0);
}

void CLoginDlg::OnLanguageChanged(int index) {
    MakeControls();
    const QVariant item = languageList_->itemData(index);
    // An entry without data counts as -1. A number missing from languages_ leaves the language as
    // it was.
    const std::int32_t chosen = item.isValid() ? item.toInt() : -1;
    if (!languages_.contains(chosen)) {
        update();
        return;
    }
    // Must come before LoadSkin, which reads everything for this language.
    languageId_ = chosen;
    LoadSkin();
    LayoutControls();
    // LoadSkin has rebuilt the languages, so the list is filled anew. The player's position is
    // passed along, as the default language would be selected otherwise.
    FillLanguageControl(app::SystemIni::DefaultLanguage(), index);
    StartNoticeRequest(true);
    ui::SaveLanguage(chosen);
    update();
}

std::string CLoginDlg::WebParam(std::int32_t languageId) const {
    return platform::WideToUtf8(app::SystemIni::LanguageParam(languageId));
}

// Builds the page address and, when asked, hands back the status used in it, so the two cannot
// differ. If both lobbies are offered, the LC status wins.
std::string CLoginDlg::AgreementPageUrl(int* status) {
    app::CSetXml& set = context_.objects.setXml;
    web::AgreementStatus nstatus = web::AgreementStatus::None;
    if (set.LcLobby()) {
        nstatus = web::AgreementStatus::LcLobby;
    } else if (set.P2PLobby()) {
        nstatus = web::AgreementStatus::P2pLobby;
    }
    if (status != nullptr) {
        *status = static_cast<int>(nstatus);
    }
    return web::AgreementPageUrl(web::BaseUrl(), nstatus, WebParam(ui::CurrentLanguageId()));
}

void CLoginDlg::OpenAgreement() {
    AgreementRequest request;
    request.parent = this;
    request.url = AgreementPageUrl(&request.status);
    Log().Log("CLoginDlg agreement page %s", request.url.c_str());
    // Calling an empty std::function throws, so with no opener plugged in the click does nothing.
    if (const AgreementOpener& opener = GetAgreementOpener()) {
        opener(request);
    }
}

// --- messages and events
// --------------------------------------------------------------------------------------

void CLoginDlg::OnTimeout(int responseCode, int cmdId) {
    // Posted, since it carries plain numbers and the caller need not wait. Callbacks that pass
    // pointers have to use Send.
    Post(msg::kTimeout, static_cast<dialog::WParam>(static_cast<std::uint32_t>(responseCode)), cmdId);
}

void CLoginDlg::OnConnected(int errorCode) {
    Send(msg::kConnected, static_cast<dialog::WParam>(static_cast<std::uint32_t>(errorCode)));
}

void CLoginDlg::OnDisconnected(int errorCode) {
    // After a server error message the closing of the connection is expected and not passed on.
    if (!serverError_.load()) {
        Post(msg::kDisconnected, static_cast<dialog::WParam>(static_cast<std::uint32_t>(errorCode)));
    }
}

void CLoginDlg::OnErrorMsg(int errorCode, std::string text) {
    // Stored before the message is sent, so a disconnection right behind it and the update
    // callbacks already see it.
    serverError_.store(true);
    const ErrorMsgArgs args{errorCode, &text};
    // `args` and `text` live in this call, which lasts until the dialog has handled the message.
    Send(msg::kErrorMsg, 0, ToParam(&args));
}

void CLoginDlg::OnAcceptKey() {
    Send(msg::kAcceptKey);
}

void CLoginDlg::OnCheckPic(int /*value*/, int pictureSize, const std::uint8_t* picture) {
    // The picture pointer may be null; HandleCheckPic tests it before use.
    Send(msg::kCheckPic, static_cast<dialog::WParam>(static_cast<std::uint32_t>(pictureSize)),
         ToParam(picture));
}

void CLoginDlg::OnLogon(int result, int value, std::string firstText, std::string /*secondText*/,
                        std::vector<protocol::LogonEntry> entries) {
    const LogonArgs args{result, value, &firstText, &entries};
    Send(msg::kLogon, 0, ToParam(&args));
}

void CLoginDlg::OnFtpServer(std::vector<std::string> servers) {
    Send(msg::kFtpServer, 0, ToParam(&servers));
}

std::optional<dialog::LParam> CLoginDlg::OnMessage(std::uint32_t message, dialog::WParam w,
                                                   dialog::LParam l) {
    // Undoes the packing of the callbacks: -1 goes in as 0xFFFFFFFF without filling the upper half
    // of a wider parameter, and comes out as -1 again.
    const auto asInt = [](dialog::WParam value) {
        return static_cast<int>(static_cast<std::uint32_t>(value));
    };
    switch (message) {
    case msg::kConnected:
        HandleConnected(asInt(w));
        return 0;
    case msg::kTimeout:
        HandleTimeout(asInt(w));
        return 0;
    case msg::kDisconnected:
        HandleDisconnected();
        return 0;
    case msg::kErrorMsg: {
        const auto& args = FromParam<ErrorMsgArgs>(l);
        HandleErrorMsg(args.code, *args.text);
        return 0;
    }
    case msg::kAcceptKey:
        HandleAcceptKey();
        return 0;
    case msg::kCheckPic:
        // Cast directly and not through FromParam, which would dereference a null picture.
        HandleCheckPic(asInt(w), reinterpret_cast<const std::uint8_t*>(l));
        return 0;
    case msg::kLogon: {
        const auto& args = FromParam<LogonArgs>(l);
        HandleLogon(args.result, args.value, *args.updateAddress, *args.entries);
        return 0;
    }
    case msg::kFtpServer:
        HandleFtpServer(FromParam<std::vector<std::string>>(l));
        return 0;
    case msg::kAgreement:
        OpenAgreement();
        return 0;
    case msg::kNewPicture:
        HandleNewPicture();
        return 0;
    default:
        return dialog::CSkinnedDialog::OnMessage(message, w, l);
    }
}

bool CLoginDlg::event(QEvent* event) {
    if (event->type() == ui::CPictureClickEvent::kType) {
        Send(msg::kNewPicture);
        return true;
    }
    return dialog::CSkinnedDialog::event(event);
}

bool CLoginDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return dialog::CSkinnedDialog::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
        return dialog::CSkinnedDialog::eventFilter(watched, event);
    }
    // Enter means cancel on the Cancel button and logon on the other filtered controls, the
    // language list and the check box included. Returning true consumes the key, so the control
    // does not act on it as well.
    if (watched == cancel_) {
        OnCancel();
    } else {
        OnBtnLogin();
    }
    return true;
}

void CLoginDlg::closeEvent(QCloseEvent* event) {
    dialog::CSkinnedDialog::closeEvent(event);
    // The base class may refuse the close, for instance while an update runs; the result flag is
    // touched only when the window really closes.
    if (event->isAccepted()) {
        SetResultFlag(false);
    }
}

bool CLoginDlg::MayClose() const {
    // The update writes into the program folder; ending the dialog would end the run around it.
    return dialog::CSkinnedDialog::MayClose() && !UpdateRunning();
}

void CLoginDlg::ApplySpokenTexts() {
    const std::u16string code = app::SystemIni::LanguageCode(languageId_);
    xml::CXMLDoc& texts = context_.objects.loginText;
    picture_->setAccessibleName(ui::FromWide(ui::SpokenText(texts, ui::Spoken::Picture, code)));
    picture_->setAccessibleDescription(ui::FromWide(ui::SpokenText(texts, ui::Spoken::PictureHelp, code)));
    statusProgress_->setAccessibleName(ui::FromWide(ui::SpokenText(texts, ui::Spoken::LoginProgress, code)));
    if (doubleChar_) {
        // The visible edit sits in a box of its own, where its label is no sibling to name it.
        doubleChar_->VisibleEdit()->setAccessibleName(ui::FromWide(skin_.passwordText));
    }
    // The focus marks in the skin's colours, each the one that stands out most where it is drawn.
    const QColor background = ui::ToQColor(skin_.background);
    const QColor labelText = ui::ToQColor(skin_.userLabel.textColour);
    // One mark colour for the edits: whichever of the skin's background and label colours stands
    // out more against white.
    const QColor editMark = ui::MostContrasting(QColor(Qt::white), {background, labelText});
    for (ui::CRepaintEdit* edit : {userName_, password_, static_cast<ui::CRepaintEdit*>(code_)}) {
        edit->SetFocusColour(editMark);
    }
    if (doubleChar_) {
        // The visible edit is handed out as a more general type, so the mark is set only if it
        // proves to be one that can draw it.
        if (auto* visible = dynamic_cast<ui::CRepaintEdit*>(doubleChar_->VisibleEdit())) {
            visible->SetFocusColour(editMark);
        }
    }
    picture_->SetFocusColour(editMark);
    languageList_->SetFocusColour(
        ui::MostContrasting(ui::ToQColor(skin_.languageList.backColour),
                            {ui::ToQColor(skin_.languageList.textColour), background, labelText}));
}

// Gives assistive technology the status text that paintEvent draws as pixels. Whoever changes a
// status line calls this and then update(), so both show the same.
void CLoginDlg::ShowStatusLinesSpoken() {
    MakeControls();
    const bool shown = !statusLine1_.isEmpty() || !statusLine2_.isEmpty();
    // The same origin as in paintEvent; the two must change together. A window 312 wide and 212
    // high gives x = 59 and t = 100, so the file line starts at 125.
    const int t = (height() - 12) / 2;
    const int x = (width() - kStatusWidth) / 2;
    statusFile_->setGeometry(x, t + 25, kStatusWidth, 35);
    statusProgress_->setGeometry(x, t + 60, kStatusWidth, 10);
    statusPercent_->setGeometry(x, t + 70, kStatusWidth, 50);
    statusFile_->setText(statusLine1_);
    statusPercent_->setText(statusLine2_);
    // With both lines empty the bar returns to zero for the next file.
    if (statusLine1_.isEmpty() && statusLine2_.isEmpty()) {
        statusProgress_->setValue(0);
    }
    for (QWidget* spoken : std::initializer_list<QWidget*>{statusProgress_, statusFile_, statusPercent_}) {
        spoken->setVisible(shown);
    }
}

void CLoginDlg::paintEvent(QPaintEvent* /*event*/) {
    if (!controlsMade_ && !controlsQueued_) {
        // The hidden controls are made once this picture has gone out, not before it.
        controlsQueued_ = true;
        // Tied to this dialog, so the queued call is dropped if the dialog is destroyed first.
        // controlsQueued_ keeps further paints from queuing it again.
        QMetaObject::invokeMethod(
            this, [this] { MakeControls(); }, Qt::QueuedConnection);
    }
    QPainter painter(this);
    painter.fillRect(rect(), ui::ToQColor(skin_.background));
    if (!logo_.isNull()) {
        painter.drawImage(QPoint(0, 0), logo_);
    }
    // Outside an update there is nothing left to draw; the inputs are widgets and paint
    // themselves.
    if (statusLine1_.isEmpty() && statusLine2_.isEmpty()) {
        return;
    }
    painter.setFont(ui::MakeFont(u"Arial", ui::PointHeight(9), ui::kWeightNormal));
    painter.setPen(ui::ToQColor(skin_.userLabel.textColour));
    const int t = (height() - 12) / 2;
    const int x = (width() - kStatusWidth) / 2;
    // The two boxes overlap between t + 60 and t + 80, but the text is centred in each, near t +
    // 52 and t + 90, so single lines stay apart.
    painter.drawText(QRect(x, t + 25, kStatusWidth, 55), Qt::AlignCenter, statusLine1_);
    painter.drawText(QRect(x, t + 60, kStatusWidth, 60), Qt::AlignCenter, statusLine2_);
}

} // namespace login
