// The bonus dialog against the simulated web service on loopback: the walk over the waiting bonus ids with
// their offer pages, confirmations, skips, failures and time-outs, each id leaving the list exactly once.

#include "bonus/BlueChipDlg.h"

#include "tests/dialog/WebDialogRig.h"
#include "ui/GradientButton.h"
#include "ui/XCheckBox.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

using bonus::CBlueChipDlg;
using platform::testing::PumpUntil;
using webdialog_test::HasLine;
using webdialog_test::WebDialogRig;
namespace webtype = sim::webtype;

constexpr int kClientId = 9001;

// A test fills the service and the list with Waiting(), calls Open() and then alternates between
// waiting on the event loop and clicking. The timer clock is manual, so a time-out is brought on
// with Tick() instead of by real waiting.
class BlueChipTest : public ::testing::Test {
protected:
    // The service and the list both hold `ids` for the client.
    void Waiting(const std::vector<std::string>& ids) {
        rig_.service.SetBonuses(kClientId, ids);
        for (const std::string& id : ids) {
            web::BonusIds().Append(platform::Utf8ToWide(id));
        }
    }
    CBlueChipDlg& Open() {
        CBlueChipDlg::Options options;
        options.logger = &rig_.log;
        options.timerClock = net::CTimeoutTable::Clock::Manual;
        // The new dialog is built before the assignment destroys the previous one. A reference
        // from an earlier Open() dangles from then on, so a test that opens repeatedly has to take
        // the new one each time.
        dialog_ = std::make_unique<CBlueChipDlg>(rig_.objects, kClientId, options);
        ui_test::Activate(*dialog_);
        return *dialog_;
    }
    // The offer page of the front id is shown and OK can be pressed.
    bool WaitOffer(std::size_t pages) {
        // Counts all pages the current view has shown, not those of one id, and starts from one
        // again after the next Open(). The test is for equality, so a page too many makes the wait
        // fail just as a missing one does.
        return PumpUntil([&] { return rig_.view->pages.size() == pages && dialog_->OkButton().isEnabled(); });
    }
    bool WaitClosed() {
        return PumpUntil([&] { return !dialog_->isVisible(); });
    }
    void Confirm(bool checked) {
        // A click toggles the box, so it is clicked only when its state differs from the wanted
        // one.
        if (dialog_->CheckBox().isChecked() != checked) {
            QTest::mouseClick(&dialog_->CheckBox(), Qt::LeftButton);
        }
        QTest::mouseClick(&dialog_->OkButton(), Qt::LeftButton);
    }
    std::vector<std::string> RequestedIds(int type) const {
        std::vector<std::string> ids;
        for (const auto& parameters : rig_.Requests(type)) {
            // at() throws when a request came without a bonus_id, which fails the test instead of
            // passing over the request.
            ids.push_back(parameters.at("bonus_id"));
        }
        return ids;
    }

    WebDialogRig rig_;
    std::unique_ptr<CBlueChipDlg> dialog_;
};

TEST_F(BlueChipTest, AnEmptyListClosesTheDialogAtOnce) {
    CBlueChipDlg& dialog = Open();
    ASSERT_TRUE(WaitClosed());
    EXPECT_TRUE(rig_.service.Requests().empty());
    ASSERT_NE(rig_.view, nullptr);
    // The view is created even when there is nothing to offer, but it gets no further than the
    // blank page.
    EXPECT_EQ(rig_.view->navigations, std::vector<std::string>{"about:blank"});
    EXPECT_FALSE(dialog.ReplyPending());
}

TEST_F(BlueChipTest, ShowsTheOfferPageOfTheFrontIdInTheLooksOfTheLobbyFiles) {
    Waiting({"b1"});
    CBlueChipDlg& dialog = Open();
    EXPECT_FALSE(dialog.OkButton().isEnabled());
    ASSERT_TRUE(WaitOffer(1));
    EXPECT_NE(rig_.view->pages[0].find("<p>Offer b1: 100 chips for your next table (en).</p>"),
              std::string::npos);
    const auto requests = rig_.Requests(webtype::kOfferPage);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].at("client_id"), "9001");
    EXPECT_EQ(requests[0].at("nlanguage"), "en");
    EXPECT_EQ(requests[0].at("flag"), "1");
    // Showing an offer does not use it up: the id stays in front until the player answers or the
    // offer fails.
    EXPECT_EQ(WebDialogRig::BonusIds(), std::vector<std::string>{"b1"});

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Bonus chips"));
    EXPECT_EQ(dialog.CheckBox().Caption(), QStringLiteral("I accept this bonus offer"));
    EXPECT_FALSE(dialog.CheckBox().isChecked());
    EXPECT_EQ(dialog.OkButton().text(), QStringLiteral("OK"));
    EXPECT_EQ(dialog.OkButton().size(), QSize(80, 25));
    // Equal margins on both sides: a dialog 314 wide, for example, needs x = 117, since 2 * 117 +
    // 80 = 314.
    EXPECT_EQ(2 * dialog.OkButton().x() + 80, dialog.width());
    EXPECT_EQ(dialog.OkButton().y(), dialog.height() - 30);
    const QWidget* browser = dialog.findChild<QWidget*>(QStringLiteral("1030"));
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->height(), 284);
    // With a height of 284 the browser ends 75 above the dialog's bottom edge, which leaves 45
    // between it and the top of the OK button.
    EXPECT_EQ(browser->y(), dialog.height() - 359);
    EXPECT_EQ(2 * browser->x() + browser->width(), dialog.width());
    EXPECT_FALSE(dialog.LoadingAnimation().isVisible());
    EXPECT_EQ(dialog.grab().toImage().pixelColor(2, 2), QColor(0x1A, 0x2B, 0x3C));
    WebDialogRig::SaveShot(dialog, QStringLiteral("bonus-en-us"));
}

// Three ids: the player confirms the first and skips the second, the third never comes in time.
TEST_F(BlueChipTest, WalksThreeIdsConfirmingSkippingAndTimingOutEachOnce) {
    Waiting({"b1", "b2", "b3"});
    CBlueChipDlg& dialog = Open();
    ASSERT_TRUE(WaitOffer(1));
    Confirm(true);
    ASSERT_TRUE(WaitOffer(2));
    EXPECT_EQ(WebDialogRig::BonusIds(), (std::vector<std::string>{"b2", "b3"}));
    // A confirmed id must be gone on both sides, from the client's list and from the service.
    EXPECT_EQ(rig_.service.Bonuses(kClientId), (std::vector<std::string>{"b2", "b3"}));
    // Every offer is confirmed on its own.
    EXPECT_FALSE(dialog.CheckBox().isChecked());

    sim::WebMisbehaviour slow;
    slow.delayMs = 3000;
    // Set before the click, because skipping b2 leads straight to the request for b3. The delay of
    // 3000 ms keeps that reply outstanding while the waiting state is checked.
    rig_.service.Misbehave(webtype::kOfferPage, slow);
    Confirm(false);
    // Checked without running the event loop in between: a skipped id leaves the list within the
    // click itself. No confirmation goes out for it, as the requested ids further down show.
    EXPECT_EQ(WebDialogRig::BonusIds(), std::vector<std::string>{"b3"});
    // The third request is the one for b3. Only once the service has it is the dialog known to be
    // waiting for a reply.
    ASSERT_TRUE(PumpUntil([&] { return rig_.Requests(webtype::kOfferPage).size() == 3; }));
    EXPECT_FALSE(dialog.OkButton().isEnabled());
    EXPECT_TRUE(dialog.LoadingAnimation().isVisible());
    // Ticking by hand brings the time-out long before the delayed page could arrive.
    dialog.ReplyTimer().Tick();
    dialog.ReplyTimer().Tick();
    ASSERT_TRUE(WaitClosed());

    EXPECT_TRUE(HasLine(rig_.log, "onTimeOut L208"));
    EXPECT_EQ(RequestedIds(webtype::kOfferPage), (std::vector<std::string>{"b1", "b2", "b3"}));
    EXPECT_EQ(RequestedIds(webtype::kConfirmation), std::vector<std::string>{"b1"});
    EXPECT_TRUE(WebDialogRig::BonusIds().empty());
    // An id appended after the walk stays: nothing of the walk removes more.
    web::BonusIds().Append(u"later");
    // Gives queued events a chance to run, so that a late removal would show in the list.
    QTest::qWait(50);
    EXPECT_EQ(WebDialogRig::BonusIds(), std::vector<std::string>{"later"});
}

TEST_F(BlueChipTest, AFailedAnswerDropsItsOfferAndGoesOn) {
    struct Case {
        const char* name;
        int type;
        sim::WebMisbehaviour misbehaviour;
        const char* line;
    };
    // Each of these spoils one part of an answer: the code, the client (1 instead of 9001), the
    // bonus id, the status, or the body as a whole. The log line expected for a case therefore
    // points at the one check that should have caught it.
    sim::WebMisbehaviour code;
    code.code = 801;
    sim::WebMisbehaviour client;
    client.clientId = "1";
    sim::WebMisbehaviour bonus;
    bonus.bonusId = "other";
    sim::WebMisbehaviour status;
    status.status = 1;
    sim::WebMisbehaviour garbage;
    garbage.body = "not a document";
    const Case cases[] = {
        {"page code", webtype::kOfferPage, code, "onFinishDownLoad onreqShowBlueChipInfo msg - code Error"},
        {"page client", webtype::kOfferPage, client, "onFinishDownLoad onreqShowBlueChipInfo clientid Error"},
        {"page bonus", webtype::kOfferPage, bonus,
         "onFinishDownLoad onreqShowBlueChipInfo Popupbonusid Error"},
        {"page status", webtype::kOfferPage, status, "onFinishDownLoad onreqShowBlueChipInfo status Error"},
        {"page garbage", webtype::kOfferPage, garbage, "onFinishDownLoad  DownLoad Fail"},
        {"confirm bonus", webtype::kConfirmation, bonus,
         "onFinishDownLoad onreqUpdateBlueChipInfo Popupbonusid Error"},
        {"confirm status", webtype::kConfirmation, status,
         "onFinishDownLoad onreqUpdateBlueChipInfo Status Error"},
    };
    for (const Case& c : cases) {
        // The service is shared by all cases, so the misbehaviour of the previous one is cleared
        // before the next is set.
        rig_.service.Misbehave(webtype::kOfferPage, {});
        rig_.service.Misbehave(webtype::kConfirmation, {});
        rig_.service.Misbehave(c.type, c.misbehaviour);
        Waiting({"x1", "x2"});
        // Requests add up over the cases, so the count is taken relative to this one. Two more are
        // expected each time, for x1 and x2: the failure of the first must not keep the second
        // from being asked for.
        const std::size_t pagesBefore = rig_.Requests(webtype::kOfferPage).size();
        CBlueChipDlg& dialog = Open();
        if (c.type == webtype::kConfirmation) {
            // Both pages come; both confirmations fail.
            for (std::size_t shown = 1; shown <= 2; ++shown) {
                ASSERT_TRUE(WaitOffer(shown)) << c.name;
                Confirm(true);
            }
        }
        ASSERT_TRUE(WaitClosed()) << c.name;
        // The log also lives on through the loop. This works because no two cases expect the same
        // line.
        EXPECT_TRUE(HasLine(rig_.log, c.line)) << c.name;
        EXPECT_EQ(rig_.Requests(webtype::kOfferPage).size(), pagesBefore + 2) << c.name;
        EXPECT_TRUE(WebDialogRig::BonusIds().empty()) << c.name;
        EXPECT_FALSE(dialog.isVisible()) << c.name;
    }
}

TEST_F(BlueChipTest, APageThatIsNotBase64ShowsNothingAndKeepsOkEnabled) {
    Waiting({"b1"});
    sim::WebMisbehaviour broken;
    // Client, bonus id and status fit the request, so the answer gets as far as decoding. There it
    // fails: abcde has five characters, while padded Base64 comes in groups of four.
    broken.body =
        "<req><msg code=\"802\"><prop clientid=\"9001\" bonusid=\"b1\" status=\"0\"><![CDATA[abcde]]>"
        "</prop></msg></req>";
    rig_.service.Misbehave(webtype::kOfferPage, broken);
    CBlueChipDlg& dialog = Open();
    // WaitOffer() cannot be used here, since no page ever reaches the view; the log line marks the
    // moment instead.
    ASSERT_TRUE(PumpUntil([&] { return HasLine(rig_.log, "CBlueChipDlg::ShowHtml() pInbuf == NULL"); }));
    EXPECT_TRUE(rig_.view->pages.empty());
    EXPECT_TRUE(dialog.OkButton().isEnabled());
    EXPECT_TRUE(dialog.isVisible());
    // The id is not dropped, unlike after the failed answers above, so the player still has to
    // press OK.
    EXPECT_EQ(WebDialogRig::BonusIds(), std::vector<std::string>{"b1"});
}

TEST_F(BlueChipTest, OkAfterTheListEmptiedMeanwhileClosesTheDialog) {
    Waiting({"b1"});
    CBlueChipDlg& dialog = Open();
    ASSERT_TRUE(WaitOffer(1));
    // Emptied only after the page is up, so the click on OK finds no front id to confirm.
    WebDialogRig::DrainBonusIds();
    Confirm(true);
    EXPECT_FALSE(dialog.isVisible());
    // A confirmation sent by mistake would need the event loop to reach the service, so it gets
    // time to do so before the check.
    QTest::qWait(50);
    EXPECT_TRUE(rig_.Requests(webtype::kConfirmation).empty());
}

} // namespace
