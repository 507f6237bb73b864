// The login dialog driven offscreen with keys and clicks, against the agent server and update server
// simulators over loopback.

#include "app/Browser.h"
#include "login/VerifyPicture.h"
#include "protocol/Commands.h"
#include "tests/login/LoginRig.h"
#include "tests/ui/WindowManagerClose.h"
#include "ui/AnimatedPicture.h"
#include "ui/CaptionLabel.h"
#include "ui/CodeEdit.h"
#include "ui/ItemColorCombo.h"
#include "web/BonusIds.h"

#include <QAccessible>
#include <QComboBox>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

using login_test::LoginRig;
using login_test::RigOptions;
using login_test::Utf8;
namespace id = login::login_control;

// The server never sends the verification picture, and the dialog waits half a minute for it.
RigOptions PictureHeldBack() {
    RigOptions options;
    options.sim.silentOn = {protocol::CMD_SV_REQ_CHECK_PIC};
    options.settings = {{"as_timeout", "timeout_verifycode", "30"}};
    return options;
}

// The update server publishes a new version of one 4000-byte file, res/notes.txt.
RigOptions NewNotesFile() {
    RigOptions options;
    options.hall = {{"res/notes.txt", "2"}};
    options.files = {{"res/notes.txt", std::string(4000, 'n')}};
    return options;
}

// The plain path from start to end: connect, receive the picture, log on, close. Most other tests
// here change one option or one answer of this path.
TEST(LoginDialog, ConnectsShowsThePictureAndLogsOn) {
    LoginRig rig;
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.WaitReady()) << rig.prompts.retries.size();
    EXPECT_EQ(dialog.size(), login::CLoginDlg::kFullSize);
    EXPECT_TRUE(rig.Named(login::kPictureName)->isVisible());
    rig.SaveShot("ready");
    rig.LogOn();
    ASSERT_TRUE(rig.WaitClosed());
    EXPECT_TRUE(dialog.IsLoggedOn());
    EXPECT_TRUE(rig.prompts.messages.empty());
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(rig.prompts.retries.empty()) << Utf8(rig.prompts.retries.front());
    // These entries of the shared block are how the logon's outcome leaves the dialog: the name as
    // typed, the code of the chosen language and the client id the server gave.
    EXPECT_EQ(rig.objects.lcSharedMem.GetString("LoginName"), "dora");
    EXPECT_EQ(rig.objects.lcSharedMem.GetString("LanguageCode"), "en-us");
    EXPECT_EQ(rig.objects.lcSharedMem.GetInt("ClientID"), 9001);
}

TEST(LoginDialog, StartsCompactAndLaysTheControlsOutAsTheTableSays) {
    // The picture never comes: the dialog stays as it opened.
    LoginRig rig(PictureHeldBack());
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return rig.simulator->GetStats().secured == 1; }));
    EXPECT_EQ(dialog.size(), login::CLoginDlg::kCompactSize);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Vestibar Demo - Log in");
    EXPECT_FALSE(rig.Control(id::kUserName)->isVisible());
    EXPECT_FALSE(rig.Named(login::kPictureName)->isVisible());
    EXPECT_TRUE(dialog.LoadingAnimation().isVisible());
    EXPECT_EQ(rig.Control(id::kNotice)->geometry(), QRect(0, 229, 312, 20));
    rig.SaveShot("connecting");

    struct Place {
        int control;
        QRect rect;
    };
    const Place places[] = {
        {id::kUserLabel, {0, 123, 120, 20}},      {id::kPasswordLabel, {0, 153, 120, 20}},
        {id::kLanguageLabel, {0, 185, 120, 30}},  {id::kCodeLabel, {0, 217, 120, 30}},
        {id::kUserName, {130, 120, 130, 20}},     {id::kPassword, {130, 150, 130, 20}},
        {id::kLanguageList, {130, 180, 130, 20}}, {id::kCode, {130, 214, 63, 20}},
        {id::kPictureFrame, {195, 215, 66, 18}},  {id::kAgreementBox, {196, 244, 63, 20}},
        {id::kAgreementLink, {0, 246, 193, 20}},  {id::kLogin, {65, 275, 80, 25}},
        {id::kCancel, {167, 275, 80, 25}},        {id::kRegistration, {46, 310, 220, 20}},
    };
    for (const Place& place : places) {
        const QWidget* control = rig.Control(place.control);
        ASSERT_NE(control, nullptr) << place.control;
        EXPECT_EQ(control->geometry(), place.rect) << place.control;
    }
    EXPECT_EQ(rig.Named(login::kPictureName)->pos(), QPoint(196, 216));
    EXPECT_EQ(rig.Control<QLineEdit>(id::kPassword)->echoMode(), QLineEdit::Password);
    // The agreement box starts as system.ini says.
    EXPECT_TRUE(rig.Control<QAbstractButton>(id::kAgreementBox)->isChecked());
}

// Records, at the dialog's first paint, what the user-name edit looked like.
class FirstPaintWatch final : public QObject {
public:
    bool painted = false;
    bool userMade = false;
    bool userShown = false;
    bool noticeShown = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            const auto* user =
                static_cast<QWidget*>(watched)->findChild<QWidget*>(QString::number(id::kUserName));
            userMade = user != nullptr;
            userShown = user != nullptr && user->isVisible();
            const auto* notice =
                static_cast<QWidget*>(watched)->findChild<QWidget*>(QString::number(id::kNotice));
            noticeShown = notice != nullptr && notice->isVisible();
        }
        return false;
    }
};

// The connecting window shows none of the inputs: they are made after its first picture, so that the
// picture comes sooner, and they are there, hidden and skinned, without anyone asking for them.
TEST(LoginStartUp, TheConnectingWindowPaintsBeforeItsHiddenInputsAreMade) {
    LoginRig rig(PictureHeldBack());
    FirstPaintWatch watch;
    rig.Open(1, &watch);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return watch.painted; }));
    EXPECT_FALSE(watch.userMade);
    EXPECT_TRUE(watch.noticeShown);
    ASSERT_TRUE(rig.WaitControls());
    EXPECT_FALSE(rig.Control(id::kUserName)->isVisible());
    EXPECT_FALSE(rig.Control(id::kLogin)->isVisible());
    EXPECT_EQ(rig.dialog->size(), login::CLoginDlg::kCompactSize);
    EXPECT_EQ(rig.Control<ui::CSkinLabel>(id::kUserLabel)->Text().toStdU16String(),
              rig.Content(u"login_user"));
    EXPECT_EQ(rig.Control<QPushButton>(id::kLogin)->text().toStdU16String(), rig.Content(u"login_confirm"));
    EXPECT_EQ(rig.Control<QComboBox>(id::kLanguageList)->count(), 2);
    EXPECT_EQ(rig.Control(id::kNotice)->geometry(), QRect(0, 229, 312, 20));
}

// A picture that arrives before the first paint shows the whole form in that paint: the window never shows
// the ready state without its inputs.
TEST(LoginStartUp, APictureBeforeTheFirstPaintShowsTheInputsInIt) {
    LoginRig rig(PictureHeldBack());
    FirstPaintWatch watch;
    rig.Open(1, &watch);
    ASSERT_FALSE(watch.painted) << "the dialog painted while it was shown";
    const std::vector<std::uint8_t> picture = login::BuildPlaceholderPicture();
    rig.dialog->Send(login::login_message::kCheckPic, picture.size(),
                     reinterpret_cast<dialog::LParam>(picture.data()));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return watch.painted; }));
    EXPECT_TRUE(watch.userShown);
    EXPECT_EQ(rig.dialog->size(), login::CLoginDlg::kFullSize);
    EXPECT_TRUE(rig.Named(login::kPictureName)->isVisible());
    EXPECT_EQ(rig.Control<QComboBox>(id::kLanguageList)->count(), 2);
}

// Compares what the controls show with what the description files hold, both read through the
// rig's own documents. It proves that the dialog uses the files, not that their contents are
// right.
TEST(LoginDialog, TakesTextsAndLooksFromTheDescriptionFiles) {
    LoginRig rig;
    rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    const auto label = [&](int control) { return rig.Control<ui::CSkinLabel>(control); };
    EXPECT_EQ(label(id::kUserLabel)->Text().toStdU16String(), rig.Content(u"login_user"));
    EXPECT_EQ(label(id::kPasswordLabel)->Text().toStdU16String(), rig.Content(u"login_password"));
    EXPECT_EQ(label(id::kLanguageLabel)->Text().toStdU16String(), rig.Content(u"login_language"));
    EXPECT_EQ(label(id::kCodeLabel)->Text().toStdU16String(), rig.Content(u"login_authenticationcode"));
    EXPECT_EQ(label(id::kAgreementLink)->Text().toStdU16String(), rig.Content(u"login_agreement"));
    EXPECT_EQ(label(id::kRegistration)->Text().toStdU16String(), rig.Content(u"login_register"));
    EXPECT_TRUE(label(id::kRegistration)->Underline());
    EXPECT_EQ(rig.Control<QPushButton>(id::kLogin)->text().toStdU16String(), rig.Content(u"login_confirm"));
    EXPECT_EQ(rig.Control<QPushButton>(id::kCancel)->text().toStdU16String(), rig.Content(u"login_cancel"));
    // Masked with the one flag, because the label may carry other draw flags as well.
    EXPECT_EQ(label(id::kUserLabel)->DrawFlags() & Qt::AlignRight, Qt::AlignRight);
    const ui::LoginSkin skin = ui::ReadLoginSkin(rig.objects.loginAttribution, rig.objects.loginText, 1);
    EXPECT_EQ(label(id::kUserLabel)->TextColour(), ui::ToQColor(skin.userLabel.textColour));
    EXPECT_EQ(label(id::kUserLabel)->Bold(), skin.userBold);
    // Both languages are listed by their display names, the default one selected.
    auto* list = rig.Control<ui::CItemColorCombo>(id::kLanguageList);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentIndex(), 0);
    // Each entry carries its language id as item data: the second entry, index 1, is language 2.
    // The dialog reports that id, not the index, once the entry is chosen.
    EXPECT_EQ(list->itemData(1).toInt(), 2);
    // The link opens the registration page for the language.
    EXPECT_EQ(Utf8(rig.Control<ui::CCaptionLabel>(id::kRegistration)->Link()),
              rig.webService.BaseUrl() + "?ntypes=14&nlanguage=en");
}

// The logo is read as the format its name gives, and by its content when the name lies; the transparent
// key is taken out either way.
TEST(LoginDialog, DrawsTheLogoWhateverFormatTheFileIsIn) {
    for (const char* format : {"PNG", "BMP", "PPM"}) {
        LoginRig rig;
        QImage logo(40, 20, QImage::Format_RGB32);
        logo.fill(QColor(0, 160, 0));
        for (int x = 0; x < 40; ++x) {
            logo.setPixel(x, 0, qRgb(255, 0, 255));
        }
        const std::filesystem::path file = rig.Install().Root() / "res/img/logo.png";
        ASSERT_TRUE(logo.save(QString::fromStdString(file.string()), format)) << format;
        login::CLoginDlg& dialog = rig.Open();
        ASSERT_TRUE(rig.WaitControls());
        const QImage shot = dialog.grab().toImage();
        EXPECT_EQ(shot.pixel(20, 10), qRgb(0, 160, 0)) << format;
        const ui::LoginSkin skin = ui::ReadLoginSkin(rig.objects.loginAttribution, rig.objects.loginText, 1);
        EXPECT_EQ(shot.pixel(20, 0), ui::ToQColor(skin.background).rgb()) << format;
    }
}

// The registration link goes to the player's browser only when [url] url is a web address.
TEST(LoginDialog, TheRegistrationLinkOpensOnlyAWebAddress) {
    const struct {
        const char* url;
        bool opened;
    } cases[] = {{"http://web.example/reg", true},
                 {"HTTPS://web.example/", true},
                 {"file:///tmp/reg.html", false},
                 {"smb://server/share/", false},
                 {"javascript:alert(document.cookie)", false},
                 {"reg.asp", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        RigOptions options;
        options.withSimulator = false;
        options.settings = {{"url", "url", c.url}};
        LoginRig rig(options);
        std::vector<std::string> opened;
        app::SetBrowserOpener([&opened](std::string_view address) {
            opened.emplace_back(address);
            return true;
        });
        rig.Open();
        auto* link = rig.Control<ui::CCaptionLabel>(id::kRegistration);
        ASSERT_NE(link, nullptr);
        link->show();
        QTest::mouseClick(link, Qt::LeftButton);
        app::SetBrowserOpener({});
        EXPECT_EQ(opened,
                  c.opened ? std::vector<std::string>{Utf8(link->Link())} : std::vector<std::string>{});
    }
}

// A peer that takes the connection and never says a word: the key exchange runs out of time.
class CSilentPeer {
public:
    // Port 0 lets the system pick a free port, which Port() then reads back, so the test doesn't
    // depend on a fixed number.
    CSilentPeer() { server_.listen(QHostAddress::LocalHost, 0); }
    std::uint16_t Port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};

// One failure as data: how to set up the rig, what to do once it is ready and which text to
// expect. An empty setUp keeps the default options.
struct RetryRow {
    const char* name;
    std::function<void(RigOptions&)> setUp;
    // What the player does once the dialog is ready; nothing: the failure comes while connecting.
    std::function<void(LoginRig&)> act;
    // Takes the rig because the expected text is looked up in the documents that rig has loaded.
    std::function<std::u16string(LoginRig&)> text;
};

// Every failure the retry dialog reports: its text, and after Try again a new connection that meets
// the same failure (or reaches the ready dialog); Close then ends the dialog logged off.
TEST(LoginFailures, EachRetryRowShowsItsTextAndTryAgainConnectsAgain) {
    CSilentPeer silent;
    const std::uint16_t silentPort = silent.Port();
    const RetryRow rows[] = {
        {"every address refused",
         [](RigOptions& o) {
             o.withSimulator = false;
             o.settings = {{"agent server", "host2", "127.0.0.2"}};
         },
         nullptr, [](LoginRig& r) { return r.ErrorText(140101); }},
        {"no address at all",
         [](RigOptions& o) {
             o.settings = {{"agent server", "host", ""}, {"agent server", "host2", ""}};
         },
         nullptr, [](LoginRig& r) { return r.ErrorText(120115); }},
        {"key exchange timed out",
         [silentPort](RigOptions& o) {
             o.withSimulator = false;
             o.port = silentPort;
             o.settings = {{"as_timeout", "timeout_validation", "1"}};
         },
         nullptr, [](LoginRig& r) { return dialog::GetConnectionErrorText(r.objects.loginText, 0x10031); }},
        {"picture request timed out",
         [](RigOptions& o) {
             o.sim.silentOn = {protocol::CMD_SV_REQ_CHECK_PIC};
             o.settings = {{"as_timeout", "timeout_verifycode", "1"}};
         },
         nullptr, [](LoginRig& r) { return dialog::GetConnectionErrorText(r.objects.loginText, 0x10041); }},
        {"connection closed", [](RigOptions& o) { o.sim.dropOn = {protocol::CMD_SV_REQ_CHECK_PIC}; }, nullptr,
         [](LoginRig& r) { return r.ErrorText(140103); }},
        {"logon timed out",
         [](RigOptions& o) {
             o.sim.silentOn = {protocol::CMD_REQ_LOGON};
             o.settings = {{"as_timeout", "timeout_login", "1"}};
         },
         [](LoginRig& r) { r.LogOn(); },
         [](LoginRig& r) { return dialog::GetConnectionErrorText(r.objects.loginText, 0x1000002); }},
        {"language id without a code", nullptr,
         [](LoginRig& r) {
             r.Control<QComboBox>(id::kLanguageList)->setCurrentIndex(-1);
             r.LogOn();
         },
         [](LoginRig&) { return std::u16string(u"Invalid Language ID"); }},
        {"accepted without an update address", [](RigOptions& o) { o.updateAddress = ""; },
         [](LoginRig& r) { r.LogOn(); }, [](LoginRig& r) { return r.ErrorText(9900002); }},
        {"accepted without agent servers", [](RigOptions& o) { o.sim.agentServers.clear(); },
         [](LoginRig& r) { r.LogOn(); }, [](LoginRig& r) { return r.ErrorText(140102); }},
        {"no update servers after a failed update",
         [](RigOptions& o) {
             o.sim.updateServers.clear();
             o.publishedVersion = "";
         },
         [](LoginRig& r) {
             r.UpdateServer().SetStatus("up/version.ini", 404);
             r.LogOn();
         },
         [](LoginRig& r) { return r.ErrorText(9900023); }},
        // An update that cannot be trusted fails the same way, with its own words.
        {"update with an unsigned version file",
         [](RigOptions& o) { o.trustedKeys = {update::GenerateKeyPair().value().publicKey}; },
         [](LoginRig& r) { r.LogOn(); }, [](LoginRig& r) { return r.ErrorText(9900014); }},
        {"update with an expired version file",
         [](RigOptions& o) {
             o.signingKey = update::GenerateKeyPair().value().privateKey;
             o.signedFor = -60;
         },
         [](LoginRig& r) { r.LogOn(); }, [](LoginRig& r) { return r.ErrorText(9900015); }},
        {"update failing again with the servers the agent server names", nullptr,
         [](LoginRig& r) {
             r.UpdateServer().SetStatus("up/version.ini", 404);
             r.LogOn();
         },
         [](LoginRig& r) { return r.ErrorText(9900005); }},
    };
    const char* only = std::getenv("VESTIBAR_TEST_ROW");
    for (const RetryRow& row : rows) {
        if (only != nullptr && std::string_view(only) != row.name) {
            continue;
        }
        SCOPED_TRACE(row.name);
        RigOptions options;
        if (row.setUp) {
            row.setUp(options);
        }
        LoginRig rig(options);
        rig.prompts.answers = {true};
        login::CLoginDlg& dialog = rig.Open();
        if (row.act) {
            ASSERT_TRUE(rig.WaitReady());
            row.act(rig);
        }
        ASSERT_TRUE(rig.WaitRetries(1));
        const std::u16string expected = rig.RetryMessage(row.text(rig));
        EXPECT_EQ(Utf8(rig.prompts.retries.front()), Utf8(expected));
        EXPECT_EQ(rig.prompts.buttons, (std::vector<std::u16string>{u"Try again", u"Close"}));
        // Try again: a new connection, which fails the same way or reaches the ready dialog.
        ASSERT_TRUE(
            platform::testing::PumpUntil([&] { return rig.prompts.retries.size() >= 2 || rig.Ready(); }));
        if (rig.prompts.retries.size() < 2) {
            EXPECT_GE(rig.simulator->GetStats().secured, 2);
            QTest::mouseClick(rig.Control(id::kCancel), Qt::LeftButton);
        }
        ASSERT_TRUE(rig.WaitClosed());
        EXPECT_FALSE(dialog.IsLoggedOn());
    }
}

struct MessageRow {
    const char* name;
    QString user, password, code;
    bool agree;
    std::int32_t error;
    // The field that has the focus afterwards; 0: not looked at.
    int focus = 0;
};

// The login button's checks: each shows its message box, nothing is sent and the dialog stays usable.
TEST(LoginFailures, EachInputCheckShowsItsMessageAndSendsNothing) {
    const MessageRow rows[] = {
        {"forbidden character", "dora smith", "pw", "1234", true, 120178, id::kUserName},
        {"two hyphens", "do--ra", "pw", "1234", true, 120178, id::kUserName},
        {"empty user name", "", "pw", "1234", true, 270002},
        {"empty password", "dora", "", "1234", true, 270002},
        {"empty code", "dora", "pw", "", true, 120123},
        {"agreement not accepted", "dora", "pw", "1234", false, 270007},
    };
    // One dialog serves all the rows, which is also the proof that it stays usable after each
    // message.
    LoginRig rig;
    rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    for (const MessageRow& row : rows) {
        SCOPED_TRACE(row.name);
        rig.prompts.messages.clear();
        rig.Fill(row.user, row.password, row.code, row.agree);
        // Moves the focus off the input fields first, so that finding it on the user name
        // afterwards is the check's doing.
        rig.Control(id::kCancel)->setFocus();
        rig.ClickLogin();
        ASSERT_EQ(rig.prompts.messages.size(), 1u);
        EXPECT_EQ(Utf8(rig.prompts.messages.front()), Utf8(rig.ErrorText(row.error)));
        EXPECT_TRUE(rig.Ready());
        if (row.focus != 0) {
            EXPECT_EQ(QApplication::focusWidget(), rig.Control(row.focus));
        }
    }
    // Looks through all commands the simulator has received, as other commands such as the picture
    // request are expected there.
    const auto logons = [&] {
        int count = 0;
        for (const auto& command : rig.simulator->ReceivedCommands()) {
            count += command.code == protocol::CMD_REQ_LOGON ? 1 : 0;
        }
        return count;
    };
    // Counted once at the end, so it covers the attempts of all the rows together.
    EXPECT_EQ(logons(), 0);
    EXPECT_TRUE(rig.prompts.retries.empty());
}

TEST(LoginFailures, ARefusedLogonShowsTheServersCodeAndConnectsAgain) {
    LoginRig rig;
    rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    rig.LogOn("dora", "wrong");
    ASSERT_TRUE(rig.WaitMessages(1));
    EXPECT_EQ(Utf8(rig.prompts.messages.front()), Utf8(rig.ErrorText(120102)));
    // Both conditions are needed: the dialog may still look ready from the first connection, and
    // the second one counts as secured before its picture is there.
    ASSERT_TRUE(
        platform::testing::PumpUntil([&] { return rig.simulator->GetStats().secured == 2 && rig.Ready(); }));
    // A fresh picture: the code typed for the first one is gone.
    EXPECT_TRUE(rig.Control<QLineEdit>(id::kCode)->text().isEmpty());
    // The same dialog then logs on over the new connection, so a refusal leaves nothing behind
    // that blocks a later attempt.
    rig.LogOn();
    ASSERT_TRUE(rig.WaitClosed());
    EXPECT_TRUE(rig.dialog->IsLoggedOn());
}

TEST(LoginUpdate, ALogonRunsTheUpdateShowsItsProgressAndEndsLoggedOn) {
    LoginRig rig(NewNotesFile());
    rig.UpdateServer().SetDelay("up/res/notes.txt", 400);
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    rig.LogOn();
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !dialog.FirstStatusLine().isEmpty(); }));
    EXPECT_EQ(dialog.FirstStatusLine().toStdString(), "res/notes.txt");
    EXPECT_EQ(dialog.size(), login::CLoginDlg::kCompactSize);
    EXPECT_FALSE(dialog.isEnabled());
    EXPECT_TRUE(dialog.DownloadAnimation().isVisible());
    rig.SaveShot("updating");
    ASSERT_TRUE(rig.WaitClosed());
    EXPECT_TRUE(dialog.IsLoggedOn());
    EXPECT_TRUE(rig.prompts.messages.empty());
    EXPECT_TRUE(std::filesystem::exists(rig.Install().Root() / "res/notes.txt"));
    EXPECT_EQ(rig.Ini("hall", "res/notes.txt"), "2");
    EXPECT_EQ(rig.objects.lcSharedMem.GetInt("hasP2PLobby"), 1);
    // The lobby description files of the language are loaded for the lobby window.
    EXPECT_FALSE(ui::ReadContent(rig.objects.lobbyText, u"root/lobby").empty());
}

// What the dialog draws itself while it updates reaches assistive technology: the file as a label and the
// progress as a bar with its value, named from the description files; both go once the file is in.
TEST(LoginUpdate, TheFileAndTheProgressReachAssistiveTechnology) {
    LoginRig rig(NewNotesFile());
    rig.UpdateServer().SetDelay("up/res/notes.txt", 400);
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    const auto find = [&](QAccessible::Role role, const QString& name) -> QAccessibleInterface* {
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&dialog);
        for (int i = 0; window != nullptr && i < window->childCount(); ++i) {
            QAccessibleInterface* child = window->child(i);
            if (child != nullptr && child->role() == role && child->text(QAccessible::Name) == name &&
                !child->state().invisible) {
                return child;
            }
        }
        return nullptr;
    };
    EXPECT_EQ(find(QAccessible::ProgressBar, QStringLiteral("Update progress")), nullptr);
    rig.LogOn();
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !dialog.FirstStatusLine().isEmpty(); }));
    EXPECT_NE(find(QAccessible::StaticText, QStringLiteral("res/notes.txt")), nullptr);
    QAccessibleInterface* bar = find(QAccessible::ProgressBar, QStringLiteral("Update progress"));
    ASSERT_NE(bar, nullptr);
    QAccessibleValueInterface* value = bar->valueInterface();
    ASSERT_NE(value, nullptr);
    if (value != nullptr) {
        EXPECT_EQ(value->maximumValue().toInt(), 100);
        EXPECT_GE(value->currentValue().toInt(), 0);
    }
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return dialog.FirstStatusLine().isEmpty(); }));
    EXPECT_EQ(find(QAccessible::StaticText, QStringLiteral("res/notes.txt")), nullptr);
    ASSERT_TRUE(rig.WaitClosed());
}

// While the update runs, from the version check (the dialog is still enabled) through a file download (the
// dialog disabled), neither the window manager's close nor Escape ends the dialog: the update finishes and
// the logon completes, with the file in place.
TEST(LoginUpdate, ClosingIsRefusedWhileTheUpdateRuns) {
    struct Phase {
        const char* delayed;
        bool disabled;
    };
    for (const Phase phase : {Phase{"up/version.ini", false}, Phase{"up/res/notes.txt", true}}) {
        SCOPED_TRACE(phase.delayed);
        LoginRig rig(NewNotesFile());
        rig.UpdateServer().SetDelay(phase.delayed, 600);
        login::CLoginDlg& dialog = rig.Open();
        ASSERT_TRUE(rig.WaitReady());
        rig.LogOn();
        ASSERT_TRUE(platform::testing::PumpUntil([&] {
            return rig.UpdateServer().RequestCount(phase.delayed) == 1 &&
                   dialog.DownloadAnimation().isVisible() && dialog.isEnabled() != phase.disabled;
        }));
        ui_test::TryToClose(dialog);
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_TRUE(rig.WaitClosed());
        EXPECT_TRUE(dialog.IsLoggedOn());
        EXPECT_EQ(rig.Ini("hall", "res/notes.txt"), "2");
        EXPECT_TRUE(std::filesystem::exists(rig.Install().Root() / "res/notes.txt"));
    }
}

// Outside an update the window manager's close ends the dialog as Cancel does: not logged on.
TEST(LoginUpdate, ClosingTheReadyDialogEndsItLoggedOff) {
    LoginRig rig;
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    ui_test::CloseFromWindowManager(dialog);
    ASSERT_TRUE(rig.WaitClosed());
    EXPECT_FALSE(dialog.IsLoggedOn());
}

// The version is published as 2, but the settings file that the refresh brings still says 1. After
// that one refresh the dialog ends with a message, so it does not go round again for ever.
TEST(LoginUpdate, AVersionThatStillDiffersAfterTheRefreshEndsTheDialog) {
    RigOptions options;
    options.publishedVersion = "2";
    // The served settings file still carries the old version.
    options.files = {{"system.ini", "[version]\nini = 1\n"}};
    LoginRig rig(options);
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.LogOnWhenReady());
    EXPECT_FALSE(dialog.IsLoggedOn());
    ASSERT_EQ(rig.prompts.messages.size(), 1u);
    EXPECT_EQ(Utf8(rig.prompts.messages.front()), Utf8(rig.ErrorText(9900012)));
    EXPECT_TRUE(rig.prompts.retries.empty());
}

// A new program file asks for the restart hand-off; without the restart program the player is told so and
// the dialog closes logged off.
TEST(LoginUpdate, AReplacedProgramFileHandsOffToTheRestartProgram) {
    const std::optional<update::KeyPair> key = update::GenerateKeyPair();
    ASSERT_TRUE(key.has_value());
    const std::string program = "#!/bin/sh\nexit 0\n";
    RigOptions options;
    options.signingKey = key->privateKey;
    options.hall = {{"start", "2"}};
    options.files = {{"start", program}};
    LoginRig rig(options);
    // The hand-off file goes to the test's own temporary folder.
    platform::testing::ScratchFolder temp;
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("TMPDIR", temp.Path().c_str(), 1);
    login::CLoginDlg& dialog = rig.Open();
    const bool closed = rig.LogOnWhenReady();
    previous != nullptr ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
    ASSERT_TRUE(closed);
    EXPECT_FALSE(dialog.IsLoggedOn());
    EXPECT_TRUE(std::filesystem::exists(rig.Install().Root() / "start_backup"));
    ASSERT_EQ(rig.prompts.messages.size(), 1u);
    EXPECT_EQ(Utf8(rig.prompts.messages.front()), Utf8(rig.ErrorText(120120)));
    // The hand-off file was written all the same.
    int handoffs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp.Path())) {
        handoffs += entry.path().filename().string().rfind("TI", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(handoffs, 1);
}

TEST(LoginUpdate, MissingLobbyFilesAreReportedAndTheLogonGoesOn) {
    LoginRig rig;
    // Taken away after the rig has set up the installation and before the dialog opens, so the
    // logon meets the gap. It costs one message, not the logon.
    rig.Install().Remove("res/xml/lobby_text_en-us.xml");
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.LogOnWhenReady());
    EXPECT_TRUE(dialog.IsLoggedOn());
    ASSERT_EQ(rig.prompts.messages.size(), 1u);
    EXPECT_EQ(Utf8(rig.prompts.messages.front()), "Failed to Load Xml!");
}

TEST(LoginUpdate, AServerErrorMessageRunsTheUpdateItNamesAndEndsWith120177) {
    // The message's text is the update address: a server of its own, not the logon's.
    platform::testing::ScratchFolder served;
    std::filesystem::create_directories(served.Path() / "up");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the server starts. Its [hall] section is empty: there is no file to download.
    std::ofstream(served.Path() / "up/version.ini") << "[version]\nini = 1\n[hall]\n";
    sim::UpdateServer named(served.Path().string());
    ASSERT_TRUE(named.Start());
    RigOptions options;
    // The simulator answers the logon with this code and uses the second value as the message
    // text, here the address of the server started above.
    options.sim.errorMessages[protocol::CMD_REQ_LOGON] = {120106, named.BaseUrl()};
    // Without the rig's own update server, the version file can come only from the address in the
    // message.
    options.updateServer = false;
    LoginRig rig(options);
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.LogOnWhenReady());
    EXPECT_FALSE(dialog.IsLoggedOn());
    ASSERT_EQ(rig.prompts.messages.size(), 2u);
    // The order is part of the check: first the server's own error, then the message that the
    // update it named has ended.
    EXPECT_EQ(Utf8(rig.prompts.messages[0]), Utf8(rig.ErrorText(120106)));
    EXPECT_EQ(Utf8(rig.prompts.messages[1]), Utf8(rig.ErrorText(120177)));
    EXPECT_EQ(named.RequestCount("up/version.ini"), 1u);
    // The connection closing afterwards shows nothing more.
    rig.simulator->DropConnections();
    // Lets the event loop run, so that a retry prompt caused by the closed connection would have
    // had time to appear.
    QTest::qWait(100);
    EXPECT_TRUE(rig.prompts.retries.empty());
}

TEST(LoginWeb, TheNoticeLineShowsTheNoticeOnceThePictureHasCome) {
    LoginRig rig;
    rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    auto* notice = rig.Control<ui::CSkinLabel>(id::kNotice);
    // The notice comes from the web service on its own path and may arrive after the dialog is
    // ready, so it needs a wait of its own.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !notice->Text().isEmpty(); }));
    EXPECT_EQ(notice->Text().toStdString(), "Welcome to the demo tables");
    EXPECT_EQ(notice->geometry(), QRect(0, 374, 312, 20));
    const auto requests = rig.webService.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].type, 20);
    EXPECT_EQ(requests[0].parameters.at("nlanguage"), "en");
    rig.SaveShot("ready-with-notice");
}

TEST(LoginWeb, ALanguageChangeReloadsTheTextsAsksForTheNoticeAndIsRemembered) {
    LoginRig rig;
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    // Waits until the first notice has been asked for, so the second request counted below can
    // only come from the language change.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return rig.webService.RequestCount(20) == 1; }));
    auto* list = rig.Control<ui::CItemColorCombo>(id::kLanguageList);
    list->setFocus();
    // Changes the language with a key, as a player would, so the list's own change handling runs.
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentIndex(), 1);
    EXPECT_EQ(dialog.LanguageId(), 2);
    const std::u16string chsUser = ui::ReadContent(rig.objects.loginText, u"root/chs/login_user");
    ASSERT_FALSE(chsUser.empty());
    EXPECT_EQ(rig.Control<ui::CSkinLabel>(id::kUserLabel)->Text().toStdU16String(), chsUser);
    EXPECT_EQ(dialog.windowTitle().toStdU16String(),
              ui::ReadContent(rig.objects.loginText, u"root/chs/title"));
    EXPECT_EQ(rig.Ini("defaultlang", "lang"), "2");
    // Reloading the texts must not add the languages to the list a second time.
    EXPECT_EQ(list->count(), 2);
    auto* notice = rig.Control<ui::CSkinLabel>(id::kNotice);
    ASSERT_TRUE(
        platform::testing::PumpUntil([&] { return notice->Text().toStdString() == "Notice in Chinese"; }));
    const auto requests = rig.webService.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Language 2 goes by two codes: "zh" in web requests, and "chs" in the description files and
    // the shared block.
    EXPECT_EQ(requests[1].parameters.at("nlanguage"), "zh");
    rig.SaveShot("ready-chs");
    // The logon then goes out in the chosen language.
    rig.LogOn();
    ASSERT_TRUE(rig.WaitClosed());
    EXPECT_TRUE(dialog.IsLoggedOn());
    EXPECT_EQ(rig.objects.lcSharedMem.GetString("LanguageCode"), "chs");
}

TEST(LoginWeb, WithBothSubLobbiesTheLogonCompletesWithoutABonusCount) {
    LoginRig rig;
    rig.Open();
    ASSERT_TRUE(rig.LogOnWhenReady());
    EXPECT_TRUE(rig.dialog->IsLoggedOn());
    // Request type 30 is the bonus count. With the default switches it isn't sent, unlike in the
    // next test, where the p2plobby switch is 0.
    EXPECT_EQ(rig.webService.RequestCount(30), 0u);
}

// Only the LC lobby: its folder is updated once, then the bonus service is asked how many bonuses wait.
TEST(LoginWeb, WithOnlyTheLcLobbyItsUpdateRunsOnceThenTheBonusCountIsAsked) {
    RigOptions options;
    options.switches = {{"p2plobby", "0"}};
    LoginRig rig(options);
    rig.PrepareLcLobby();
    rig.webService.SetBonuses(9001, {"b-17", "b-18"});
    // The id list outlives a single dialog and may hold ids from earlier tests, so the checks
    // below count from its present size.
    const std::size_t before = web::BonusIds().Size();
    rig.Open();
    ASSERT_TRUE(rig.LogOnWhenReady());
    EXPECT_TRUE(rig.dialog->IsLoggedOn());
    // Exactly one fetch: the update of the LC folder must not start again when the bonus count
    // follows it.
    EXPECT_EQ(rig.UpdateServer().RequestCount("up/lclobby/version.ini"), 1u);
    ASSERT_EQ(rig.webService.RequestCount(30), 1u);
    const auto requests = rig.webService.Requests();
    EXPECT_EQ(requests.back().parameters.at("client_id"), "9001");
    EXPECT_EQ(requests.back().parameters.at("flag"), "1");
    const std::vector<std::u16string> ids = web::BonusIds().Snapshot();
    ASSERT_EQ(ids.size(), before + 2);
    EXPECT_EQ(ids[before], u"b-17");
    EXPECT_EQ(ids[before + 1], u"b-18");
    EXPECT_TRUE(rig.prompts.messages.empty());
    EXPECT_EQ(rig.objects.lcSharedMem.GetInt("hasP2PLobby"), 0);
}

TEST(LoginWeb, AFailedBonusCountShowsTheBonusErrorAndTheLogonStillCompletes) {
    struct Case {
        const char* name;
        sim::WebMisbehaviour misbehaviour;
    };
    sim::WebMisbehaviour wrongCode;
    wrongCode.code = 802;
    sim::WebMisbehaviour late;
    late.delayMs = 3500; // beyond the two seconds of timeout_bluechip
    sim::WebMisbehaviour overlong;
    overlong.overlong = true;
    for (const Case& c :
         {Case{"wrong code", wrongCode}, Case{"no reply in time", late}, Case{"overlong", overlong}}) {
        SCOPED_TRACE(c.name);
        RigOptions options;
        options.switches = {{"p2plobby", "0"}};
        // A new rig for each case, so messages and web requests from the case before can't be
        // counted.
        LoginRig rig(options);
        rig.PrepareLcLobby();
        rig.webService.SetBonuses(9001, {"b-1"});
        rig.webService.Misbehave(30, c.misbehaviour);
        rig.Open();
        ASSERT_TRUE(rig.LogOnWhenReady());
        // The logon has already succeeded when the count is asked, so a failure here costs the
        // player one message and nothing more.
        EXPECT_TRUE(rig.dialog->IsLoggedOn());
        ASSERT_EQ(rig.prompts.messages.size(), 1u);
        EXPECT_EQ(Utf8(rig.prompts.messages.front()), Utf8(rig.Content(u"error_bonuserror")));
    }
}

// Counts what the simulator has received up to this moment. A command may still be on its way, so
// tests that expect one call this inside PumpUntil.
std::size_t CountReceived(const LoginRig& rig, std::uint32_t code) {
    std::size_t count = 0;
    for (const auto& command : rig.simulator->ReceivedCommands()) {
        count += command.code == code ? 1 : 0;
    }
    return count;
}

TEST(LoginPicture, TwoQuickClicksAskTwiceAndEachPictureEmptiesTheCode) {
    RigOptions options;
    // The replies take a moment, so the second click comes while the first picture is on its way.
    options.sim.delaysMs = {{protocol::CMD_SV_REQ_CHECK_PIC, 150}};
    LoginRig rig(options);
    rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    // Gives the field something to lose: each arriving picture has to empty it.
    rig.Type(id::kCode, "12");
    QWidget* picture = rig.Named(login::kPictureName);
    QTest::mouseClick(picture, Qt::LeftButton);
    // Inputs stay disabled until a picture arrives; the placeholder stands in meanwhile.
    EXPECT_FALSE(rig.Control(id::kUserName)->isEnabled());
    EXPECT_FALSE(rig.Control(id::kLogin)->isEnabled());
    EXPECT_FALSE(rig.Control(id::kCancel)->isEnabled());
    EXPECT_FALSE(picture->isEnabled());
    EXPECT_TRUE(rig.dialog->LoadingAnimation().isVisible());
    rig.SaveShot("new-picture");
    // A second click on the disabled picture is not lost when it arrives through the message.
    rig.dialog->Send(login::login_message::kNewPicture);
    // Three requests: the one made on connecting, the one from the click and the one from the
    // message sent while the picture was disabled.
    ASSERT_TRUE(platform::testing::PumpUntil(
        [&] { return CountReceived(rig, protocol::CMD_SV_REQ_CHECK_PIC) == 3; }));
    ASSERT_TRUE(rig.WaitReady());
    EXPECT_TRUE(rig.Control<QLineEdit>(id::kCode)->text().isEmpty());
    // Typed after the first of the two outstanding pictures. When the field empties again without
    // any click, the second reply must have been handled too.
    rig.Type(id::kCode, "9");
    // The second reply empties the field again.
    ASSERT_TRUE(
        platform::testing::PumpUntil([&] { return rig.Control<QLineEdit>(id::kCode)->text().isEmpty(); }));
    EXPECT_TRUE(rig.prompts.retries.empty());
    rig.LogOn();
    ASSERT_TRUE(rig.WaitClosed());
    EXPECT_TRUE(rig.dialog->IsLoggedOn());
}

TEST(LoginPicture, TheCodeFieldTakesFourDigitsOnly) {
    LoginRig rig;
    rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    auto* code = rig.Control<ui::CCodeEdit>(id::kCode);
    int beeps = 0;
    code->SetBeep([&] { ++beeps; });
    // Traced through: 1, 2, 3 and 4 are kept, the letters a and b are refused, and the 5 comes
    // when the field is full. That makes three beeps.
    rig.Type(id::kCode, "1a2b345");
    EXPECT_EQ(code->text().toStdString(), "1234");
    EXPECT_EQ(beeps, 3);
}

TEST(LoginPicture, ALongerPictureThanTheBlockIsRefusedAndTheInputsStayAsTheyWere) {
    RigOptions options;
    // The server's own picture comes well after the one the test hands in.
    options.sim.delaysMs = {{protocol::CMD_SV_REQ_CHECK_PIC, 300}};
    LoginRig rig(options);
    rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    // A picture of 3127 bytes arrives as the server's picture reply would, on a thread of the connection.
    rig.dialog->Send(login::login_message::kNewPicture);
    // One byte more than a picture may have, so this is the smallest size that must be refused.
    const std::vector<std::uint8_t> tooLong(login::kPictureBlockBytes + 1, 0x42);
    // Written by the other thread and read by this one, hence atomic.
    std::atomic<bool> delivered{false};
    std::thread connection([&] {
        rig.dialog->OnCheckPic(0, static_cast<int>(tooLong.size()), tooLong.data());
        delivered = true;
    });
    // Pumps events before joining: if the call has to wait for the dialog's thread, a join
    // straight away would block that thread and neither would go on.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return delivered.load(); }));
    connection.join();
    // The refused picture does not count as an arrival, so the inputs stay disabled until the
    // server's own delayed picture makes the dialog ready again.
    EXPECT_FALSE(rig.Control(id::kUserName)->isEnabled());
    EXPECT_FALSE(rig.Control(id::kLogin)->isEnabled());
    // The picture can still be clicked for another one.
    EXPECT_TRUE(rig.Named(login::kPictureName)->isEnabled());
    ASSERT_TRUE(rig.WaitReady());
}

TEST(LoginPicture, WithTheDebugSwitchEveryPictureIsWrittenToVerifyCodeBmp) {
    RigOptions options;
    // The picture file is written with the entry at "0", so the value 0 does not mean off.
    options.settings = {{"test", "verifycode", "0"}};
    LoginRig rig(options);
    rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    const auto file = rig.Install().Root() / "VerifyCode.bmp";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), 3126u);
    std::ifstream in(file, std::ios::binary);
    // The empty braces become the end-of-stream iterator, so the whole file is read.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Reading the code back out of the file shows that it holds the picture itself and not just
    // the right number of bytes.
    EXPECT_EQ(simtest::ReadPictureCode(bytes).value_or(""), "1234");
}

TEST(LoginTimeout, AnUnansweredPictureShowsItsTimeOutOnceAndLaterEventsReachNothing) {
    RigOptions options;
    // The picture comes a second after its time-out has run out.
    options.sim.delaysMs = {{protocol::CMD_SV_REQ_CHECK_PIC, 2500}};
    options.settings = {{"as_timeout", "timeout_verifycode", "1"}};
    LoginRig rig(options);
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.WaitRetries(1));
    EXPECT_EQ(Utf8(rig.prompts.retries.front()),
              Utf8(rig.RetryMessage(dialog::GetConnectionErrorText(rig.objects.loginText, 0x10041))));
    ASSERT_TRUE(rig.WaitClosed());
    // Time-outs and connection events that come after the dialog has closed are dropped: a posted one is
    // never handled, a sent one returns at once.
    std::thread late([&] {
        // Called from another thread, as the connection's own events would be, and after the
        // dialog has closed.
        dialog.OnTimeout(0x10041, 7);
        dialog.OnConnected(120114);
        dialog.OnDisconnected(0);
    });
    // Joined without pumping events on purpose: a call that still waited for the closed dialog
    // would hang here.
    late.join();
    // Gives anything the calls have posted a chance to be handled before the prompts are counted
    // again.
    QTest::qWait(50);
    EXPECT_EQ(rig.prompts.retries.size(), 1u);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.IsLoggedOn());
}

TEST(LoginKeys, EnterLogsOnFromTheInputsCancelsOnCancelAndEscapeDoesNothing) {
    {
        // Each half has a block of its own, so the first rig is gone before the second one starts.
        LoginRig rig;
        rig.Open();
        ASSERT_TRUE(rig.WaitReady());
        rig.Fill("dora", "pw", "1234");
        // Escape is sent to the dialog and to a field, since a key can reach the dialog either
        // way.
        QTest::keyClick(rig.dialog.get(), Qt::Key_Escape);
        QTest::keyClick(rig.Control(id::kCode), Qt::Key_Escape);
        EXPECT_TRUE(rig.dialog->isVisible());
        QTest::keyClick(rig.Control(id::kPassword), Qt::Key_Return);
        ASSERT_TRUE(rig.WaitClosed());
        EXPECT_TRUE(rig.dialog->IsLoggedOn());
    }
    {
        LoginRig rig;
        rig.Open();
        ASSERT_TRUE(rig.WaitReady());
        rig.Fill("dora", "pw", "1234");
        rig.Control(id::kCancel)->setFocus();
        // The fields are filled in and would log on, but the focus is on Cancel, so Enter cancels
        // and no logon command goes out.
        QTest::keyClick(rig.Control(id::kCancel), Qt::Key_Return);
        ASSERT_TRUE(rig.WaitClosed());
        EXPECT_FALSE(rig.dialog->IsLoggedOn());
        EXPECT_EQ(CountReceived(rig, protocol::CMD_REQ_LOGON), 0u);
    }
}

TEST(LoginKeys, TabWalksTheInputsInTheirFixedOrder) {
    LoginRig rig;
    rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    // The picture and both links are stops too.
    QWidget* const order[] = {
        rig.Control(id::kUserName),     rig.Control(id::kPassword),     rig.Control(id::kLanguageList),
        rig.Control(id::kCode),         rig.Named(login::kPictureName), rig.Control(id::kAgreementLink),
        rig.Control(id::kAgreementBox), rig.Control(id::kLogin),        rig.Control(id::kCancel),
        rig.Control(id::kRegistration), rig.Control(id::kUserName)};
    ASSERT_EQ(QApplication::focusWidget(), order[0]);
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << i;
    }
}

TEST(LoginDoubleChar, TheSecondPasswordBoxTakesThePasswordAndTheNameRuleIsOff) {
    RigOptions options;
    options.switches = {{"doublechar", "1"}};
    // This name holds two hyphens, which the name check refuses with 120178 when the doublechar
    // switch is off. The simulator needs it as a user for the logon to succeed.
    options.sim.users = {{"do--ra", "s3cret", 9002, 4, 3, "C3RT"}};
    LoginRig rig(options);
    rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    EXPECT_FALSE(rig.Control(id::kPassword)->isVisible());
    QWidget* box = rig.Named(login::kDoubleCharName);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    // Exactly the place of the ordinary password field, which is hidden in this mode.
    EXPECT_EQ(box->geometry(), QRect(130, 150, 130, 20));
    auto* visible = box->findChild<QLineEdit*>(QStringLiteral("1"));
    ASSERT_NE(visible, nullptr);
    // Tab from the user name reaches the second password box.
    QTest::keyClick(rig.Control(id::kUserName), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), visible);
    rig.Type(id::kUserName, "do--ra");
    visible->setFocus();
    QTest::keyClicks(visible, "s3cret");
    // The field's own text is six asterisks, one for each typed character, so the password can't
    // be read from it. The logon below succeeds only if the real characters were kept elsewhere.
    EXPECT_EQ(visible->text().toStdString(), "******");
    rig.Type(id::kCode, "1234");
    rig.SaveShot("doublechar");
    QTest::keyClick(visible, Qt::Key_Return);
    ASSERT_TRUE(rig.WaitClosed());
    EXPECT_TRUE(rig.dialog->IsLoggedOn());
    EXPECT_TRUE(rig.prompts.messages.empty());
    // The password never reaches the LC shared block.
    for (const char* key : {"LoginName", "LanguageCode", "Password"}) {
        EXPECT_EQ(rig.objects.lcSharedMem.GetString(key).find("s3cret"), std::string::npos) << key;
    }
}

TEST(LoginAgreement, TheLinkOpensTheAgreementPageOfTheLanguageAndSwitches) {
    LoginRig rig;
    std::vector<login::AgreementRequest> opened;
    // Puts a recorder in place of whatever opens the agreement, so the request can be looked at
    // without a second dialog.
    login::SetAgreementOpener([&](const login::AgreementRequest& request) { opened.push_back(request); });
    rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    QTest::mouseClick(rig.Control(id::kAgreementLink), Qt::LeftButton);
    // The recorder refers to the local list and is not owned by the rig, so it is removed before
    // the checks below can end the test.
    login::SetAgreementOpener(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].url, rig.webService.BaseUrl() + "?ntypes=19&nstatus=1&nlanguage=en");
    EXPECT_EQ(opened[0].status, 1);
    EXPECT_EQ(opened[0].parent, rig.dialog.get());
}

// Space, Enter and the keypad's Enter on the agreement link, and a screen reader's press, do what a click
// does; so do they on the verification picture, which asks for a new one.
TEST(LoginKeys, KeysAndTheScreenReadersPressActOnTheLinkAndThePictureAsAClickDoes) {
    struct Press {
        const char* name;
        std::function<void(QWidget&)> press;
    };
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        return [k, modifiers](QWidget& widget) {
            widget.setFocus(Qt::TabFocusReason);
            QTest::keyClick(&widget, k, modifiers);
        };
    };
    const std::vector<Press> presses = {
        {"Space", key(Qt::Key_Space)},
        {"Enter", key(Qt::Key_Return)},
        {"keypad Enter", key(Qt::Key_Enter, Qt::KeypadModifier)},
        {"screen reader",
         [](QWidget& widget) {
             QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&widget);
             ASSERT_NE(accessible, nullptr);
             QAccessibleActionInterface* actions = accessible->actionInterface();
             ASSERT_NE(actions, nullptr);
             if (actions != nullptr) {
                 actions->doAction(QAccessibleActionInterface::pressAction());
             }
         }},
    };
    for (const Press& press : presses) {
        SCOPED_TRACE(press.name);
        LoginRig rig;
        std::vector<login::AgreementRequest> opened;
        login::SetAgreementOpener([&](const login::AgreementRequest& request) { opened.push_back(request); });
        rig.Open();
        ASSERT_TRUE(rig.WaitReady());
        press.press(*rig.Control(id::kAgreementLink));
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return opened.size() == 1; }));
        login::SetAgreementOpener(nullptr);
        EXPECT_FALSE(rig.dialog->IsLoggedOn());

        const std::size_t asked = CountReceived(rig, protocol::CMD_SV_REQ_CHECK_PIC);
        press.press(*rig.Named(login::kPictureName));
        EXPECT_TRUE(platform::testing::PumpUntil(
            [&] { return CountReceived(rig, protocol::CMD_SV_REQ_CHECK_PIC) == asked + 1; }));
        ASSERT_TRUE(rig.WaitReady());
        EXPECT_TRUE(rig.prompts.messages.empty());
    }
}

TEST(LoginAgreement, EveryClickOnTheBoxIsWrittenBack) {
    LoginRig rig;
    rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    auto* box = rig.Control<QAbstractButton>(id::kAgreementBox);
    QTest::mouseClick(box, Qt::LeftButton);
    // The box starts out checked, so the first click stores 0 and the second 1. Each is read
    // straight after its click, without a logon or a close in between.
    EXPECT_EQ(rig.Ini("agreement", "accept"), "0");
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(rig.Ini("agreement", "accept"), "1");
}

} // namespace

// A key acceptance, a logon reply or a list of update servers is acted on only while the request waits for
// it: one the server sends again, or one that nothing asked for, starts no update of its own (a second one
// would run on behind the dialog and report to whichever window watches the updater then), asks for no
// new picture and changes nothing the player sees.
struct StrayReplyCase {
    const char* name;
    bool afterLogOn; // the stray reply comes while the logon's update runs, else while the dialog is ready
    void (*deliver)(login::CLoginDlg& dialog, const std::string& updateServer);
};

void LogonReply(login::CLoginDlg& dialog, const std::string& updateServer) {
    dialog.OnLogon(0, 0, updateServer, "", {{"127.0.0.1", 47001}});
}
void UpdateServers(login::CLoginDlg& dialog, const std::string& updateServer) {
    dialog.OnFtpServer({updateServer});
}
void KeyAcceptance(login::CLoginDlg& dialog, const std::string& /*updateServer*/) {
    dialog.OnAcceptKey();
}

class StrayServerReply : public ::testing::TestWithParam<StrayReplyCase> {};

TEST_P(StrayServerReply, StartsNoUpdateAndLeavesTheDialogAsItWas) {
    LoginRig rig(NewNotesFile());
    rig.UpdateServer().SetDelay("up/res/notes.txt", 400);
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    if (GetParam().afterLogOn) {
        rig.LogOn();
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return !dialog.FirstStatusLine().isEmpty(); }));
    }
    // As the agent worker delivers a reply: from another thread, waiting until the dialog has handled it.
    std::atomic<bool> delivered{false};
    std::thread worker([&] {
        GetParam().deliver(dialog, rig.UpdateServer().BaseUrl());
        delivered = true;
    });
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return delivered.load(); }));
    worker.join();
    if (GetParam().afterLogOn) {
        EXPECT_EQ(dialog.size(), login::CLoginDlg::kCompactSize) << "the form came back during the update";
    } else {
        EXPECT_TRUE(rig.Ready());
        EXPECT_TRUE(dialog.FirstStatusLine().isEmpty());
        rig.LogOn();
    }
    ASSERT_TRUE(rig.WaitClosed());
    EXPECT_TRUE(dialog.IsLoggedOn());
    rig.updater->WaitForUpdates();
    EXPECT_EQ(rig.UpdateServer().RequestCount("up/version.ini"), 1U);
    int pictures = 0;
    for (const auto& command : rig.simulator->ReceivedCommands()) {
        pictures += command.code == protocol::CMD_SV_REQ_CHECK_PIC ? 1 : 0;
    }
    EXPECT_EQ(pictures, 1);
    EXPECT_TRUE(rig.prompts.retries.empty());
    EXPECT_TRUE(rig.prompts.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrayServerReply,
    ::testing::Values(StrayReplyCase{"repeatedWhileTheLogonsUpdateRuns", true, LogonReply},
                      StrayReplyCase{"unaskedWhileTheDialogIsReady", false, LogonReply},
                      StrayReplyCase{"updateServersWhileTheLogonsUpdateRuns", true, UpdateServers},
                      StrayReplyCase{"updateServersUnaskedWhileTheDialogIsReady", false, UpdateServers},
                      StrayReplyCase{"keyAcceptanceWhileTheLogonsUpdateRuns", true, KeyAcceptance},
                      StrayReplyCase{"keyAcceptanceUnaskedWhileTheDialogIsReady", false, KeyAcceptance}),
    [](const auto& p) { return std::string(p.param.name); });
