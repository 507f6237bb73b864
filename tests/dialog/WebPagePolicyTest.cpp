// Where a web view of the client may go, for each kind of request and each kind of address.

#include "dialog/WebPagePolicy.h"

#include "app/Browser.h"
#include "tests/web/RecordingLogger.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace dialog {
namespace {

using Kind = NavigationKind;

TEST(WebPagePolicy, TheViewStaysOnTheServiceHostAndOnlyWebAddressesGoAnywhere) {
    const struct {
        const char* url;
        Kind kind;
        // Whether the player caused the navigation; in the table this decides what happens to a
        // new window with a web address.
        bool user;
        // The expected return value of Allow: true lets the view load the address itself.
        bool loaded;
        bool opened; // in the player's browser
        // Part of the single expected log line, or null when the log must stay empty.
        const char* logged;
    } cases[] = {
        // The dialog's own addresses, from [url] url.
        {"http://web.example:8080/?ntypes=19", Kind::Requested, false, true, false, nullptr},
        {"HTTPS://WEB.example/?ntypes=15", Kind::Requested, false, true, false, nullptr},
        {"about:blank", Kind::Requested, false, true, false, nullptr},
        {"file:///etc/passwd", Kind::Requested, false, false, false,
         "refused \"file:///etc/passwd\" (requested)"},
        {"smb://server/share", Kind::Requested, false, false, false, "not an http or https address"},
        {"javascript:alert(1)", Kind::Requested, false, false, false, "not an http or https address"},
        {"data:text/html,x", Kind::Requested, false, false, false, "not an http or https address"},
        {"ftp://web.example/", Kind::Requested, false, false, false, "not an http or https address"},
        {"", Kind::Requested, false, false, false, "not an http or https address"},
        {"?ntypes=19&nlanguage=en", Kind::Requested, false, false, false, "not an http or https address"},
        {"http://web.example/a b", Kind::Requested, false, false, false, "not an http or https address"},
        // The page going elsewhere: a link, a script, a redirect of its server.
        {"http://web.example/next", Kind::Page, true, true, false, nullptr},
        {"https://WEB.EXAMPLE:443/next", Kind::Page, false, true, false, nullptr},
        {"http://evil.example/login", Kind::Page, true, false, true, "opens \"http://evil.example/login\""},
        {"https://web.example.evil.example/", Kind::Page, false, false, true, "in the browser"},
        {"http://user@evil.example/", Kind::Page, false, false, true, "in the browser"},
        {"file:///home/player/.bashrc", Kind::Page, true, false, false,
         "(page): not an http or https address"},
        {"smb://server/share", Kind::Page, true, false, false, "(page): not an http or https address"},
        {"javascript:alert(1)", Kind::Page, true, false, false, "(page): not an http or https address"},
        {"about:blank", Kind::Page, false, true, false, nullptr},
        // Frames inside the page (a payment provider's form): any web address, nothing else.
        {"https://pay.provider.example/form", Kind::Frame, false, true, false, nullptr},
        {"about:srcdoc", Kind::Frame, false, true, false, nullptr},
        {"file:///etc/passwd", Kind::Frame, false, false, false, "(frame): not an http or https address"},
        {"data:text/html,x", Kind::Frame, false, false, false, "(frame): not an http or https address"},
        // Windows: never; a link the player clicked opens in the browser.
        {"http://web.example/popup", Kind::Window, true, false, true, "in the browser"},
        {"http://web.example/popup", Kind::Window, false, false, false,
         "a window the player did not ask for"},
        {"about:blank", Kind::Window, true, false, false, "not an http or https address"},
        {"smb://server/share", Kind::Window, true, false, false, "(window): not an http or https address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The log and the list of opened addresses are new for each row, so one row's entries
        // cannot count for another. Both are declared before the policy, which refers to them.
        web::testing::RecordingLogger log;
        std::vector<std::string> opened;
        CWebPagePolicy policy(
            "web.example",
            [&opened](std::string_view address) {
                opened.emplace_back(address);
                // Reports success, so the table does not cover a browser that fails to open.
                return true;
            },
            log);
        EXPECT_EQ(policy.Allow(c.url, c.kind, c.user), c.loaded);
        // Compares the whole list: the address must arrive exactly once and spelled as in the row,
        // or not at all.
        EXPECT_EQ(opened, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
        const std::vector<std::string> lines = log.Lines();
        if (c.logged == nullptr) {
            // The streamed part is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            // Stops the test here if the count is wrong, because the next line reads the first
            // entry.
            ASSERT_EQ(lines.size(), 1U);
            // A partial match lets a row name just the telling words; "(page): not an http or
            // https address" pins both the kind and the reason.
            EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        }
    }
}

// With [url] url no web address there is no service host: every page going anywhere leaves the view.
TEST(WebPagePolicy, WithoutAServiceHostNoPageIsTheServices) {
    web::testing::RecordingLogger log;
    int opened = 0;
    // The opener counts and reports success in one expression: the first call makes opened 1 and
    // returns true.
    CWebPagePolicy policy(
        "", [&opened](std::string_view) { return ++opened > 0; }, log);
    // An empty host must match no address, so even this ordinary web page is kept out of the view
    // and handed to the opener.
    EXPECT_FALSE(policy.Allow("http://anything.example/", Kind::Page, false));
    EXPECT_EQ(opened, 1);
}

// The player's browser gets web addresses only, whoever asks; anything else is written to the log.
TEST(OpenInBrowser, OnlyWebAddressesReachTheOpener) {
    std::vector<std::string> opened;
    // The opener is set for the whole process and refers to a local list, so it has to be reset
    // before this test returns.
    app::SetBrowserOpener([&opened](std::string_view address) {
        opened.emplace_back(address);
        return true;
    });
    web::testing::RecordingLogger log;
    for (const char* address : {"http://web.example/?ntypes=14", "HTTPS://web.example/?ntypes=5"}) {
        EXPECT_TRUE(app::OpenInBrowser(address, &log)) << address;
    }
    for (const char* address : {"file:///etc/passwd", "smb://server/share", "javascript:alert(1)", "data:,x",
                                "ftp://web.example/", "", "?ntypes=14&nlanguage=en", "http://a b/\x01"}) {
        // EXPECT carries on after a failure, so the reset below is still reached; ASSERT would
        // return with the opener in place.
        EXPECT_FALSE(app::OpenInBrowser(address, &log)) << address;
    }
    app::SetBrowserOpener({});
    EXPECT_EQ(opened,
              (std::vector<std::string>{"http://web.example/?ntypes=14", "HTTPS://web.example/?ntypes=5"}));
    const std::vector<std::string> lines = log.Lines();
    // One line for each of the eight refused addresses; the two opened ones leave none. The check
    // must stop the test on failure, since index 7 is read below.
    ASSERT_EQ(lines.size(), 8U);
    EXPECT_EQ(lines[0], "OpenInBrowser refused \"file:///etc/passwd\": not an http or https address");
    // The control character at the end of the address appears as a question mark in the log.
    EXPECT_EQ(lines[7], "OpenInBrowser refused \"http://a b/?\": not an http or https address");
}

} // namespace
} // namespace dialog
