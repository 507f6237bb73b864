// The agreement dialog against the simulated web service on loopback: its layout and looks, the buttons,
// Enter as Accept, and the bonus count asked after an accept for the LC lobby with its answers, failures
// and time-out.

#include "login/AgreementDlg.h"

#include "tests/dialog/WebDialogRig.h"
#include "tests/login/LoginRig.h"
#include "ui/GradientButton.h"
#include "web/WebQuery.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

using login::CAgreementDlg;
using platform::testing::PumpUntil;
using webdialog_test::HasLine;
using webdialog_test::RigOptions;
using webdialog_test::WebDialogRig;
namespace webtype = sim::webtype;

// Builds changed options in a single expression, which the derived fixtures need: they hand the
// options to the base constructor, and rig_ is built from them before a derived constructor's body
// runs.
RigOptions With(const std::function<void(RigOptions&)>& change) {
    RigOptions options;
    change(options);
    return options;
}

constexpr int kClientId = 9001;

// Works on one dialog at a time: Open builds and shows it, PressEnter and WaitClosed act on it,
// and the tests then read the requests, log lines and messages gathered in rig_ and prompts_.
class AgreementTest : public ::testing::Test {
protected:
    explicit AgreementTest(RigOptions options = {}) : rig_(options) {}

    // The dialog for the agreement page of status `status`, shown.
    CAgreementDlg& Open(int status, net::CTimeoutTable::Clock clock = net::CTimeoutTable::Clock::Manual) {
        // With the manual clock a test runs the reply time down itself through
        // ReplyTimer().Tick(). Calling Open again destroys the previous dialog, so a reference
        // from an earlier call must not be used afterwards.
        CAgreementDlg::Options options;
        options.logger = &rig_.log;
        options.timerClock = clock;
        options.prompts = &prompts_;
        dialog_ = std::make_unique<CAgreementDlg>(rig_.objects, kClientId, options);
        // The status matters beyond the page address: it decides whether an accept asks for the
        // bonus count. Status 1 does, 0 and 2 do not.
        dialog_->SetPageParameters(PageUrl(status), status);
        ui_test::Activate(*dialog_);
        return *dialog_;
    }
    std::string PageUrl(int status) const {
        return web::AgreementPageUrl(rig_.service.BaseUrl(), static_cast<web::AgreementStatus>(status), "en");
    }
    void PressEnter() { QTest::keyClick(dialog_.get(), Qt::Key_Return); }
    bool WaitClosed() {
        return PumpUntil([&] { return !dialog_->isVisible(); });
    }
    std::u16string BonusError() const {
        return ui::ReadContent(const_cast<xml::CXMLDoc&>(rig_.objects.loginText),
                               u"root/en-us/error_bonuserror");
    }

    // Declared before dialog_, as prompts_ is: members are destroyed in reverse order, so the
    // dialog goes while the log, objects and prompts it was given still exist.
    WebDialogRig rig_;
    login_test::CScriptedPrompts prompts_;
    std::unique_ptr<CAgreementDlg> dialog_;
};

TEST_F(AgreementTest, LaysOutThePageWithHiddenAcceptAndRefuseAndTheLooksOfBothDescriptionFiles) {
    CAgreementDlg& dialog = Open(1);
    EXPECT_EQ(dialog.size(), QSize(800, 600));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Vestibar Demo - Lobby"));
    QWidget* browser = dialog.findChild<QWidget*>(QStringLiteral("1012"));
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->geometry(), QRect(20, 20, 760, 500));
    ASSERT_NE(rig_.view, nullptr);
    EXPECT_EQ(rig_.view->navigations, std::vector<std::string>{PageUrl(1)});
    // The check above has PageUrl on both sides and would not notice a wrong query, so its text is
    // pinned here.
    EXPECT_NE(PageUrl(1).find("ntypes=19&nstatus=1&nlanguage=en"), std::string::npos);

    EXPECT_FALSE(dialog.AcceptButton().isVisible());
    EXPECT_FALSE(dialog.RefuseButton().isVisible());
    EXPECT_EQ(dialog.AcceptButton().geometry(), QRect(290, 535, 85, 25));
    EXPECT_EQ(dialog.RefuseButton().geometry(), QRect(400, 535, 85, 25));
    EXPECT_EQ(dialog.AcceptButton().text(), QStringLiteral("Accept"));
    EXPECT_EQ(dialog.RefuseButton().text(), QStringLiteral("Decline"));
    // The accept look of the lobby file: black on gold.
    EXPECT_EQ(dialog.AcceptButton().TextColour(), QColor(0, 0, 0));
    EXPECT_EQ(dialog.RefuseButton().TextColour(), QColor(255, 255, 255));

    // Close spans 348 to 433 and would overlap both Accept (290 to 375) and Refuse (400 to 485),
    // so it takes their place while they are hidden.
    EXPECT_TRUE(dialog.CloseButton().isVisible());
    EXPECT_EQ(dialog.CloseButton().geometry(), QRect(348, 535, 85, 25));
    EXPECT_EQ(dialog.CloseButton().text(), QStringLiteral("Close"));
    // The ground around the page: frmbkclr2 of root/agreement, 0x1A2B3C as red, green, blue.
    const QImage shot = dialog.grab().toImage();
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(0x1A, 0x2B, 0x3C));
    WebDialogRig::SaveShot(dialog, QStringLiteral("agreement-en-us"));
    EXPECT_TRUE(prompts_.messages.empty());
}

TEST_F(AgreementTest, CloseAndRefuseEndWithoutTheLoggedOnFlag) {
    struct Case {
        const char* name;
        std::function<void(CAgreementDlg&)> press;
        int result;
    };
    // click() works on the Refuse button although it is hidden, because Qt ignores the call only
    // on a disabled button.
    const Case cases[] = {
        {"Close", [](CAgreementDlg& d) { d.CloseButton().click(); }, CAgreementDlg::kResultClosed},
        {"Refuse", [](CAgreementDlg& d) { d.RefuseButton().click(); }, CAgreementDlg::kResultRefused},
        {"window close", [](CAgreementDlg& d) { d.close(); }, CAgreementDlg::kResultClosed},
    };
    for (const Case& c : cases) {
        CAgreementDlg& dialog = Open(1);
        // Preset to true, so that the false read afterwards shows that ending the dialog this way
        // clears the flag.
        dialog.SetResultFlag(true);
        c.press(dialog);
        EXPECT_FALSE(dialog.isVisible()) << c.name;
        EXPECT_EQ(dialog.result(), c.result) << c.name;
        EXPECT_FALSE(dialog.ResultFlag()) << c.name;
    }
    EXPECT_EQ(rig_.Requests(webtype::kBonusCount).size(), 0u);
}

// A keyboard player closes the page as Close does: Escape wherever the focus is (the page holds it when
// the dialog opens), or Enter or Space on the Close button once Tab has reached it. None of them is an
// accept: no bonus count is asked, also with the LC lobby status.
TEST_F(AgreementTest, EscapeAndEnterOrSpaceOnCloseCloseThePageFromTheKeyboard) {
    struct Case {
        const char* name;
        bool onClose; // the focus on Close, else on the page
        Qt::Key key;
    };
    const Case cases[] = {
        {"Escape in the page", false, Qt::Key_Escape}, {"Escape on Close", true, Qt::Key_Escape},
        {"Enter on Close", true, Qt::Key_Return},      {"keypad Enter on Close", true, Qt::Key_Enter},
        {"Space on Close", true, Qt::Key_Space},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With this status an accept would send a request, which is what gives the zero count at
        // the end its meaning.
        CAgreementDlg& dialog = Open(CAgreementDlg::kStatusLcLobby);
        dialog.SetResultFlag(true);
        QWidget& page = rig_.view->Widget();
        page.setFocusPolicy(Qt::StrongFocus);
        QWidget& target = c.onClose ? static_cast<QWidget&>(dialog.CloseButton()) : page;
        target.setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(target.hasFocus());
        QTest::keyClick(&target, c.key);
        EXPECT_TRUE(WaitClosed());
        EXPECT_EQ(dialog.result(), CAgreementDlg::kResultClosed);
        EXPECT_FALSE(dialog.ResultFlag());
    }
    EXPECT_EQ(rig_.Requests(webtype::kBonusCount).size(), 0u);
}

// Enter is Accept; without the LC lobby status the accept asks nothing and ends with 359.
TEST_F(AgreementTest, EnterWithoutTheLcLobbyStatusEndsAtOnceWith359) {
    for (const int status : {0, 2}) {
        CAgreementDlg& dialog = Open(status);
        // The page has the focus: Enter there is Accept.
        QWidget& page = rig_.view->Widget();
        page.setFocusPolicy(Qt::StrongFocus);
        page.setFocus();
        QTest::keyClick(&page, Qt::Key_Return);
        EXPECT_FALSE(dialog.isVisible()) << status;
        EXPECT_EQ(dialog.result(), CAgreementDlg::kResultAccepted) << status;
        EXPECT_TRUE(dialog.ResultFlag()) << status;
    }
    EXPECT_EQ(PageUrl(0).find("nstatus"), std::string::npos);
    EXPECT_EQ(rig_.Requests(webtype::kBonusCount).size(), 0u);
    EXPECT_TRUE(WebDialogRig::BonusIds().empty());
}

class NoBonusAgreementTest : public AgreementTest {
protected:
    NoBonusAgreementTest() : AgreementTest(With([](RigOptions& o) { o.noBonus = true; })) {}
};

TEST_F(NoBonusAgreementTest, EnterEndsWith359WithoutAnyWebRequest) {
    // The service has a bonus ready and the status is 1, so the noBonus option alone accounts for
    // the missing request.
    rig_.service.SetBonuses(kClientId, {"b1"});
    CAgreementDlg& dialog = Open(1);
    PressEnter();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), CAgreementDlg::kResultAccepted);
    EXPECT_TRUE(dialog.ResultFlag());
    // Gives a request sent by mistake time to reach the service before the requests are counted.
    QTest::qWait(50);
    EXPECT_EQ(rig_.Requests(webtype::kBonusCount).size(), 0u);
    EXPECT_FALSE(HasLine(rig_.log, "OnAccept"));
}

TEST_F(AgreementTest, AcceptWithTheLcLobbyStatusAsksTheBonusCountAndClosesWithTheAnswer) {
    rig_.service.SetBonuses(kClientId, {"b1", "b2"});
    // The list is reached through a free function and not through the dialog. An entry put in
    // beforehand shows that the answer is appended and does not replace what is there.
    web::BonusIds().Append(u"earlier");
    CAgreementDlg& dialog = Open(1);
    PressEnter();
    EXPECT_TRUE(HasLine(rig_.log, "OnAccept"));
    // Both buttons are locked while the answer is awaited, so neither can act a second time;
    // Accept is found enabled again once the dialog has closed.
    EXPECT_FALSE(dialog.AcceptButton().isEnabled());
    EXPECT_FALSE(dialog.RefuseButton().isEnabled());
    // A second Enter while the answer is on its way asks nothing more.
    PressEnter();
    ASSERT_TRUE(WaitClosed());
    // The result is the same as after a plain Close, so here only the flag tells the accept apart.
    // An accept that asks nothing ends with kResultAccepted instead.
    EXPECT_EQ(dialog.result(), CAgreementDlg::kResultClosed);
    EXPECT_TRUE(dialog.ResultFlag());
    const auto requests = rig_.Requests(webtype::kBonusCount);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].at("client_id"), "9001");
    EXPECT_EQ(requests[0].at("nlanguage"), "en");
    EXPECT_EQ(requests[0].at("flag"), "1");
    // The ids follow those of an earlier count.
    EXPECT_EQ(WebDialogRig::BonusIds(), (std::vector<std::string>{"earlier", "b1", "b2"}));
    EXPECT_TRUE(dialog.AcceptButton().isEnabled());
    EXPECT_TRUE(prompts_.messages.empty());
    // This entry reads 2 while an answer is awaited. Having no value now shows that the countdown
    // ended with the answer and cannot run out after the close.
    EXPECT_FALSE(dialog.ReplyTimer().Remaining(1, 0).has_value());
}

TEST_F(AgreementTest, AFailedBonusAnswerIsLoggedAndShownAndTheDialogCloses) {
    struct Case {
        const char* name;
        sim::WebMisbehaviour misbehaviour;
        const char* line;
    };
    sim::WebMisbehaviour code;
    code.code = 802;
    sim::WebMisbehaviour client;
    // As a number 09001 equals 9001, so a numeric comparison would accept it. The expected
    // Clientid Error means the id has to match as text.
    client.clientId = "09001";
    sim::WebMisbehaviour status;
    status.status = 3;
    sim::WebMisbehaviour overlong;
    overlong.overlong = true;
    const Case cases[] = {
        {"code", code, "onFinishDownLoad onreqBlueChipCount msg - code Error"},
        {"client id", client, "onFinishDownLoad onreqBlueChipCount Clientid Error"},
        {"status", status, "onFinishDownLoad onreqBlueChipCount Status Error"},
        {"over 2048 bytes", overlong, "onFinishDownLoad onreqBlueChipCount DownLoad Fail"},
    };
    // A bonus is ready for the client, so the empty list at the end shows that no id was taken
    // from a failed answer.
    rig_.service.SetBonuses(kClientId, {"b1"});
    for (const Case& c : cases) {
        rig_.service.Misbehave(webtype::kBonusCount, c.misbehaviour);
        // The messages gather across the cases and are compared as a whole, so they are emptied
        // each time. The log keeps growing, but each case looks for a line of its own.
        prompts_.messages.clear();
        CAgreementDlg& dialog = Open(1);
        PressEnter();
        ASSERT_TRUE(WaitClosed()) << c.name;
        EXPECT_TRUE(HasLine(rig_.log, c.line)) << c.name;
        EXPECT_EQ(prompts_.messages, std::vector<std::u16string>{BonusError()}) << c.name;
        // The accept stands even though the count failed.
        EXPECT_TRUE(dialog.ResultFlag()) << c.name;
    }
    EXPECT_TRUE(WebDialogRig::BonusIds().empty());
}

TEST_F(AgreementTest, ABonusAnswerThatComesTooLateIsATimeOut) {
    rig_.service.SetBonuses(kClientId, {"b1"});
    sim::WebMisbehaviour slow;
    // This delay passes in real time while the ticks below are made by hand, so the dialog has to
    // time out before the answer is due.
    slow.delayMs = 3000;
    rig_.service.Misbehave(webtype::kBonusCount, slow);
    CAgreementDlg& dialog = Open(1);
    PressEnter();
    ASSERT_TRUE(PumpUntil([&] { return rig_.Requests(webtype::kBonusCount).size() == 1; }));
    // timeout_bluechip is 2 seconds: the second tick runs it out.
    EXPECT_EQ(dialog.ReplyTimer().Remaining(1, 0), 2);
    // Takes the remaining time from 2 to 1. The short wait after it lets a close that came too
    // early take effect, so that still being visible counts.
    dialog.ReplyTimer().Tick();
    QTest::qWait(20);
    EXPECT_TRUE(dialog.isVisible());
    dialog.ReplyTimer().Tick();
    ASSERT_TRUE(WaitClosed());
    EXPECT_TRUE(HasLine(rig_.log, "onTimeOut L208"));
    EXPECT_EQ(prompts_.messages, std::vector<std::u16string>{BonusError()});
    EXPECT_TRUE(WebDialogRig::BonusIds().empty());
}

class AgreementWithoutLobbyFilesTest : public AgreementTest {
protected:
    AgreementWithoutLobbyFilesTest() : AgreementTest(With([](RigOptions& o) { o.withLobbyFiles = false; })) {}
};

TEST_F(AgreementWithoutLobbyFilesTest, SaysSoAndOpensWithEmptyLobbyTexts) {
    CAgreementDlg& dialog = Open(1);
    EXPECT_EQ(prompts_.messages, std::vector<std::u16string>{u"Failed to Load Xml!"});
    EXPECT_TRUE(dialog.isVisible());
    // The title comes from the lobby texts and is empty without them, while the caption of Close
    // and the loading of the page do not depend on them.
    EXPECT_TRUE(dialog.windowTitle().isEmpty());
    EXPECT_EQ(dialog.CloseButton().text(), QStringLiteral("Close"));
    ASSERT_NE(rig_.view, nullptr);
    EXPECT_EQ(rig_.view->navigations.size(), 1u);
}

} // namespace
