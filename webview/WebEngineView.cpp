// The web view module: the client's embedded web view on Qt WebEngine, loaded at run time by the dialogs
// that show web pages so that the engine stays out of processes that never show one. Its pages are the
// operator's, shown in the client's own windows: they get no local files, no windows, downloads or
// permissions of their own, and every address they go to passes the dialog's navigation policy.

#include "dialog/WebView.h"

#include <QCoreApplication>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <utility>

namespace {

// What a page of the web service may do, on the profile and on every page.
void Restrict(QWebEngineSettings& settings) {
    for (const QWebEngineSettings::WebAttribute off :
         {QWebEngineSettings::LocalContentCanAccessFileUrls,
          QWebEngineSettings::LocalContentCanAccessRemoteUrls, QWebEngineSettings::JavascriptCanOpenWindows,
          QWebEngineSettings::JavascriptCanAccessClipboard, QWebEngineSettings::JavascriptCanPaste,
          QWebEngineSettings::PluginsEnabled, QWebEngineSettings::FullScreenSupportEnabled,
          QWebEngineSettings::ScreenCaptureEnabled, QWebEngineSettings::AllowRunningInsecureContent,
          QWebEngineSettings::AllowGeolocationOnInsecureOrigins,
          QWebEngineSettings::AllowWindowActivationFromJavaScript, QWebEngineSettings::PdfViewerEnabled,
          QWebEngineSettings::NavigateOnDropEnabled, QWebEngineSettings::HyperlinkAuditingEnabled,
          QWebEngineSettings::DnsPrefetchEnabled}) {
        settings.setAttribute(off, false);
    }
    settings.setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    // The engine would hand a link of a scheme it does not know (smb:, ...) to the desktop's opener.
    settings.setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
}

// One private profile for every view of the process: nothing the pages store (cookies, cache, local
// storage) reaches the disk, and no download is ever let through.
QWebEngineProfile& PrivateProfile() {
    static QWebEngineProfile* profile = [] {
        auto* made = new QWebEngineProfile(QCoreApplication::instance()); // off the record: no storage name
        made->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        made->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        Restrict(*made->settings());
        QObject::connect(made, &QWebEngineProfile::downloadRequested,
                         [](QWebEngineDownloadRequest* download) { download->cancel(); });
        return made;
    }();
    return *profile;
}

class CEnginePage final : public QWebEnginePage {
public:
    explicit CEnginePage(QObject* parent) : QWebEnginePage(&PrivateProfile(), parent) {
        Restrict(*settings());
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                    setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                });
        connect(this, &QWebEnginePage::fullScreenRequested,
                [](QWebEngineFullScreenRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::registerProtocolHandlerRequested,
                [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::fileSystemAccessRequested,
                [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
            // Never a window: at most the player's browser, through the policy.
            Ask(request.requestedUrl(), dialog::NavigationKind::Window, request.isUserInitiated());
        });
    }

    void SetPolicy(dialog::NavigationPolicy policy) { policy_ = std::move(policy); }
    bool Ask(const QString& url, dialog::NavigationKind kind, bool userInitiated) const {
        return policy_ && policy_(url, kind, userInitiated);
    }
    bool Ask(const QUrl& url, dialog::NavigationKind kind, bool userInitiated) const {
        return Ask(url.toString(QUrl::FullyEncoded), kind, userInitiated);
    }
    // The next load is the view's own (Navigate, already asked; ShowHtml): it needs no asking again.
    void ExpectOwnLoad() { ownLoad_ = true; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (isMainFrame && type == NavigationTypeTyped && ownLoad_) {
            ownLoad_ = false;
            return true;
        }
        if (isMainFrame && (type == NavigationTypeReload || type == NavigationTypeBackForward)) {
            // The history holds only what was let in before.
            return true;
        }
        const bool user = type == NavigationTypeLinkClicked || type == NavigationTypeFormSubmitted;
        return Ask(url, isMainFrame ? dialog::NavigationKind::Page : dialog::NavigationKind::Frame, user);
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }

private:
    dialog::NavigationPolicy policy_;
    bool ownLoad_ = false;
};

class CEngineView final : public QWebEngineView, public dialog::CWebView {
public:
    explicit CEngineView(QWidget* parent) : QWebEngineView(parent), page_(new CEnginePage(this)) {
        setPage(page_);
        // The menu would offer to save, to open in a window and to show the source.
        setContextMenuPolicy(Qt::NoContextMenu);
        QObject::connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
            if (loadFinished_) {
                loadFinished_(ok);
            }
        });
    }
    ~CEngineView() override {
        // The page goes before the view that shows it.
        setPage(nullptr);
        delete page_;
    }

    QWidget& Widget() override { return *this; }

    void Navigate(const QString& url) override {
        // Asked with the text as the dialog has it, before anything reads it as an address.
        if (!page_->Ask(url, dialog::NavigationKind::Requested, false)) {
            return;
        }
        page_->ExpectOwnLoad();
        load(QUrl(url));
    }

    void ShowHtml(const QByteArray& html) override {
        page_->ExpectOwnLoad();
        // A blank base: no file: or qrc: rights, no origin of the web service, nothing to resolve against.
        setHtml(QString::fromUtf8(html), QUrl(QStringLiteral("about:blank")));
    }

    void SetNavigationPolicy(dialog::NavigationPolicy policy) override {
        page_->SetPolicy(std::move(policy));
    }

    void SetLoadFinished(std::function<void(bool ok)> handler) override {
        loadFinished_ = std::move(handler);
    }

    QString Url() const override { return url().toString(); }

    void ReadText(std::function<void(const QString& text)> receiver) override {
        page()->toPlainText([receiver = std::move(receiver)](const QString& text) { receiver(text); });
    }

private:
    CEnginePage* page_; // deleted by the view, before the view itself goes
    std::function<void(bool ok)> loadFinished_;
};

} // namespace

extern "C" __attribute__((visibility("default"))) dialog::CWebView*
vestibar_create_web_view(QWidget* parent) {
    return new CEngineView(parent); // owned by `parent` through Qt's parent chain
}
