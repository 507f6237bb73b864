// The login dialog driven offscreen with keys and clicks, against the agent server and update server
// simulators over loopback.

#include "protocol/Commands.h"
#include "tests/login/LoginRig.h"
#include "ui/AnimatedPicture.h"
#include "ui/CaptionLabel.h"
#include "ui/ItemColorCombo.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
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

} // namespace
