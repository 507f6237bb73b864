#include "tools/vestibar-admin/SkinCommands.h"

#include "app/Settings.h"
#include "bonus/BlueChipDlg.h"
#include "dialog/ClientObjects.h"
#include "dialog/ErrorCatalogue.h"
#include "dialog/WebView.h"
#include "lobby/LobbyWindow.h"
#include "lobby/WebPageDlg.h"
#include "login/AgreementDlg.h"
#include "login/LoginDlg.h"
#include "login/LoginPrompts.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "protocol/AgentSocket.h"
#include "tools/vestibar-admin/InstallFiles.h"
#include "ui/ApplyLook.h"
#include "ui/ControlGallery.h"
#include "ui/Language.h"
#include "ui/RetryDialog.h"
#include "ui/SpokenTexts.h"
#include "update/Updater.h"
#include "xml/XmlDoc.h"

#include <QApplication>
#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>
#include <QPainter>
#include <array>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace admin {

namespace {

// Selects the test that Linter::Check applies to a value. Text only has to be non-empty, and a
// Face that is not installed leads to a note, not a problem.
enum class Kind { Text, Colour, Integer, Flag, Face, Picture };

struct Attribute {
    std::u16string_view name;
    Kind kind;
};

struct Element {
    std::u16string_view path; // below root/<code>/, or below root/ in a lobby file
    std::vector<Attribute> attributes;
};

// Each constant ties an attribute name to its kind, so the tables below cannot test the same
// attribute in two different ways.
constexpr Attribute kContent{u"content", Kind::Text};
constexpr Attribute kTextColour{u"txtclr", Kind::Colour};
constexpr Attribute kBackColour{u"frmbkclr1", Kind::Colour};
constexpr Attribute kFrameColour{u"frmbkclr2", Kind::Colour};
constexpr Attribute kFace{u"txtFont", Kind::Face};
constexpr Attribute kSize{u"txtSize", Kind::Integer};
constexpr Attribute kHeight{u"txtHeight", Kind::Integer};
constexpr Attribute kBold{u"txtstrong", Kind::Flag};
constexpr Attribute kPicture{u"bkpic", Kind::Picture};

// kLobbyLooks further down copies this vector while the statics are being set up. Statics of one
// source file are built from top to bottom, so this one must stay above it.
const std::vector<Attribute> kLabelLook{kTextColour, kBackColour, kSize, kFace};
const std::vector<Attribute> kEditLook{kFace, kHeight};

// Paths are relative to root/<code>/, so login/login_user becomes root/chs/login/login_user for
// the code chs. The lobby button paths keep their trailing slash, the spelling RenderSkin also
// uses when it reads the first of them.
std::vector<Element> LoginLooks() {
    return {
        {u"login", {kBackColour}},
        {u"login/login_logo", {kPicture}},
        {u"login/login_userlabel", kLabelLook},
        {u"login/login_passwordlabel", kLabelLook},
        {u"login/login_language", kLabelLook},
        {u"login/login_languagelist", kLabelLook},
        {u"login/login_user", kEditLook},
        {u"login/login_password", kEditLook},
        {u"login/login_authenticationcode", kEditLook},
        {u"login/login_authenticationcodelabel", kLabelLook},
        {u"login/login_register", kLabelLook},
        {u"login/login_confirm", kLabelLook},
        {u"login/login_cancel", kLabelLook},
        {u"login/login_homepage", kLabelLook},
        {u"login/login_agreement_link", kLabelLook},
        {u"login/login_agreement_checkbox", {kTextColour, kSize, kFace}},
        {u"login/login_agreement_close", kLabelLook},
        {u"vestibar", {kPicture}},
        {u"vestibar/lobbybtn1/", {kPicture}},
        {u"vestibar/lobbybtn2/", {kPicture}},
    };
}

std::vector<std::u16string> LoginTexts() {
    std::vector<std::u16string> texts{u"title",
                                      u"login_user",
                                      u"login_password",
                                      u"login_language",
                                      u"login_confirm",
                                      u"login_cancel",
                                      u"login_register",
                                      u"login_agreement",
                                      u"login_agreement_accept",
                                      u"login_authenticationcode",
                                      u"login_tryagain",
                                      u"login_btn_tryagain",
                                      u"login_btn_close",
                                      u"error_bonuserror"};
    for (const ui::SpokenKey& key : ui::SpokenKeys()) {
        if (key.loginTexts) {
            texts.emplace_back(key.element);
        }
    }
    for (const dialog::ErrorCatalogueRow& row : dialog::ErrorCatalogue()) {
        texts.push_back(u"error_" + platform::Utf8ToWide(row.name));
    }
    texts.push_back(u"error_" + platform::Utf8ToWide(dialog::kUnknownErrorName));
    return texts;
}

// The elements below root/ of a lobby text file whose content the client shows.
std::vector<std::u16string_view> LobbyTexts() {
    std::vector<std::u16string_view> texts{
        u"lobby",
        u"/lobby",
        u"agreement_agree",
        u"agreement_refuse",
        u"bluechipinfo_title",
        u"bluechipinfo_check",
        u"bluechipinfo_ok",
        u"bluechipinfo_loadtext",
        u"close",
        u"lobby_finance",
        u"lobby_clientreport",
        u"lobby_changepwd",
        u"lobby_help",
    };
    for (const ui::SpokenKey& key : ui::SpokenKeys()) {
        if (!key.loginTexts) {
            texts.push_back(key.element);
        }
    }
    return texts;
}

// The same kind of table for the lobby files. These hold a single language, so the paths start
// directly below root.
const std::vector<Element> kLobbyLooks{
    {u"agreement", {kFrameColour}},
    {u"agreement/agreement_agree", kLabelLook},
    {u"agreement/agreement_refuse", kLabelLook},
    {u"bluechip", {kBackColour}},
    {u"bluechip/bluechip_checkbox", kLabelLook},
    {u"bluechip/bluechip_ok", {kSize, kFace, kTextColour}},
    {u"weblink", {kFrameColour}},
    {u"weblink/close", kLabelLook},
};

// Accepts one optional sign and then at least one digit: "-12" and "+7" pass, while "", "-" and
// "1.5" fail. The length is not limited, so a caller that converts the number must check its size
// first.
bool IsDecimal(std::string_view text) {
    std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i >= text.size()) {
        return false;
    }
    for (; i < text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) {
            return false;
        }
    }
    return true;
}

// With the prefix at most eight characters are allowed, that is six digits: "0xFF8800" and "0xFF"
// pass, "0x1FF8800" does not. A bare "0x" falls through to the decimal test and fails there at the
// x.
bool IsColour(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (text.size() > 8) {
            return false;
        }
        for (std::size_t i = 2; i < text.size(); ++i) {
            if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
                return false;
            }
        }
        return true;
    }
    // The order matters. IsDecimal rules out empty text before text[0] is read, and the length
    // limit keeps std::stoul from overflowing. "16777215" is the largest value that passes;
    // "16777216" is one above 0xFFFFFF.
    return IsDecimal(text) && text[0] != '-' && text.size() <= 8 && std::stoul(std::string(text)) <= 0xFFFFFF;
}

// Whether the path names an element, the way the readers find it (a trailing "/" names the same one).
bool ElementExists(xml::CXMLDoc& doc, std::u16string_view path) {
    // The slashes are trimmed so that the path has the same form as in the error text compared
    // below.
    while (!path.empty() && path.back() == u'/') {
        path.remove_suffix(1);
    }
    // The lookup is made only for its error text. An element without this attribute also finds
    // nothing, but then the error is not the one about a missing node. The comparison relies on
    // the exact wording CXMLDoc uses; if that changes, missing elements will be reported as
    // existing ones.
    const bool found = doc.LookupAttribute(path, u"content").has_value();
    const std::u16string error = doc.TakeLastError();
    return found || error != u"Can't find the Node [" + std::u16string(path) + u"]";
}

std::string NativeInstallPath(std::u16string_view relative) {
    return platform::NativePath(platform::WideToUtf8(app::ModulePath(relative)));
}

// Prints findings as they come and counts only the problems. The count does not go down, so a
// caller can compare it before and after a group of checks to learn whether that group added any.
// Missing faces are collected instead of printed, because many elements can name the same one.
class Linter {
public:
    explicit Linter(std::ostream& out) : out_(out) {}

    int Problems() const { return problems_; }

    void Problem(const std::string& text) {
        out_ << "problem: " << text << "\n";
        ++problems_;
    }
    void Note(const std::string& text) { out_ << "note: " << text << "\n"; }
    void Ok(const std::string& text) { out_ << "ok: " << text << "\n"; }

    // Checks one attribute as the client reads it (with the ancestor rule); false when it is a problem.
    bool Check(xml::CXMLDoc& doc, const std::string& file, const std::u16string& path,
               const Attribute& attribute) {
        const std::u16string value = doc.GetAttribute(path, attribute.name);
        const std::string where =
            file + " " + platform::WideToUtf8(path) + " @" + platform::WideToUtf8(attribute.name);
        // An attribute that is present but empty is treated like a missing one, whatever its kind.
        if (value.empty()) {
            // An operator fixes a missing element and a missing attribute in different places.
            Problem(where + " is missing" + (ElementExists(doc, path) ? "" : " (there is no such element)"));
            return false;
        }
        const std::string text = platform::WideToUtf8(value);
        switch (attribute.kind) {
        case Kind::Colour:
            if (!IsColour(text)) {
                Problem(where + " = \"" + text + "\" is not a colour (0xRRGGBB or decimal)");
                return false;
            }
            break;
        case Kind::Integer:
            if (!IsDecimal(text)) {
                Problem(where + " = \"" + text + "\" is not a whole number");
                return false;
            }
            break;
        case Kind::Flag:
            if (text != "0" && text != "1") {
                Problem(where + " = \"" + text + "\" is neither 0 nor 1");
                return false;
            }
            break;
        case Kind::Picture: {
            // The picture is named relative to the module folder, so the full path is used to open
            // it, while the message shows the name as the description file has it.
            const std::string file_path = NativeInstallPath(value);
            if (!platform::GetFileAttributes(file_path)) {
                Problem(where + " names the picture " + platform::NativePath(text) +
                        ", which is not installed");
                return false;
            }
            // Existence is not enough: the whole picture is decoded, so a damaged file or an
            // unsupported format is found here and not when a dialog stays blank.
            if (QImageReader(QString::fromStdString(file_path)).read().isNull()) {
                Problem(where + " names the picture " + platform::NativePath(text) +
                        ", which cannot be decoded");
                return false;
            }
            break;
        }
        case Kind::Face:
            // The font database can only be asked while an application object exists, so without
            // one the face is not looked up. A missing face still returns true, since the text is
            // drawn in another font.
            if (qApp != nullptr && !QFontDatabase::hasFamily(QString::fromStdU16String(value))) {
                faces_.push_back(text);
            }
            break;
        case Kind::Text:
            break;
        }
        return true;
    }

    void NoteMissingFaces() {
        // std::unique drops only neighbouring duplicates, hence the sort. Faces collected as B, A,
        // B lead to two notes, for A and then B.
        std::sort(faces_.begin(), faces_.end());
        faces_.erase(std::unique(faces_.begin(), faces_.end()), faces_.end());
        for (const std::string& face : faces_) {
            Note("the face \"" + face +
                 "\" is not installed on this machine; text falls back to DejaVu Sans");
        }
    }

private:
    std::ostream& out_;
    int problems_ = 0;
    std::vector<std::string> faces_;
};

// Null means that the problem has already been printed and counted, so callers only have to skip
// the checks that need the document.
std::unique_ptr<xml::CXMLDoc> LoadDocument(Linter& lint, std::u16string_view relative) {
    auto doc = std::make_unique<xml::CXMLDoc>();
    if (const std::optional<std::string> problem = LoadDescriptionFile(*doc, relative)) {
        lint.Problem(*problem);
        return nullptr;
    }
    return doc;
}

// Keeps a QApplication for the commands that need fonts and pictures, offscreen without a display.
std::unique_ptr<QApplication> EnsureGuiApplication() {
    // Null here means that the caller does not own the existing application and must not end it.
    if (QCoreApplication::instance() != nullptr) {
        return nullptr;
    }
    // The variable has to be set before the QApplication is made, because Qt picks its platform
    // plugin at that moment. A platform or display that is already configured is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Static because Qt goes on referring to argc and argv after this function has returned.
    static int argc = 1;
    static char name[] = "vestibar-admin";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

// The file name alone, as the findings name the login files.
std::string FileName(std::u16string_view relative) {
    // The installation's paths are written with backslashes: res\xml\login_text.xml gives
    // login_text.xml, and a path without one is returned whole.
    const std::size_t slash = relative.rfind(u'\\');
    return platform::WideToUtf8(slash == std::u16string_view::npos ? relative : relative.substr(slash + 1));
}

} // namespace

bool LintSkin(std::string_view folder, std::ostream& out) {
    if (!IsFolder(folder)) {
        out << "problem: " << folder << " is not a folder\n";
        return false;
    }
    const std::unique_ptr<QApplication> app = EnsureGuiApplication();
    const app::ScopedModuleFolder scope{std::string(folder)};
    Linter lint(out);

    const std::vector<ui::LanguageEntry> languages = ui::ReadLanguageEntries();
    if (languages.empty()) {
        lint.Problem("system.ini lists no language in [language]");
    }
    // The switch file decides what the dialogs show (the lobbies offered, the loading picture); the client
    // does not start without it.
    if (!LoadDocument(lint, u"res\\xml\\set.xml")) {
        lint.Note("start would show \"Invalid Settting! set.xml\" and end before any dialog");
    }
    const std::unique_ptr<xml::CXMLDoc> texts = LoadDocument(lint, u"res\\xml\\login_text.xml");
    const std::unique_ptr<xml::CXMLDoc> looks = LoadDocument(lint, u"res\\xml\\login_attribution.xml");
    const std::vector<std::u16string> loginTexts = LoginTexts();
    const std::vector<Element> loginLooks = LoginLooks();

    for (const auto& [id, code] : languages) {
        const std::string shownCode = platform::WideToUtf8(code);
        if (code.empty()) {
            lint.Problem("[language] " + std::to_string(id) + " has no language code");
            continue;
        }
        const std::u16string base = u"root/" + code + u"/";
        const int before = lint.Problems();
        if (texts) {
            lint.Check(*texts, "login_text.xml", u"root/lang/login_" + code, kContent);
            for (const std::u16string& element : loginTexts) {
                lint.Check(*texts, "login_text.xml", base + element, kContent);
            }
        }
        if (looks) {
            for (const Element& element : loginLooks) {
                for (const Attribute& attribute : element.attributes) {
                    lint.Check(*looks, "login_attribution.xml", base + std::u16string(element.path),
                               attribute);
                }
            }
        }
        // The lobby files hold one language each, with their elements directly under root.
        const std::u16string lobbyText = ui::LobbyTextFile(code);
        const std::u16string lobbyLooks = ui::LobbyAttributionFile(code);
        if (const std::unique_ptr<xml::CXMLDoc> doc = LoadDocument(lint, lobbyText)) {
            for (const std::u16string_view element : LobbyTexts()) {
                lint.Check(*doc, FileName(lobbyText), u"root/" + std::u16string(element), kContent);
            }
        }
        if (const std::unique_ptr<xml::CXMLDoc> doc = LoadDocument(lint, lobbyLooks)) {
            for (const Element& element : kLobbyLooks) {
                for (const Attribute& attribute : element.attributes) {
                    lint.Check(*doc, FileName(lobbyLooks), u"root/" + std::u16string(element.path),
                               attribute);
                }
            }
        }
        if (lint.Problems() == before) {
            lint.Ok("language " + std::to_string(id) + " " + shownCode + " has every text, look and picture");
        }
    }
    if (looks) {
        // The bold flags of the three labels are read from the chs subtree for every language.
        for (const char16_t* label : {u"login_userlabel", u"login_passwordlabel", u"login_language"}) {
            lint.Check(*looks, "login_attribution.xml", ui::BoldFlagPath(label), kBold);
        }
    }
    lint.NoteMissingFaces();
    if (lint.Problems() == 0) {
        out << "the skin is complete\n";
        return true;
    }
    out << lint.Problems() << (lint.Problems() == 1 ? " problem\n" : " problems\n");
    return false;
}

namespace {

// The lobby window as the language shows it: its title from that language's lobby texts, its background and
// buttons from the login looks.
QImage RenderLobbyWindow(std::int32_t id, const std::u16string& code) {
    dialog::CClientObjects objects;
    objects.loginAttribution.LoadFile(app::ModulePath(u"res\\xml\\login_attribution.xml"));
    objects.lobbyText.LoadFile(app::ModulePath(ui::LobbyTextFile(code)));
    // The current language belongs to the whole process, so it is remembered here and put back
    // after the drawing.
    const std::int32_t previousId = ui::CurrentLanguageId();
    const std::u16string previousCode = ui::CurrentLanguageCode();
    ui::SetCurrentLanguage(id, code);
    QImage image;
    {
        // The inner block destroys the window before the previous language returns, so the window
        // lives entirely in the language it is drawn for.
        lobby::CLobbyWindow window(objects, nullptr, {}, nullptr);
        window.show();
        image = window.grab().toImage();
    }
    ui::SetCurrentLanguage(previousId, previousCode);
    return image;
}

// Message boxes of a dialog drawn for a picture: kept, to be reported or drawn, never shown. The retry
// question is answered with Try again, which leaves the dialog open.
class CKeptPrompts final : public login::CLoginPrompts {
public:
    void ShowMessage(QWidget&, std::u16string_view text) override { messages.emplace_back(text); }
    bool AskRetry(QWidget&, std::u16string_view message, std::u16string_view tryAgain,
                  std::u16string_view close) override {
        // Kept in the order message, try again, close, which RenderLoginStates relies on when it
        // unpacks the array. A second question would replace the first.
        retry = {std::u16string(message), std::u16string(tryAgain), std::u16string(close)};
        return true;
    }
    std::vector<std::u16string> messages;
    // Stays empty until a dialog asks, which is how RenderLoginStates knows whether there is a
    // retry dialog to draw.
    std::optional<std::array<std::u16string, 3>> retry;
};

// Shows the current language for the time a picture is drawn.
class CScopedLanguage {
public:
    CScopedLanguage(std::int32_t id, const std::u16string& code)
        : previousId_(ui::CurrentLanguageId()), previousCode_(ui::CurrentLanguageCode()) {
        // The members are initialised before the constructor's body runs, so they hold the earlier
        // language when this call changes it. The code is stored as a string of its own.
        ui::SetCurrentLanguage(id, code);
    }
    ~CScopedLanguage() { ui::SetCurrentLanguage(previousId_, previousCode_); }
    // A copy would put the earlier language back a second time, possibly in the middle of another
    // drawing.
    CScopedLanguage(const CScopedLanguage&) = delete;
    CScopedLanguage& operator=(const CScopedLanguage&) = delete;

private:
    std::int32_t previousId_;
    std::u16string previousCode_;
};

// Web pages drawn empty: no web service and no web engine take part, whether or not the module loads.
class CScopedEmptyWebViews {
public:
    CScopedEmptyWebViews() {
        dialog::SetWebViewFactory([](QWidget&) { return nullptr; });
    }
    // An empty factory is set, not the one found on entry, so these scopes are not meant to be
    // nested.
    ~CScopedEmptyWebViews() { dialog::SetWebViewFactory({}); }
    CScopedEmptyWebViews(const CScopedEmptyWebViews&) = delete;
    CScopedEmptyWebViews& operator=(const CScopedEmptyWebViews&) = delete;
};

// Shows a window that never reaches the screen and draws it.
QImage Draw(QWidget& window) {
    // Must be set before show. The window still goes through showing and layout, which gives grab
    // its final sizes, but nothing appears on a screen.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    QImage image = window.grab().toImage();
    window.hide();
    return image;
}

// The agreement dialog as the language shows it, with its page area left empty: drawing it needs no web
// service and no web engine. What it would have said in a message box goes to `messages`.
QImage RenderAgreement(std::int32_t id, const std::u16string& code, std::vector<std::u16string>& messages) {
    dialog::CClientObjects objects;
    objects.loginText.LoadFile(app::ModulePath(u"res\\xml\\login_text.xml"));
    objects.loginAttribution.LoadFile(app::ModulePath(u"res\\xml\\login_attribution.xml"));
    // The language and the empty web views must be in place before the dialog is built and must
    // last until it is gone, so both are declared ahead of it.
    const CScopedLanguage language(id, code);
    const CScopedEmptyWebViews empty;
    app::CNullLogger quiet;
    CKeptPrompts prompts;
    login::CAgreementDlg::Options options;
    // The options hold plain pointers to `quiet` and `prompts`, which is why both are declared
    // before the dialog and outlive it.
    options.logger = &quiet;
    options.timerClock = net::CTimeoutTable::Clock::Manual;
    options.prompts = &prompts;
    QImage image;
    {
        // The block ends the dialog before the messages are taken, so a message raised while it
        // closes is included too.
        login::CAgreementDlg agreement(objects, 0, options);
        image = Draw(agreement);
    }
    // Replaces what the caller's list held, whereas RenderLoginStates adds to it.
    messages = std::move(prompts.messages);
    return image;
}

// The finance page dialog and the bonus dialog in the looks and texts of the language's lobby files, their
// page areas left empty and nothing requested.
void RenderLobbyDialogs(std::int32_t id, const std::u16string& code,
                        std::vector<ui::GalleryPicture>& pictures) {
    dialog::CClientObjects objects;
    objects.lobbyText.LoadFile(app::ModulePath(ui::LobbyTextFile(code)));
    objects.lobbyAttribution.LoadFile(app::ModulePath(ui::LobbyAttributionFile(code)));
    const CScopedLanguage language(id, code);
    const CScopedEmptyWebViews empty;
    {
        // The function passed in gives an empty string, and the empty web view leaves the page
        // area blank. The block destroys this dialog before the bonus dialog is made.
        lobby::CWebPageDlg page(lobby::CWebPageDlg::kFinancePage, objects,
                                [](std::int32_t) { return std::string(); });
        pictures.push_back({QStringLiteral("finance-page"), Draw(page)});
    }
    app::CNullLogger quiet;
    bonus::CBlueChipDlg::Options options;
    options.logger = &quiet;
    options.timerClock = net::CTimeoutTable::Clock::Manual;
    // Drawn before its first request is handled: the dialog asks the bonus service nothing.
    bonus::CBlueChipDlg offer(objects, 0, options);
    pictures.push_back({QStringLiteral("bonus"), Draw(offer)});
}

// A verification picture as the agent server sends one: a 64x32 bitmap with 256 colours showing "1234".
std::vector<std::uint8_t> SampleVerifyPicture() {
    QImage drawn(64, 32, QImage::Format_RGB32);
    drawn.fill(Qt::white);
    {
        QPainter painter(&drawn);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(17);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(0x20, 0x30, 0x90));
        // In the top rows: the login dialog shows the top 21 of the 32.
        painter.drawText(QRect(0, 0, 64, 20), Qt::AlignCenter, QStringLiteral("1234"));
    }
    QList<QRgb> palette;
    for (int i = 0; i < 256; ++i) {
        palette.push_back(qRgb((0x20 * (255 - i) + 255 * i) / 255, (0x30 * (255 - i) + 255 * i) / 255,
                               (0x90 * (255 - i) + 255 * i) / 255));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    drawn.convertToFormat(QImage::Format_Indexed8, palette).save(&buffer, "BMP");
    return {bytes.begin(), bytes.end()};
}

// The login dialog of the language in the states it passes through, drawn without a connection, and the
// retry dialog it asks with when no agent server can be reached. What it would have said in a message box
// goes to `messages`.
void RenderLoginStates(std::int32_t id, const std::u16string& code, std::vector<ui::GalleryPicture>& pictures,
                       std::vector<std::u16string>& messages) {
    dialog::CClientObjects objects;
    objects.loginText.LoadFile(app::ModulePath(u"res\\xml\\login_text.xml"));
    objects.loginAttribution.LoadFile(app::ModulePath(u"res\\xml\\login_attribution.xml"));
    objects.setXml.Load();
    const CScopedLanguage language(id, code);
    app::CNullLogger quiet;
    CKeptPrompts prompts;
    // The socket never connects: keys do not matter and its time-outs do not tick.
    protocol::AgentSocket socket(net::AgentKeyMaterial{}, protocol::AgentSocket::Ticks::Manual);
    update::UpdaterOptions updaterOptions;
    // The login context needs an updater, so one is made with the installation's settings; nothing
    // in this function starts an update.
    updaterOptions.settingsPath = app::SystemIni::Path();
    updaterOptions.programName = "start";
    update::CUpdater updater(std::move(updaterOptions));
    const login::LoginContext context{objects, socket, updater, &quiet, &prompts};
    const auto draw = [&](const char* name, const std::function<void(login::CLoginDlg&)>& state) {
        // A new dialog is made for each state, so nothing left over from one picture shows in the
        // next. The language is chosen before the state is applied. The picture is named after the
        // state, for instance login-ready.
        login::CLoginDlg dialog(context);
        dialog.SetLanguageId(id);
        state(dialog);
        pictures.push_back({QStringLiteral("login-") + QLatin1String(name), Draw(dialog)});
    };
    draw("connecting", [](login::CLoginDlg& d) { d.DrawConnecting(); });
    const std::vector<std::uint8_t> picture = SampleVerifyPicture();
    draw("ready", [&](login::CLoginDlg& d) { d.DrawReady(picture); });
    draw("updating", [](login::CLoginDlg& d) { d.DrawUpdating(u"res/xml/login_text.xml", 100, 40); });
    {
        login::CLoginDlg dialog(context);
        dialog.SetLanguageId(id);
        // This makes the dialog ask its question through `prompts`, which keeps the three texts
        // and answers at once. A real retry dialog is then filled with them and drawn; without a
        // question there is no such picture.
        dialog.DrawRetry(dialog::error_code::kAL101);
        if (prompts.retry) {
            ui::CRetryDialog retry;
            const auto& [message, tryAgain, close] = *prompts.retry;
            login::CLoginPrompts::SetUpRetryDialog(retry, message, tryAgain, close);
            retry.Prepare();
            pictures.push_back({QStringLiteral("login-retry"), Draw(retry)});
        }
    }
    // The form with the second password box, whatever the installation's switch says.
    const bool registration = objects.setXml.Registration();
    // Changes only the copy in memory. It comes after the other states because any dialog drawn
    // later would have the second box as well; the next language starts again from set.xml with
    // new objects.
    objects.setXml.Document().LoadText(
        std::u16string(u"<root><doublechar value=\"1\"/><registration value=\"") +
        (registration ? u"1" : u"0") + u"\"/></root>");
    draw("doublechar", [&](login::CLoginDlg& d) { d.DrawReady(picture); });
    // Added at the end, so that the messages of all the states drawn above are included.
    messages.insert(messages.end(), prompts.messages.begin(), prompts.messages.end());
}

} // namespace

bool RenderSkin(std::string_view folder, std::string_view outFolder, std::ostream& out) {
    if (!IsFolder(folder)) {
        out << "problem: " << folder << " is not a folder\n";
        return false;
    }
    const std::unique_ptr<QApplication> app = EnsureGuiApplication();
    const app::ScopedModuleFolder scope{std::string(folder)};
    xml::CXMLDoc texts;
    xml::CXMLDoc looks;
    // These two files feed the pictures of every language, so a failure here ends the run before
    // anything is drawn or written.
    if (!texts.LoadFile(app::ModulePath(u"res\\xml\\login_text.xml")) ||
        !looks.LoadFile(app::ModulePath(u"res\\xml\\login_attribution.xml"))) {
        out << "problem: the login description files cannot be loaded\n";
        return false;
    }
    const std::vector<ui::LanguageEntry> languages = ui::ReadLanguageEntries();
    if (languages.empty()) {
        out << "problem: system.ini lists no language in [language]\n";
        return false;
    }
    const QString target = QString::fromUtf8(outFolder.data(), static_cast<qsizetype>(outFolder.size()));
    const ui::LanguageList list = ui::BuildLanguageList(texts);
    // A problem in one language makes the result false but does not stop the loop, so the other
    // languages still get their pictures.
    bool good = true;
    for (const auto& [id, code] : languages) {
        ui::GalleryInput input;
        input.skin = ui::ReadLoginSkin(looks, texts, id);
        // When no choices can be made for this language the gallery is drawn with an empty list
        // instead of giving up.
        input.languages = ui::MakeLanguageChoices(list, id).value_or(ui::LanguageChoices{});
        // For chs this reads root/chs/vestibar/lobbybtn1/. An empty answer leaves the strip
        // picture unset and the gallery is drawn without it.
        const std::u16string strip = ui::ReadPicture(looks, u"root/" + code + u"/vestibar/lobbybtn1/");
        if (!strip.empty()) {
            input.stripPicture = QImage(QString::fromStdString(NativeInstallPath(strip)));
        }
        std::vector<ui::GalleryPicture> pictures = ui::RenderGallery(input);
        pictures.push_back({QStringLiteral("lobby-window"), RenderLobbyWindow(id, code)});
        std::vector<std::u16string> said;
        pictures.push_back({QStringLiteral("agreement"), RenderAgreement(id, code, said)});
        for (const std::u16string& message : said) {
            out << "problem: the agreement dialog of language " << platform::WideToUtf8(code) << " says \""
                << platform::WideToUtf8(message) << "\"\n";
            good = false;
        }
        // RenderLoginStates adds to the list, so without this the agreement dialog's messages
        // would be reported again as the login dialog's.
        said.clear();
        RenderLoginStates(id, code, pictures, said);
        for (const std::u16string& message : said) {
            out << "problem: the login dialog of language " << platform::WideToUtf8(code) << " says \""
                << platform::WideToUtf8(message) << "\"\n";
            good = false;
        }
        RenderLobbyDialogs(id, code, pictures);
        // All languages share one output folder. The prefix, such as "chs-", keeps their equally
        // named pictures from overwriting each other.
        const QString prefix = QString::fromStdU16String(code) + QStringLiteral("-");
        if (ui::SaveGallery(pictures, target, prefix)) {
            out << "ok: " << pictures.size() << " pictures of language " << id << " "
                << platform::WideToUtf8(code) << " in " << outFolder << "\n";
        } else {
            out << "problem: the pictures of language " << platform::WideToUtf8(code)
                << " cannot be written to " << outFolder << "\n";
            good = false;
        }
    }
    return good;
}

} // namespace admin
