/*
 * Checks which strings count as web addresses, which host is read from them, and that opening
 * anything else is refused. The rule is strict: http or https in any case, two slashes, a host
 * that is not empty, and no blanks, control characters, quotes, angle brackets or backslashes.
 */
#include "platform/WebAddress.h"

#include "platform/Process.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(WebAddressTest, OnlyPlainHttpAndHttpsAddressesWithAHostQualify) {
    // The host comes back in lower case without user, password or port, and an IPv6 host keeps its
    // brackets. A percent sign needs two hex digits after it, so "%zz" and "%4" fail; in the host
    // even the well-formed "%61" is refused.
    const struct {
        const char* address;
        const char* host; // null: no web address
    } cases[] = {
        {"http://127.0.0.1:47003/", "127.0.0.1"},
        {"https://pay.example.com/cashier?ntypes=15&nlanguage=en", "pay.example.com"},
        {"HTTP://Operator.Example.COM/Web", "operator.example.com"},
        {"hTTpS://user:pw@Example.com:8443/x#top", "example.com"},
        {"http://[::1]:8080/", "[::1]"},
        {"http://example.com?ntypes=5", "example.com"},
        {"http://example.com/a%20b", "example.com"},
        {"file:///etc/passwd", nullptr},
        {"FILE:///etc/passwd", nullptr},
        {"smb://server/share", nullptr},
        {"javascript:alert(1)", nullptr},
        {"data:text/html,<script>alert(1)</script>", nullptr},
        {"ftp://example.com/", nullptr},
        {"about:blank", nullptr},
        {"", nullptr},
        {"/relative/page.asp", nullptr},
        {"example.com/page", nullptr},
        {"//example.com/page", nullptr},
        {"--help", nullptr},
        {"http:/example.com", nullptr},
        {"http://", nullptr},
        {"http:///path", nullptr},
        {"http://:80/", nullptr},
        {"http://user@/", nullptr},
        {"http://exa mple.com/", nullptr},
        {"http://example.com/\n", nullptr},
        {"http://example.com\\@other.com/", nullptr},
        {"http://example.com/\"onclick", nullptr},
        {"http://example.com/<x>", nullptr},
        {"http://example.com/%zz", nullptr},
        {"http://example.com/%4", nullptr},
        {"http://ex%61mple.com/", nullptr},
        {"http://[::1/", nullptr},
        {"http://\xc3\xa9xample.com/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(IsWebAddress(c.address), c.host != nullptr);
        EXPECT_EQ(WebAddressHost(c.address), c.host == nullptr ? "" : c.host);
    }
}

// Nothing but a web address reaches the desktop's opener; these return before anything is started.
TEST(WebAddressTest, TheDesktopOpenerIsNeverGivenAnythingElse) {
    // "--help" is in the list because a program started with it could take it for an option
    // instead of a target.
    for (const char* target : {"file:///etc/passwd", "smb://server/share", "javascript:alert(1)",
                               "data:text/html,x", "ftp://example.com/", "", "--help", "relative.html"}) {
        EXPECT_FALSE(ShellOpen(target)) << target;
    }
}

} // namespace
} // namespace platform
