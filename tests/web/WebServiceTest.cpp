// The bonus requests end to end: addresses built by the client, sent through the reply sink to the
// simulated web service on loopback, and the replies judged by the client's checks.

#include "tools/sim/WebService.h"

#include "tests/platform/QtEventLoop.h"
#include "tests/web/RecordingLogger.h"
#include "web/BonusReplies.h"
#include "web/WebQuery.h"
#include "web/XmlHttpEvent.h"

#include <QObject>
#include <QTcpSocket>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace web {
namespace {

using platform::testing::PumpUntil;
using sim::WebMisbehaviour;
namespace webtype = sim::webtype;

// One misbehaviour each, set by `change`.
WebMisbehaviour Rule(const std::function<void(WebMisbehaviour&)>& change) {
    // Starts from a default rule, so whatever `change` leaves alone stays as in a normal answer.
    WebMisbehaviour rule;
    change(rule);
    return rule;
}

class WebServiceTest : public ::testing::Test {
protected:
    // Client 12 is the one client given bonuses; the tests use 13 as a client the service does not
    // know.
    void SetUp() override {
        service_.SetBonuses(12, {"b1", "b2"});
        ASSERT_TRUE(service_.Start());
    }

    // The reply text, as the receiver got it.
    std::u16string Fetch(const std::string& url) {
        // Empty until the receiver runs, which tells a reply that has not come from one that came
        // empty. An empty reply ends the wait too.
        std::optional<std::u16string> reply;
        EXPECT_TRUE(sink_.Get(url, [&](std::u16string_view text) { reply = std::u16string(text); }));
        EXPECT_TRUE(PumpUntil([&] { return reply.has_value(); })) << url;
        return reply.value_or(u"");
    }

    std::string Base() const { return service_.BaseUrl(); }

    // Declared before the sink, so the service is still there when the sink is destroyed.
    sim::WebService service_;
    testing::RecordingLogger log_;
    QObject owner_;
    CXMLHTTPEvent sink_{&owner_, log_};
};

// `clientId` goes into the address and is also what the reply is checked against. `ids` is what
// the list must hold afterwards, empty for a failed check.
struct CountCase {
    const char* name;
    std::string clientId;
    WebMisbehaviour misbehaviour;
    ReplyCheck check;
    std::vector<std::u16string> ids;
};

TEST_F(WebServiceTest, TheBonusCountAnswersForTheClientAndEveryMisbehaviourFailsItsCheck) {
    const std::vector<std::u16string> both{u"b1", u"b2"};
    // Leaving out the code or client id fails like a wrong value, but leaving out the status
    // passes. Without the id attributes the count of 2 still stands, so two empty ids are added.
    // An HTTP error status alone does not matter: with 500 and the normal document the verdict is
    // Ok.
    const CountCase cases[] = {
        {"answers", "12", {}, ReplyCheck::Ok, both},
        {"unknown client", "13", {}, ReplyCheck::Status, {}},
        {"wrong code", "12", Rule([](WebMisbehaviour& m) { m.code = 802; }), ReplyCheck::Code, {}},
        {"no code", "12", Rule([](WebMisbehaviour& m) { m.omit = {"code"}; }), ReplyCheck::Code, {}},
        {"client id with a leading zero",
         "12",
         Rule([](WebMisbehaviour& m) { m.clientId = "012"; }),
         ReplyCheck::ClientId,
         {}},
        {"no client id",
         "12",
         Rule([](WebMisbehaviour& m) { m.omit = {"clientid"}; }),
         ReplyCheck::ClientId,
         {}},
        {"status", "12", Rule([](WebMisbehaviour& m) { m.status = 4; }), ReplyCheck::Status, {}},
        {"no status", "12", Rule([](WebMisbehaviour& m) { m.omit = {"status"}; }), ReplyCheck::Ok, both},
        {"no bonus ids", "12", Rule([](WebMisbehaviour& m) { m.omit = {"id"}; }), ReplyCheck::Ok, {u"", u""}},
        {"over 2048 bytes", "12", Rule([](WebMisbehaviour& m) { m.overlong = true; }), ReplyCheck::Load, {}},
        {"error status with the document", "12", Rule([](WebMisbehaviour& m) { m.httpStatus = 500; }),
         ReplyCheck::Ok, both},
        {"error page",
         "12",
         Rule([](WebMisbehaviour& m) {
             m.httpStatus = 503;
             // The html element is never closed, so the page is not well-formed XML and fails to
             // load; the 503 status is not the reason.
             m.body = "<html><body>busy</body>";
         }),
         ReplyCheck::Load,
         {}},
        {"late", "12", Rule([](WebMisbehaviour& m) { m.delayMs = 50; }), ReplyCheck::Ok, both},
    };
    for (const CountCase& c : cases) {
        // Replaces the rule of the previous row instead of adding to it; otherwise the row after
        // the overlong one could not be Ok.
        service_.Misbehave(webtype::kBonusCount, c.misbehaviour);
        CBonusIdList ids;
        const std::u16string reply = Fetch(BonusCountUrl(Base(), c.clientId, "en"));
        const std::u16string asked(c.clientId.begin(), c.clientId.end());
        EXPECT_EQ(EvaluateBonusCount(reply, asked, ids), c.check) << c.name;
        EXPECT_EQ(ids.Snapshot(), c.ids) << c.name;
    }
}

// The base address already has a query, so even the first parameter has to be joined with an
// ampersand. The service records the target as it was sent, which makes the order visible.
TEST_F(WebServiceTest, TheServiceSeesTheParametersInOrderBehindABaseAddressWithAQuery) {
    const std::string base = Base() + "svc.php?site=7";
    Fetch(BonusCountUrl(base, "12", "en"));
    Fetch(OfferPageUrl(base, "12", "en", "b1"));
    Fetch(ConfirmationUrl(base, "12", "b1", "en"));
    const std::vector<sim::WebService::Received> requests = service_.Requests();
    // Stops the test here if a request is missing, because the lines below index into the list.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/svc.php?site=7&ntypes=30&client_id=12&nlanguage=en&flag=1");
    EXPECT_EQ(requests[1].target, "/svc.php?site=7&ntypes=31&client_id=12&nlanguage=en&bonus_id=b1&flag=1");
    EXPECT_EQ(requests[2].target, "/svc.php?site=7&ntypes=32&client_id=12&bonus_id=b1&nlanguage=en&flag=1");
    EXPECT_EQ(requests[1].type, webtype::kOfferPage);
    EXPECT_EQ(requests[1].parameters.at("bonus_id"), "b1");
}

TEST_F(WebServiceTest, AnOfferPageArrivesAsHtmlAndEachMisbehaviourFailsItsCheck) {
    struct Case {
        const char* name;
        WebMisbehaviour misbehaviour;
        ReplyCheck check;
    };
    // For a wrong and for a missing bonus id the verdict is the same, BonusId. The offer page has
    // its own code, so 801, which is right for a count, is wrong here.
    const Case cases[] = {
        {"answers", {}, ReplyCheck::Ok},
        {"wrong code", Rule([](WebMisbehaviour& m) { m.code = 801; }), ReplyCheck::Code},
        {"wrong client id", Rule([](WebMisbehaviour& m) { m.clientId = "21"; }), ReplyCheck::ClientId},
        {"wrong bonus id", Rule([](WebMisbehaviour& m) { m.bonusId = "b2"; }), ReplyCheck::BonusId},
        {"no bonus id", Rule([](WebMisbehaviour& m) { m.omit = {"bonusid"}; }), ReplyCheck::BonusId},
        {"status", Rule([](WebMisbehaviour& m) { m.status = 1; }), ReplyCheck::Status},
        {"over 2048 bytes", Rule([](WebMisbehaviour& m) { m.overlong = true; }), ReplyCheck::Load},
    };
    for (const Case& c : cases) {
        service_.Misbehave(webtype::kOfferPage, c.misbehaviour);
        const OfferPageReply reply =
            EvaluateOfferPage(Fetch(OfferPageUrl(Base(), "12", "en", "b1")), u"12", u"b1");
        EXPECT_EQ(reply.check, c.check) << c.name;
        // Failed rows are expected to have no page, so the content is looked at after Ok alone,
        // and the assertion guards the dereferences that follow.
        if (c.check == ReplyCheck::Ok) {
            ASSERT_TRUE(reply.html.has_value()) << c.name;
            EXPECT_NE(reply.html->find("<html>"), std::string::npos) << *reply.html;
            EXPECT_NE(reply.html->find("b1"), std::string::npos) << *reply.html;
        }
    }
    // Without the CDATA the reply still passes its checks and gives an empty page. That is a
    // value, unlike the missing one for text that cannot be decoded.
    service_.Misbehave(webtype::kOfferPage, Rule([](WebMisbehaviour& m) { m.omit = {"cdata"}; }));
    const OfferPageReply empty =
        EvaluateOfferPage(Fetch(OfferPageUrl(Base(), "12", "en", "b1")), u"12", u"b1");
    EXPECT_EQ(empty.check, ReplyCheck::Ok);
    EXPECT_EQ(empty.html, "");
}

// The steps build on each other: the list of client 12 goes from b1 and b2 to b2 and then to
// nothing, so their order matters.
TEST_F(WebServiceTest, AConfirmedOfferLeavesTheClientsListAndASecondConfirmationFails) {
    EXPECT_EQ(EvaluateConfirmation(Fetch(ConfirmationUrl(Base(), "12", "b1", "en")), u"12", u"b1"),
              ReplyCheck::Ok);
    EXPECT_EQ(service_.Bonuses(12), std::vector<std::string>{"b2"});
    // b1 has left the list by now, so the service answers with a status other than 0.
    EXPECT_EQ(EvaluateConfirmation(Fetch(ConfirmationUrl(Base(), "12", "b1", "en")), u"12", u"b1"),
              ReplyCheck::Status);
    // Only the answer is spoiled: it names b3, so the client rejects it, but the service has taken
    // b2 off its list all the same. The count below proves that by coming back empty.
    service_.Misbehave(webtype::kConfirmation, Rule([](WebMisbehaviour& m) { m.bonusId = "b3"; }));
    EXPECT_EQ(EvaluateConfirmation(Fetch(ConfirmationUrl(Base(), "12", "b2", "en")), u"12", u"b2"),
              ReplyCheck::BonusId);
    CBonusIdList ids;
    // A known client without bonuses gets Ok with no ids. The Status failure is for clients the
    // service does not know.
    EXPECT_EQ(EvaluateBonusCount(Fetch(BonusCountUrl(Base(), "12", "en")), u"12", ids), ReplyCheck::Ok);
    EXPECT_EQ(ids.Snapshot(), std::vector<std::u16string>{});
}

TEST_F(WebServiceTest, TheNoticeAndThePagesAnswerInTheirLanguage) {
    service_.SetNotice("en", "Tables open at eight");
    EXPECT_EQ(Fetch(NoticeUrl(Base(), "en")),
              u"<?xml version=\"1.0\" encoding=\"utf-8\"?><content>Tables open at eight</content>");
    for (const std::string& url :
         {AgreementPageUrl(Base(), AgreementStatus::LcLobby, "zh"), RegistrationUrl(Base(), "zh"),
          HelpUrl(Base(), "zh"), FinancePageUrl(Base(), "zh")}) {
        const std::u16string page = Fetch(url);
        // rfind with position 0 tries the start of the page alone, so this is a prefix test.
        EXPECT_EQ(page.rfind(u"<!DOCTYPE html>", 0), 0u) << url;
        // The page repeats the language parameter of its request, which shows that the service
        // read it.
        EXPECT_NE(page.find(u"nlanguage=zh"), std::u16string::npos) << url;
    }
    EXPECT_EQ(Fetch(Base() + "?ntypes=99"), u"no such request type\n");
}

// The idle socket stays open until the test ends. A service that waited for its request before
// turning to the next connection would never answer the count.
TEST_F(WebServiceTest, AConnectionThatSendsNothingHoldsUpNoOtherRequest) {
    QTcpSocket idle;
    idle.connectToHost("127.0.0.1", service_.Port());
    ASSERT_TRUE(idle.waitForConnected(5000));
    CBonusIdList ids;
    EXPECT_EQ(EvaluateBonusCount(Fetch(BonusCountUrl(Base(), "12", "en")), u"12", ids), ReplyCheck::Ok);
}

} // namespace
} // namespace web
