// The web view module on the real engine: it loads on first use, shows a page from an address and an HTML
// text, and reports when a page has loaded. The application object is made as the client makes it, without
// asking Qt to set up OpenGL for the engine beforehand.

#include "dialog/WebView.h"

#include "app/Browser.h"
#include "bonus/BlueChipDlg.h"
#include "lobby/WebPageDlg.h"
#include "login/AgreementDlg.h"
#include "platform/FileSystem.h"
#include "tests/dialog/WebDialogRig.h"
#include "tests/platform/ScratchFolder.h"
#include "tests/web/RecordingLogger.h"
#include "tools/sim/HttpServer.h"
#include "ui/GradientButton.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QOpenGLContext>
#include <QWidget>
#include <QtTest/QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// A web service of pages written by each test, on 127.0.0.1: each request's path is recorded.
class PageServer {
public:
    PageServer()
        : server_(
              [this](const sim::HttpRequest& request, sim::HttpConnection& connection) {
                  std::string page;
                  {
                      std::lock_guard lock(mutex_);
                      paths_.push_back(request.path);
                      const auto it = pages_.find(request.path);
                      page = it == pages_.end() ? std::string() : it->second;
                  }
                  if (page.rfind("redirect:", 0) == 0) {
                      connection.Write("HTTP/1.1 302 Found\r\nLocation: " + page.substr(9) +
                                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                      connection.Finish();
                      return;
                  }
                  connection.Answer(page.empty() ? 404 : 200, "text/html; charset=utf-8", page);
              },
              sim::HttpServer::Serving::Concurrent) {
        EXPECT_TRUE(server_.Start(0));
    }
    void Set(const std::string& path, std::string page) {
        std::lock_guard lock(mutex_);
        pages_[path] = std::move(page);
    }
    bool Asked(const std::string& path) {
        std::lock_guard lock(mutex_);
        return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
    }
    std::string Base() const { return server_.BaseUrl() + "/"; }
    // The same server under another host name.
    std::string OtherHost() const { return "http://localhost:" + std::to_string(server_.Port()) + "/"; }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> pages_;
    std::vector<std::string> paths_;
    sim::HttpServer server_;
};

// A view of the real engine in an installation whose web service is `server`, its trace lines recorded
// and the player's browser replaced by a list of what it was given.
struct EngineRig {
    explicit EngineRig(PageServer& server) : rig(Options(server)) {
        app::SetBrowserOpener([this](std::string_view address) {
            opened.emplace_back(address);
            return true;
        });
        window.resize(400, 300);
        view = dialog::CreateWebView(window, &log);
        EXPECT_NE(view, nullptr);
        if (view != nullptr) {
            view->Widget().setGeometry(0, 0, 400, 300);
            view->SetLoadFinished([this](bool ok) { loaded = ok; });
        }
        window.show();
    }
    ~EngineRig() { app::SetBrowserOpener({}); }
    static webdialog_test::RigOptions Options(PageServer& server) {
        webdialog_test::RigOptions options;
        options.recordingView = false;
        options.url = server.Base();
        return options;
    }
    bool Logged(const std::string& part) const {
        for (const std::string& line : log.Lines()) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    webdialog_test::WebDialogRig rig;
    web::testing::RecordingLogger log;
    std::vector<std::string> opened;
    QWidget window;
    dialog::CWebView* view = nullptr;
    std::optional<bool> loaded;
};

TEST(WebView, NavigatesToAnAddressOfTheWebService) {
    PageServer server;
    server.Set("agreement", "<html><body>agreement</body></html>");
    EngineRig engine(server);
    ASSERT_NE(engine.view, nullptr);
    const QString url = QString::fromStdString(server.Base() + "agreement");
    engine.view->Navigate(url);
    EXPECT_TRUE(
        WaitForPageText(*engine.view, QStringLiteral("agreement")).contains(QStringLiteral("agreement")));
    EXPECT_EQ(engine.view->Url().toStdString(), url.toStdString());
}

// A page given as text and a page of the web service both try to read a file of the player: with fetch,
// with XMLHttpRequest and as a frame.
TEST(WebView, APageCannotReadALocalFile) {
    platform::testing::ScratchFolder folder;
    const std::string secret = (folder.Path() / "secret.txt").string();
    ASSERT_TRUE(platform::WriteWholeFile(secret, "LOCAL-SECRET"));
    const std::string script =
        "<p id=r>waiting</p><p id=o></p><iframe id=f src='file://" + secret +
        "'></iframe><script>"
        "document.getElementById('o').textContent='origin '+window.origin;"
        "const out=[];function done(t){out.push(t);if(out.length==3)"
        "document.getElementById('r').textContent='results '+out.join(' ');}"
        "fetch('file://" +
        secret +
        "').then(r=>r.text()).then(t=>done('read:'+t),()=>done('blocked'));"
        "try{const x=new XMLHttpRequest();x.open('GET','file://" +
        secret +
        "');"
        "x.onload=()=>done('read:'+x.responseText);x.onerror=()=>done('blocked');x.send();}"
        "catch(e){done('blocked');}"
        "setTimeout(()=>{let t='blocked';try{const d=document.getElementById('f').contentDocument;"
        "if(d&&d.body&&d.body.textContent.includes('LOCAL'))t='read:'+d.body.textContent;}catch(e){}"
        "done(t);},700);"
        "</script>";
    PageServer server;
    server.Set("page", "<html><body><p>from the service</p>" + script + "</body></html>");
    EngineRig engine(server);
    ASSERT_NE(engine.view, nullptr);
    for (const bool fromService : {false, true}) {
        SCOPED_TRACE(fromService ? "a page of the web service" : "a page given as text");
        if (fromService) {
            engine.view->Navigate(QString::fromStdString(server.Base() + "page"));
        } else {
            engine.view->ShowHtml(
                QByteArray::fromStdString("<html><body><p>as text</p>" + script + "</body></html>"));
        }
        WaitForPageText(*engine.view,
                        fromService ? QStringLiteral("from the service") : QStringLiteral("as text"));
        const QString text = WaitForPageText(*engine.view, QStringLiteral("results"));
        EXPECT_TRUE(text.contains(QStringLiteral("results blocked blocked blocked"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("LOCAL-SECRET"))) << text.toStdString();
        // A page given as text has an origin of its own that grants nothing: not the web service's.
        const std::string origin = fromService ? "origin " + server.Base().substr(0, server.Base().size() - 1)
                                               : std::string("origin null");
        EXPECT_TRUE(text.contains(QString::fromStdString(origin))) << text.toStdString();
    }
    EXPECT_TRUE(engine.Logged("CWebView refused \"file://")) << engine.log.Lines().size();
}

// Where a page of the web service tries to take the view: another host goes to the player's browser; a
// local file, a network share, a redirect to a local file and a window go nowhere (the engine stops most
// of them before the policy is asked). The page stays, or at most the service's own address is shown.
TEST(WebView, APageNeitherLeavesTheServiceHostInsideTheViewNorOpensAWindow) {
    PageServer server;
    server.Set("elsewhere", "<html><body>ELSEWHERE</body></html>");
    server.Set("popup", "<html><body>POPUP</body></html>");
    server.Set("to-file", "redirect:file:///etc/hostname");
    const std::string hostname = platform::ReadWholeFile("/etc/hostname").value_or("no hostname file");
    const struct {
        const char* what;
        std::string go; // what the page's script does a moment after it has loaded
        std::vector<std::string> opened;
        const char* logged; // null: the engine refuses it before asking
        bool stays;         // false: the service's own address is shown, as an error page
    } cases[] = {
        {"another host",
         "location.href='" + server.OtherHost() + "elsewhere'",
         {server.OtherHost() + "elsewhere"},
         "CWebView opens \"http://localhost",
         true},
        {"a local file", "location.href='file:///etc/hostname'", {}, nullptr, true},
        {"a network share", "location.href='smb://server/share'", {}, nullptr, true},
        {"a window", "window.open('" + server.Base() + "popup')", {}, nullptr, true},
        {"a redirect to a local file", "location.href='" + server.Base() + "to-file'", {}, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.Set("home",
                   "<html><body>home page<p id=s></p><script>setTimeout(()=>{" + c.go +
                       "},100);setTimeout(()=>{document.getElementById('s').textContent='stayed'},1500);"
                       "</script></body></html>");
        EngineRig engine(server);
        ASSERT_NE(engine.view, nullptr);
        engine.view->Navigate(QString::fromStdString(server.Base() + "home"));
        if (c.stays) {
            const QString text = WaitForPageText(*engine.view, QStringLiteral("stayed"));
            EXPECT_TRUE(text.contains(QStringLiteral("home page"))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("stayed"))) << text.toStdString();
            EXPECT_EQ(engine.view->Url().toStdString(), server.Base() + "home");
        } else {
            ASSERT_TRUE(WaitFor([&] { return server.Asked("to-file"); }));
            QTest::qWait(1500);
            std::optional<QString> text;
            engine.view->ReadText([&text](const QString& read) { text = read; });
            ASSERT_TRUE(WaitFor([&] { return text.has_value(); }));
            EXPECT_FALSE(text->contains(QString::fromStdString(hostname).trimmed())) << text->toStdString();
            EXPECT_EQ(engine.view->Url().toStdString().rfind(server.Base(), 0), 0U)
                << engine.view->Url().toStdString();
        }
        EXPECT_EQ(engine.opened, c.opened);
        if (c.logged != nullptr) {
            EXPECT_TRUE(engine.Logged(c.logged)) << c.logged;
        }
    }
    EXPECT_FALSE(server.Asked("elsewhere"));
    EXPECT_FALSE(server.Asked("popup"));
}

// The service's own pages are the view's to show.
TEST(WebView, APageMayGoToAnotherPageOfTheServiceHost) {
    PageServer server;
    server.Set("home",
               "<html><body><script>setTimeout(()=>{location.href='home2'},100)</script></body></html>");
    server.Set("home2", "<html><body>second page of the service</body></html>");
    EngineRig engine(server);
    ASSERT_NE(engine.view, nullptr);
    engine.view->Navigate(QString::fromStdString(server.Base() + "home"));
    EXPECT_TRUE(
        WaitForPageText(*engine.view, QStringLiteral("second page")).contains(QStringLiteral("second page")));
    EXPECT_TRUE(engine.opened.empty());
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
