/*
 * Sorts each address a web view asks for into load, open in the browser, or drop. Allow lets the
 * blank pages through, then turns away what is no web address, and only then judges by kind;
 * WebServicePolicy wraps one policy object in a callable the view can keep.
 */
#include "dialog/WebPagePolicy.h"

#include "app/Browser.h"
#include "app/TraceLog.h"
#include "platform/WebAddress.h"
#include "web/WebQuery.h"

#include <memory>
#include <utility>

namespace dialog {

namespace {

const char* KindName(NavigationKind kind) {
    switch (kind) {
    case NavigationKind::Requested:
        return "requested";
    case NavigationKind::Page:
        return "page";
    case NavigationKind::Frame:
        return "frame";
    case NavigationKind::Window:
        return "window";
    }
    return "?";
}

} // namespace

CWebPagePolicy::CWebPagePolicy(std::string homeHost, Opener opener, app::CLogger& log)
    : homeHost_(std::move(homeHost)), opener_(std::move(opener)), log_(log) {}

void CWebPagePolicy::Refuse(std::string_view url, const char* why) {
    log_.Log("CWebView refused \"%s\": %s", app::PrintableAddress(url).c_str(), why);
}

bool CWebPagePolicy::Allow(std::string_view url, NavigationKind kind, bool userInitiated) {
    if (url == "about:blank" && kind != NavigationKind::Window) {
        return true;
    }
    if (url == "about:srcdoc" && kind == NavigationKind::Frame) {
        return true;
    }
    // This must precede the switch: Requested and Frame return true there without a further test,
    // and the opener gets what falls through.
    if (!platform::IsWebAddress(url)) {
        log_.Log("CWebView refused \"%s\" (%s): not an http or https address",
                 app::PrintableAddress(url).c_str(), KindName(kind));
        return false;
    }
    switch (kind) {
    case NavigationKind::Requested:
    case NavigationKind::Frame:
        return true;
    case NavigationKind::Page:
        // Whole host strings are compared, so a subdomain counts as elsewhere; the empty check
        // keeps an unset home host from matching an address without a host.
        if (!homeHost_.empty() && platform::WebAddressHost(url) == homeHost_) {
            return true;
        }
        break;
    case NavigationKind::Window:
        break;
    }
    // A script opening windows of its own is refused; a page going elsewhere goes to the browser however
    // it went (the engine reports a script's navigation as a link).
    if (kind == NavigationKind::Window && !userInitiated) {
        Refuse(url, "a window the player did not ask for");
        return false;
    }
    log_.Log("CWebView opens \"%s\" in the browser", app::PrintableAddress(url).c_str());
    // Calling an empty std::function would throw. The opener's result is ignored, so the view
    // stays where it is even when no browser opened.
    if (opener_) {
        opener_(url);
    }
    return false;
}

NavigationPolicy WebServicePolicy(app::CLogger* log) {
    std::shared_ptr<app::CLogger> own;
    if (log == nullptr) {
        own = std::make_shared<app::CTraceLogger>();
        log = own.get();
    }
    auto policy = std::make_shared<CWebPagePolicy>(
        platform::WebAddressHost(web::BaseUrl()),
        [log](std::string_view address) { return app::OpenInBrowser(address, log); }, *log);
    // Capturing own keeps the fallback logger alive as long as the callable; a logger passed in is
    // not owned here and must outlive it.
    return [policy, own](const QString& url, NavigationKind kind, bool userInitiated) {
        return policy->Allow(url.toStdString(), kind, userInitiated);
    };
}

} // namespace dialog
