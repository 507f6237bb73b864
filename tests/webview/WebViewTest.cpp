// The web view module on the real engine: it loads on first use, shows a page from an address and an HTML
// text, and reports when a page has loaded. The application object is made as the client makes it, without
// asking Qt to set up OpenGL for the engine beforehand.

#include "dialog/WebView.h"

#include "bonus/BlueChipDlg.h"
#include "lobby/WebPageDlg.h"
#include "login/AgreementDlg.h"
#include "tests/dialog/WebDialogRig.h"
#include "ui/GradientButton.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QOpenGLContext>
#include <QWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Runs the event loop until `done` holds or 30 s have passed (a first start of the engine is slow on a
// loaded machine).
template <typename Predicate> bool WaitFor(Predicate done) {
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired()) {
        QTest::qWait(20);
    }
    return done();
}

struct ShownPage {
    std::optional<bool> loaded;
    std::optional<QString> text;
};

void WaitForText(dialog::CWebView& view, ShownPage& page) {
    ASSERT_TRUE(WaitFor([&] { return page.loaded.has_value(); }));
    ASSERT_TRUE(*page.loaded);
    view.ReadText([&page](const QString& text) { page.text = text; });
    ASSERT_TRUE(WaitFor([&] { return page.text.has_value(); }));
}

TEST(WebView, LoadsTheModuleOnFirstUseAndShowsAnHtmlText) {
    EXPECT_FALSE(dialog::WebViewModuleLoaded());
    // OpenGL is set up for the engine with the first web page, not with the application.
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr);
    QWidget window;
    window.resize(400, 300);
    dialog::CWebView* view = dialog::CreateWebView(window);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(dialog::WebViewModuleLoaded());
    EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr);
    view->Widget().setGeometry(0, 0, 400, 300);
    window.show();

    ShownPage page;
    view->SetLoadFinished([&page](bool ok) { page.loaded = ok; });
    view->ShowHtml(QByteArray("<html><body><p>Bonus offer \xc3\xa9t\xc3\xa9</p></body></html>"));
    WaitForText(*view, page);
    EXPECT_EQ(page.text->trimmed().toStdString(), "Bonus offer \xc3\xa9t\xc3\xa9");
}

TEST(WebView, NavigatesToAnAddress) {
    QWidget window;
    window.resize(400, 300);
    dialog::CWebView* view = dialog::CreateWebView(window);
    ASSERT_NE(view, nullptr);
    window.show();
    ShownPage page;
    view->SetLoadFinished([&page](bool ok) { page.loaded = ok; });
    const QString url = QStringLiteral("data:text/html,agreement");
    view->Navigate(url);
    WaitForText(*view, page);
    EXPECT_EQ(page.text->trimmed().toStdString(), "agreement");
    EXPECT_EQ(view->Url().toStdString(), url.toStdString());
}

// The page text of `view` once it holds `expected`; empty when it never does.
QString WaitForPageText(dialog::CWebView& view, const QString& expected) {
    QString seen;
    WaitFor([&] {
        std::optional<QString> text;
        view.ReadText([&text](const QString& read) { text = read; });
        WaitFor([&] { return text.has_value(); });
        seen = text.value_or(QString());
        return seen.contains(expected);
    });
    return seen;
}

webdialog_test::RigOptions RealEngine() {
    webdialog_test::RigOptions options;
    options.recordingView = false;
    return options;
}

// The three dialogs with the real engine, each pointed at the simulated web service.
TEST(WebPageDialogs, ShowTheAgreementTheOfferAndTheFinancePageOfTheWebService) {
    webdialog_test::WebDialogRig rig(RealEngine());
    rig.service.SetBonuses(9001, {"b1"});
    web::BonusIds().Append(u"b1");
    {
        login::CAgreementDlg agreement(rig.objects, 9001);
        agreement.SetPageParameters(rig.service.BaseUrl() + "?ntypes=19&nstatus=1&nlanguage=en", 1);
        agreement.show();
        ASSERT_NE(agreement.WebView(), nullptr);
        const QString text = WaitForPageText(*agreement.WebView(), QStringLiteral("Terms of play"));
        EXPECT_TRUE(text.contains(QStringLiteral("nstatus=1, nlanguage=en"))) << text.toStdString();
        webdialog_test::WebDialogRig::SaveShot(agreement, QStringLiteral("agreement-page-en-us"));
    }
    {
        bonus::CBlueChipDlg offer(rig.objects, 9001);
        offer.show();
        ASSERT_NE(offer.WebView(), nullptr);
        WaitForPageText(*offer.WebView(), QStringLiteral("Offer b1"));
        EXPECT_TRUE(offer.OkButton().isEnabled());
        webdialog_test::WebDialogRig::SaveShot(offer, QStringLiteral("bonus-page-en-us"));
    }
    {
        lobby::CWebPageDlg finance(lobby::CWebPageDlg::kFinancePage, rig.objects,
                                   [](std::int32_t) { return std::string("en"); });
        finance.show();
        ASSERT_NE(finance.WebView(), nullptr);
        const QString text = WaitForPageText(*finance.WebView(), QStringLiteral("Cashier"));
        EXPECT_TRUE(text.contains(QStringLiteral("nlanguage=en"))) << text.toStdString();
        webdialog_test::WebDialogRig::SaveShot(finance, QStringLiteral("finance-page-page-en-us"));
    }
}

} // namespace

int main(int argc, char** argv) {
    // Listing the tests runs without the test's environment: offscreen all the same.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
