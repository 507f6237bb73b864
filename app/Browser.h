#pragma once
// The player's own web browser, for the pages the client does not show itself: the registration and help
// pages, and pages a web view refuses to leave its host for. Only web addresses (http, https) reach it.

#include "app/Logger.h"

#include <functional>
#include <string>
#include <string_view>

namespace app {

// Opens `address` with the desktop's opener when it is a web address (platform::IsWebAddress); anything
// else is refused with a line to `log` (the trace log when null). True when the opener was started.
bool OpenInBrowser(std::string_view address, CLogger* log = nullptr);

// `address` as a log line may show it: control characters replaced by "?", cut after 200 characters.
std::string PrintableAddress(std::string_view address);

// What starts the opener for a web address (tests record instead); an empty function restores the
// desktop's opener.
using BrowserOpener = std::function<bool(std::string_view address)>;
void SetBrowserOpener(BrowserOpener opener);

} // namespace app
