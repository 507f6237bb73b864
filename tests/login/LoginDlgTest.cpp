// The login dialog driven offscreen with keys and clicks, against the agent server and update server
// simulators over loopback.

#include "protocol/Commands.h"
#include "tests/login/LoginRig.h"
#include "ui/AnimatedPicture.h"
#include "ui/CaptionLabel.h"
#include "ui/ItemColorCombo.h"

#include <QComboBox>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <functional>
#include <gtest/gtest.h>

namespace {

using login_test::LoginRig;
using login_test::RigOptions;
using login_test::Utf8;
namespace id = login::login_control;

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
    EXPECT_TRUE(rig.prompts.retries.empty()) << Utf8(rig.prompts.retries.front());
    EXPECT_EQ(rig.objects.lcSharedMem.GetString("LoginName"), "dora");
    EXPECT_EQ(rig.objects.lcSharedMem.GetString("LanguageCode"), "en-us");
    EXPECT_EQ(rig.objects.lcSharedMem.GetInt("ClientID"), 9001);
}

TEST(LoginDialog, StartsCompactAndLaysTheControlsOutAsTheTableSays) {
    RigOptions options;
    // The picture never comes: the dialog stays as it opened.
    options.sim.silentOn = {protocol::CMD_SV_REQ_CHECK_PIC};
    options.settings = {{"as_timeout", "timeout_verifycode", "30"}};
    LoginRig rig(options);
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
    EXPECT_EQ(label(id::kUserLabel)->DrawFlags() & Qt::AlignRight, Qt::AlignRight);
    const ui::LoginSkin skin = ui::ReadLoginSkin(rig.objects.loginAttribution, rig.objects.loginText, 1);
    EXPECT_EQ(label(id::kUserLabel)->TextColour(), ui::ToQColor(skin.userLabel.textColour));
    EXPECT_EQ(label(id::kUserLabel)->Bold(), skin.userBold);
    // Both languages are listed by their display names, the default one selected.
    auto* list = rig.Control<ui::CItemColorCombo>(id::kLanguageList);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(list->itemData(1).toInt(), 2);
    // The link opens the registration page for the language.
    EXPECT_EQ(Utf8(rig.Control<ui::CCaptionLabel>(id::kRegistration)->Link()),
              "http://127.0.0.1:47003/?ntypes=14&nlanguage=en");
}

// A peer that takes the connection and never says a word: the key exchange runs out of time.
class CSilentPeer {
public:
    CSilentPeer() { server_.listen(QHostAddress::LocalHost, 0); }
    std::uint16_t Port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};

struct RetryRow {
    const char* name;
    std::function<void(RigOptions&)> setUp;
    // What the player does once the dialog is ready; nothing: the failure comes while connecting.
    std::function<void(LoginRig&)> act;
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
    LoginRig rig;
    rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    for (const MessageRow& row : rows) {
        SCOPED_TRACE(row.name);
        rig.prompts.messages.clear();
        rig.Fill(row.user, row.password, row.code, row.agree);
        rig.Control(id::kCancel)->setFocus();
        rig.ClickLogin();
        ASSERT_EQ(rig.prompts.messages.size(), 1u);
        EXPECT_EQ(Utf8(rig.prompts.messages.front()), Utf8(rig.ErrorText(row.error)));
        EXPECT_TRUE(rig.Ready());
        if (row.focus != 0) {
            EXPECT_EQ(QApplication::focusWidget(), rig.Control(row.focus));
        }
    }
    const auto logons = [&] {
        int count = 0;
        for (const auto& command : rig.simulator->ReceivedCommands()) {
            count += command.code == protocol::CMD_REQ_LOGON ? 1 : 0;
        }
        return count;
    };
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
    ASSERT_TRUE(
        platform::testing::PumpUntil([&] { return rig.simulator->GetStats().secured == 2 && rig.Ready(); }));
    // A fresh picture: the code typed for the first one is gone.
    EXPECT_TRUE(rig.Control<QLineEdit>(id::kCode)->text().isEmpty());
    rig.LogOn();
    ASSERT_TRUE(rig.WaitClosed());
    EXPECT_TRUE(rig.dialog->IsLoggedOn());
}

TEST(LoginUpdate, ALogonRunsTheUpdateShowsItsProgressAndEndsLoggedOn) {
    RigOptions options;
    options.hall = {{"res/notes.txt", "2"}};
    options.files = {{"res/notes.txt", std::string(4000, 'n')}};
    LoginRig rig(options);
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

TEST(LoginUpdate, AVersionThatStillDiffersAfterTheRefreshEndsTheDialog) {
    RigOptions options;
    options.publishedVersion = "2";
    // The served settings file still carries the old version.
    options.files = {{"system.ini", "[version]\nini = 1\n"}};
    LoginRig rig(options);
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    rig.LogOn();
    ASSERT_TRUE(rig.WaitClosed());
    EXPECT_FALSE(dialog.IsLoggedOn());
    ASSERT_EQ(rig.prompts.messages.size(), 1u);
    EXPECT_EQ(Utf8(rig.prompts.messages.front()), Utf8(rig.ErrorText(9900012)));
    EXPECT_TRUE(rig.prompts.retries.empty());
}

TEST(LoginUpdate, MissingLobbyFilesAreReportedAndTheLogonGoesOn) {
    LoginRig rig;
    rig.Install().Remove("res/xml/lobby_text_en-us.xml");
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    rig.LogOn();
    ASSERT_TRUE(rig.WaitClosed());
    EXPECT_TRUE(dialog.IsLoggedOn());
    ASSERT_EQ(rig.prompts.messages.size(), 1u);
    EXPECT_EQ(Utf8(rig.prompts.messages.front()), "Failed to Load Xml!");
}

TEST(LoginUpdate, AServerErrorMessageRunsTheUpdateItNamesAndEndsWith120177) {
    // The message's text is the update address: a server of its own, not the logon's.
    platform::testing::ScratchFolder served;
    std::filesystem::create_directories(served.Path() / "up");
    std::ofstream(served.Path() / "up/version.ini") << "[version]\nini = 1\n[hall]\n";
    sim::UpdateServer named(served.Path().string());
    ASSERT_TRUE(named.Start());
    RigOptions options;
    options.sim.errorMessages[protocol::CMD_REQ_LOGON] = {120106, named.BaseUrl()};
    options.updateServer = false;
    LoginRig rig(options);
    login::CLoginDlg& dialog = rig.Open();
    ASSERT_TRUE(rig.WaitReady());
    rig.LogOn();
    ASSERT_TRUE(rig.WaitClosed());
    EXPECT_FALSE(dialog.IsLoggedOn());
    ASSERT_EQ(rig.prompts.messages.size(), 2u);
    EXPECT_EQ(Utf8(rig.prompts.messages[0]), Utf8(rig.ErrorText(120106)));
    EXPECT_EQ(Utf8(rig.prompts.messages[1]), Utf8(rig.ErrorText(120177)));
    EXPECT_EQ(named.RequestCount("up/version.ini"), 1u);
    // The connection closing afterwards shows nothing more.
    rig.simulator->DropConnections();
    QTest::qWait(100);
    EXPECT_TRUE(rig.prompts.retries.empty());
}

} // namespace
