#include "app/Browser.h"

#include "app/TraceLog.h"
#include "platform/Process.h"
#include "platform/WebAddress.h"

#include <algorithm>
#include <string>
#include <utility>

namespace app {

namespace {

BrowserOpener& Opener() {
    static BrowserOpener opener;
    return opener;
}

} // namespace

std::string PrintableAddress(std::string_view address) {
    std::string shown(address.substr(0, 200));
    std::replace_if(
        shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; },
        '?');
    return shown;
}

bool OpenInBrowser(std::string_view address, CLogger* log) {
    if (!platform::IsWebAddress(address)) {
        const std::string shown = PrintableAddress(address);
        if (log != nullptr) {
            log->Log("OpenInBrowser refused \"%s\": not an http or https address", shown.c_str());
        } else {
            CTraceLogger trace;
            trace.Log("OpenInBrowser refused \"%s\": not an http or https address", shown.c_str());
        }
        return false;
    }
    if (Opener()) {
        return Opener()(address);
    }
    return platform::ShellOpen(address);
}

void SetBrowserOpener(BrowserOpener opener) {
    Opener() = std::move(opener);
}

} // namespace app
