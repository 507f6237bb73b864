// A request dropped while its host name is still being looked up, against a name server that never
// answers: every way of dropping it (Abort, a newer request, the sink going away) returns at once, where
// waiting for the lookup would hold the caller's thread for the resolver's whole time-out.

#include "tests/platform/SilentResolver.h"

#include "tests/web/RecordingLogger.h"
#include "web/XmlHttpEvent.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace web {
namespace {

using Clock = std::chrono::steady_clock;
using platform::testing::SilentNameServer;

// The time the interface may lose to one dropped request.
constexpr auto kAtOnce = std::chrono::milliseconds(50);

struct DropCase {
    const char* name;
    void (*drop)(std::unique_ptr<CXMLHTTPEvent>& sink);
};

class DroppingALookup : public ::testing::TestWithParam<DropCase> {};

TEST_P(DroppingALookup, ReturnsAtOnceWhateverTheResolverDoes) {
    const DropCase& dropCase = GetParam();
    const auto outcome =
        platform::testing::RunWithSilentResolver([&](SilentNameServer& server) -> std::string {
            testing::RecordingLogger log;
            auto sink = std::make_unique<CXMLHTTPEvent>(nullptr, log);
            int calls = 0;
            if (!sink->Get("http://notice.lookup-never-answers.example:8080/notice.xml",
                           [&](std::u16string_view) { ++calls; })) {
                return "the request was refused";
            }
            if (!server.AwaitQuery(3000)) {
                return "the lookup never reached the name server";
            }
            const auto start = Clock::now();
            dropCase.drop(sink);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            if (took > kAtOnce) {
                return std::string(dropCase.name) + " took " + std::to_string(took.count()) + " ms";
            }
            if (calls != 0) {
                return "the dropped request reached its receiver";
            }
            return {};
        });
    if (outcome.skipped) {
        GTEST_SKIP() << outcome.message;
    }
    EXPECT_EQ(outcome.message, "");
}

INSTANTIATE_TEST_SUITE_P(
    EveryWay, DroppingALookup,
    ::testing::Values(DropCase{"Abort", [](std::unique_ptr<CXMLHTTPEvent>& sink) { sink->Abort(); }},
                      DropCase{"a newer request",
                               [](std::unique_ptr<CXMLHTTPEvent>& sink) {
                                   // A numeric address needs no lookup; nothing listens on the port.
                                   (void)sink->Get("http://127.0.0.1:9/next.xml", [](std::u16string_view) {});
                               }},
                      DropCase{"the sink going away",
                               [](std::unique_ptr<CXMLHTTPEvent>& sink) { sink.reset(); }}),
    [](const ::testing::TestParamInfo<DropCase>& dropped) {
        return std::string(dropped.index == 0   ? "Abort"
                           : dropped.index == 1 ? "ANewerRequest"
                                                : "TheSinkGoingAway");
    });

} // namespace
} // namespace web
