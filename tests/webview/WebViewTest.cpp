// The web view module on the real engine: it loads on first use, shows a page from an address and an HTML
// text, and reports when a page has loaded.

#include "dialog/WebView.h"

#include <QApplication>
#include <QDeadlineTimer>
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
    QWidget window;
    window.resize(400, 300);
    dialog::CWebView* view = dialog::CreateWebView(window);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(dialog::WebViewModuleLoaded());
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

} // namespace

int main(int argc, char** argv) {
    // Listing the tests runs without the test's environment: offscreen all the same.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
