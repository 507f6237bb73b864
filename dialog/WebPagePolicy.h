#pragma once
// Where the client's web views may go. The dialogs show the operator's web service in a window without an
// address bar, so a page that went elsewhere inside it could pass for the client itself (a form asking
// for the password again): the view stays on the web service's host, other web addresses open in the
// player's browser, and nothing but http and https is loaded or opened at all.

#include "app/Logger.h"
#include "dialog/WebView.h"

#include <functional>
#include <string>
#include <string_view>

namespace dialog {

class CWebPagePolicy {
public:
    // Opens a web address outside the client (the player's browser).
    using Opener = std::function<bool(std::string_view address)>;

    // `homeHost`: the web service's host (platform::WebAddressHost of [url] url); empty when the setting
    // is no web address, and then no page is the service's.
    CWebPagePolicy(std::string homeHost, Opener opener, app::CLogger& log);

    // The policy of a view (NavigationPolicy):
    // - the dialog's own address (Requested): loaded when it is a web address;
    // - the page going elsewhere (Page): a web address on the home host is loaded; another web address is
    //   opened with the opener and never loaded;
    // - a frame inside the page (Frame): any web address is loaded;
    // - a window the page asks for (Window): never made; a web address the player asked for is opened
    //   with the opener instead.
    // "about:blank" (and "about:srcdoc" in a frame) is loaded: it holds nothing. Everything else is
    // refused with a line to the log.
    bool Allow(std::string_view url, NavigationKind kind, bool userInitiated);

    const std::string& HomeHost() const { return homeHost_; }

private:
    void Refuse(std::string_view url, const char* why);

    std::string homeHost_;
    Opener opener_;
    app::CLogger& log_;
};

// The policy for the operator's web service of this installation: home host of [url] url, the player's
// browser as opener, lines to `log` (the trace log when null).
NavigationPolicy WebServicePolicy(app::CLogger* log);

} // namespace dialog
