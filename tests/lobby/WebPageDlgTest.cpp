// The finance page dialog: its address from system.ini, the player's language and the query rule, its
// layout and looks, and that only its Close button ends it.

#include "lobby/WebPageDlg.h"

#include "tests/dialog/WebDialogRig.h"
#include "ui/GradientButton.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

using lobby::CWebPageDlg;
using webdialog_test::RigOptions;
using webdialog_test::WebDialogRig;

// The updater's map of the demo's version file: language 1 has a parameter, language 2 none.
std::string DemoParameter(std::int32_t number) {
    // Any number but 1 comes back empty, and the address then falls back to en-us just as it does
    // with no map.
    return number == 1 ? "en" : std::string();
}

// The joining character depends on the base: one that already holds a question mark, such as
// c.asp?site=7, is continued with & so that its own parameter survives, and one without is
// continued with ?.
TEST(FinancePageAddress, AppendsTheTypeAndTheLanguageWithTheQueryRule) {
    struct Case {
        const char* base;
        std::int32_t language;
        const char* address;
    };
    const Case cases[] = {
        {"http://pay.example/", 1, "http://pay.example/?ntypes=15&nlanguage=en"},
        {"http://pay.example/c.asp?site=7", 1, "http://pay.example/c.asp?site=7&ntypes=15&nlanguage=en"},
        // A language the map does not know, or no map at all: en-us.
        {"http://pay.example/", 2, "http://pay.example/?ntypes=15&nlanguage=en-us"},
        // No base address: the parameters alone; the view shows its own error page.
        {"", 1, "?ntypes=15&nlanguage=en"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CWebPageDlg::FinancePageAddress(c.base, DemoParameter, c.language), c.address) << c.base;
    }
    // With DemoParameter language 1 would give "en", so the en-us expected here can come only from
    // the missing map.
    EXPECT_EQ(CWebPageDlg::FinancePageAddress("http://pay.example/", {}, 1),
              "http://pay.example/?ntypes=15&nlanguage=en-us");
}

RigOptions WithUrl(std::string url) {
    RigOptions options;
    options.url = std::move(url);
    return options;
}

TEST(WebPageDlg, NavigatesToTheFinancePageOfTheInstallation) {
    // {base} has to come out as the rig service's own base address. The second base brings a
    // query, so both joining characters go through a shown dialog.
    for (const std::string& base : {std::string("{base}"), std::string("{base}cash?site=7")}) {
        WebDialogRig rig(WithUrl(base));
        CWebPageDlg dialog(CWebPageDlg::kFinancePage, rig.objects, DemoParameter);
        ui_test::Activate(dialog);
        ASSERT_NE(rig.view, nullptr);
        const std::string expected = base.find('?') == std::string::npos
                                         ? rig.service.BaseUrl() + "?ntypes=15&nlanguage=en"
                                         : rig.service.BaseUrl() + "cash?site=7&ntypes=15&nlanguage=en";
        EXPECT_EQ(rig.view->navigations, std::vector<std::string>{expected});
        EXPECT_EQ(dialog.Address(), expected);
    }
}

// Whatever [url] url holds, only an http or https address reaches the view.
TEST(WebPageDlg, OnlyAWebAddressFromTheSettingsReachesTheView) {
    // The scheme counts without regard to case. The // that ends the javascript row would turn the
    // appended query into a script comment, leaving a script that could run if it got through. The
    // last three rows lack a scheme, a second slash and a valid host name.
    const struct {
        const char* url;
        bool shown;
    } cases[] = {
        {"{base}", true},
        {"HTTP://127.0.0.1:1/cash", true},
        {"https://pay.example/", true},
        {"file:///tmp/page.html", false},
        {"FILE:///tmp/page.html", false},
        {"smb://server/share/", false},
        {"javascript:alert(1)//", false},
        {"data:text/html,<b>x</b>", false},
        {"ftp://pay.example/", false},
        {"cash/page.asp", false},
        {"http:/pay.example/", false},
        {"http://pay example/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        WebDialogRig rig(WithUrl(c.url));
        CWebPageDlg dialog(CWebPageDlg::kFinancePage, rig.objects, DemoParameter);
        ui_test::Activate(dialog);
        ASSERT_NE(rig.view, nullptr);
        // Each address must end up in exactly one of the two lists, so a refusal is recorded and
        // not merely dropped.
        EXPECT_EQ(rig.view->navigations.size(), c.shown ? 1U : 0U);
        EXPECT_EQ(rig.view->refused.size(), c.shown ? 0U : 1U);
    }
}

TEST(WebPageDlg, LaysOutTheViewAndCloseInTheWebLinkLooksAndEndsOnlyByClose) {
    WebDialogRig rig;
    CWebPageDlg dialog(CWebPageDlg::kFinancePage, rig.objects, DemoParameter);
    // Moved before it is shown, so the position check below proves that opening the dialog does
    // not centre it.
    dialog.move(40, 30);
    ui_test::Activate(dialog);
    // This height also sets the top of Close below: 504 - (504 - 464) / 2 - 25 = 504 - 20 - 25 =
    // 459, which is 20 under the view's lower edge at 11 + 428 = 439.
    EXPECT_EQ(dialog.size(), QSize(766, 504));
    EXPECT_EQ(dialog.pos(), QPoint(40, 30));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Cashier"));
    const QWidget* browser = dialog.findChild<QWidget*>(QStringLiteral("1013"));
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->geometry(), QRect(16, 11, 733, 428));
    // Its top at client height - (client height - 464) / 2 - 25.
    EXPECT_EQ(dialog.CloseButton().geometry(), QRect(343, 459, 80, 25));
    EXPECT_EQ(dialog.CloseButton().text(), QStringLiteral("Close"));
    EXPECT_EQ(dialog.CloseButton().TextColour(), QColor(255, 255, 255));
    EXPECT_EQ(dialog.grab().toImage().pixelColor(3, 3), QColor(0x1A, 0x2B, 0x3C));
    WebDialogRig::SaveShot(dialog, QStringLiteral("finance-page-en-us"));

    // A plain QDialog ends on Escape and hands Enter to its default button, so the dialog has to
    // hold back all three keys.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(&dialog, key);
        EXPECT_TRUE(dialog.isVisible()) << key;
    }
    // Enter does nothing even when it is sent straight to the focused Close button, unlike in the
    // agreement dialog, where it closes the page.
    dialog.CloseButton().setFocus();
    QTest::keyClick(&dialog.CloseButton(), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    QTest::mouseClick(&dialog.CloseButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), CWebPageDlg::kResultClosed);
}

} // namespace
