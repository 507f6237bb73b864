#pragma once
// The embedded web view of the agreement, bonus offer and finance page dialogs, behind a small interface so
// that the web engine is loaded only when the first such dialog opens, never on the way to the login.

#include <QByteArray>
#include <QString>
#include <functional>

class QWidget;

namespace app {
class CLogger;
}

namespace dialog {

// What asks a view to load an address.
enum class NavigationKind {
    Requested, // the dialog, through Navigate
    Page,      // the page itself or its server (a link, a form, a script, a redirect), for the whole view
    Frame,     // the same for a frame inside the page
    Window,    // the page asks for a window of its own
};

// Decides whether the view loads `url` itself (true) or leaves it (false; it may open the address
// elsewhere). `userInitiated`: the player clicked or submitted something for it.
using NavigationPolicy = std::function<bool(const QString& url, NavigationKind kind, bool userInitiated)>;

// A view that can navigate to an address and show an HTML text. The object is its own widget's: it is
// owned through Qt's parent chain and goes with its parent.
class CWebView {
public:
    CWebView() = default;
    CWebView(const CWebView&) = delete;
    CWebView& operator=(const CWebView&) = delete;

    virtual QWidget& Widget() = 0;
    // Loads `url` when the policy lets it (kind Requested).
    virtual void Navigate(const QString& url) = 0;
    // A page as UTF-8 text; relative links resolve against nothing, and its address grants it nothing (no
    // local files, no origin of the web service).
    virtual void ShowHtml(const QByteArray& html) = 0;
    // Every address the view is asked to load, by the dialog or by its pages, goes through `policy`
    // first; without one the view loads nothing but what ShowHtml gives it.
    virtual void SetNavigationPolicy(NavigationPolicy policy) = 0;
    // Called on the view's thread when a page has finished loading (false: it failed to load).
    virtual void SetLoadFinished(std::function<void(bool ok)> handler) = 0;
    // The address of the page shown or being loaded.
    virtual QString Url() const = 0;
    // The visible text of the page, handed to `receiver` on the view's thread once it is read.
    virtual void ReadText(std::function<void(const QString& text)> receiver) = 0;

protected:
    // Deleted as a widget, never through this interface.
    virtual ~CWebView() = default;
};

// Makes a view whose widget is a child of `parent`, with the navigation policy of the operator's web
// service (CWebPagePolicy for the host of [url] url). The first call loads the web view module from the
// program's own folder (when the process runs as the superuser, with the engine's sandbox off, which the
// engine refuses to start under otherwise). Nullptr, with a line to stderr and to `logger`, when the module
// cannot be loaded or made no view: the dialogs then go on without a page.
CWebView* CreateWebView(QWidget& parent, app::CLogger* logger = nullptr);

// Makes every later CreateWebView use `factory` instead of the module (tests that need no real engine);
// an empty function restores the module.
using WebViewFactory = std::function<CWebView*(QWidget& parent)>;
void SetWebViewFactory(WebViewFactory factory);

// Whether the web view module is loaded into this process.
bool WebViewModuleLoaded();

// The file name of the module in the program folder, and the function it exports:
// CWebView* vestibar_create_web_view(QWidget* parent).
inline constexpr const char* kWebViewModule = "libvestibar-webview.so";
inline constexpr const char* kWebViewFactorySymbol = "vestibar_create_web_view";

} // namespace dialog

namespace dialog {

// A view made by CreateWebView, or a blank placeholder widget in its place when none can be made, so that a
// dialog lays out and works the same without a page.
struct PlacedWebView {
    CWebView* view = nullptr; // null with the placeholder
    QWidget* widget = nullptr;
};
PlacedWebView MakeWebView(QWidget& parent, app::CLogger* logger = nullptr);

} // namespace dialog
