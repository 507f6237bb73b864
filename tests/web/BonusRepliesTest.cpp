/*
 * Builds reply documents as text, hands them to the evaluators and compares the verdict, the
 * extracted data and the logged line. The builders paste attribute texts into a fixed frame, so a
 * row states just what differs, including attributes that are absent. Each table row gets its own
 * logger, and the bonus count rows their own id list, so no row depends on an earlier one. Rows
 * that break two rules at once pin the order of the checks, since one verdict comes back and it
 * has to be the earlier one.
 */
#include "web/BonusReplies.h"

#include "tests/web/RecordingLogger.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace web {
namespace {

using testing::RecordingLogger;

// Copies each char into one UTF-16 unit without decoding, so the text has to be ASCII. The two
// bytes of a UTF-8 ü would come out as two wrong units.
std::u16string Wide(std::string_view text) {
    return {text.begin(), text.end()};
}

// A reply document: `msg` and `prop` are the attribute texts of the two elements, `inner` what follows prop.
std::u16string Reply(std::string_view msg, std::string_view prop, std::string_view inner = "") {
    // The prop element is closed before `inner` is added, so bonus elements become its siblings
    // under msg, not its children. Attribute texts go in unescaped and have to bring their own
    // quotes.
    std::string text = "<req><msg " + std::string(msg) + "><prop " + std::string(prop) + ">";
    text += "</prop>" + std::string(inner) + "</msg></req>";
    return Wide(text);
}

// The payload sits inside prop as CDATA, so it needs no escaping. It must not contain the sequence
// that ends a CDATA section, which Base64 text cannot.
std::u16string OfferReply(std::string_view msg, std::string_view prop, std::string_view cdata) {
    std::string text = "<req><msg " + std::string(msg) + "><prop " + std::string(prop) + "><![CDATA[";
    text += std::string(cdata) + "]]></prop></msg></req>";
    return Wide(text);
}

// A null line stands for an empty log. Comparing whole vectors means that a second, unexpected
// line fails the row just as a missing one does.
std::vector<std::string> Lines(const char* line) {
    return line == nullptr ? std::vector<std::string>{} : std::vector<std::string>{line};
}

// Two rows carry several faults. Code 0 with client id 13 and status 1 has to give Code, and the
// right code with client id 13 and status 1 has to give ClientId. Swapping checks in the evaluator
// would change these verdicts, while the rows with a single fault would still pass.
TEST(BonusCountReply, ChecksCodeClientIdAndStatusInThatOrderAndAppendsTheIds) {
    // 2100 characters exceed the 2048 limit on their own, whatever the frame adds. The row that
    // uses them is valid otherwise, so size is the one thing that can cause its Load verdict.
    const std::string padding(2100, 'x');
    struct Case {
        const char* name;
        std::u16string reply;
        ReplyCheck check;
        std::vector<std::u16string> ids;
        const char* line;
    };
    // The number of ids follows bonuscount, not the elements found: a count of 2 with one element
    // gives "b1" and an empty id, and a count of 0 ignores the element that is there. A negative
    // count adds nothing and is still Ok. A missing status passes, whereas a status of 3 fails.
    // Client ids are compared as text, so "0012" is not "12".
    const Case cases[] = {
        {"two ids",
         Reply("code='801'", "clientid='12' status='0' bonuscount='2'", "<bonus id='b1'/><bonus id='b2'/>"),
         ReplyCheck::Ok,
         {u"b1", u"b2"},
         nullptr},
        {"count above the elements",
         Reply("code='801'", "clientid='12' status='0' bonuscount='2'", "<bonus id='b1'/>"),
         ReplyCheck::Ok,
         {u"b1", u""},
         nullptr},
        {"status missing",
         Reply("code='801'", "clientid='12' bonuscount='1'", "<bonus id='b1'/>"),
         ReplyCheck::Ok,
         {u"b1"},
         nullptr},
        {"attributes from the nearest ancestor",
         Reply("code='801' clientid='12' bonuscount='1'", "status='0'", "<bonus id='b9'/>"),
         ReplyCheck::Ok,
         {u"b9"},
         nullptr},
        {"count zero",
         Reply("code='801'", "clientid='12' status='0' bonuscount='0'", "<bonus id='b1'/>"),
         ReplyCheck::Ok,
         {},
         nullptr},
        {"count negative",
         Reply("code='801'", "clientid='12' status='0' bonuscount='-3'"),
         ReplyCheck::Ok,
         {},
         nullptr},
        {"not xml",
         u"Service Unavailable",
         ReplyCheck::Load,
         {},
         "onFinishDownLoad onreqBlueChipCount DownLoad Fail"},
        {"empty", u"", ReplyCheck::Load, {}, "onFinishDownLoad onreqBlueChipCount DownLoad Fail"},
        {"over 2048 bytes",
         Reply("code='801' pad='" + padding + "'", "clientid='12' status='0' bonuscount='1'",
               "<bonus id='b1'/>"),
         ReplyCheck::Load,
         {},
         "onFinishDownLoad onreqBlueChipCount DownLoad Fail"},
        {"offer code",
         Reply("code='802'", "clientid='12' status='0' bonuscount='1'"),
         ReplyCheck::Code,
         {},
         "onFinishDownLoad onreqBlueChipCount msg - code Error"},
        {"code before client id",
         Reply("code='0'", "clientid='13' status='1'"),
         ReplyCheck::Code,
         {},
         "onFinishDownLoad onreqBlueChipCount msg - code Error"},
        {"client id with leading zeros",
         Reply("code='801'", "clientid='0012' status='0' bonuscount='1'", "<bonus id='b1'/>"),
         ReplyCheck::ClientId,
         {},
         "onFinishDownLoad onreqBlueChipCount Clientid Error"},
        {"client id before status",
         Reply("code='801'", "clientid='13' status='1'"),
         ReplyCheck::ClientId,
         {},
         "onFinishDownLoad onreqBlueChipCount Clientid Error"},
        {"status not zero",
         Reply("code='801'", "clientid='12' status='3' bonuscount='1'", "<bonus id='b1'/>"),
         ReplyCheck::Status,
         {},
         "onFinishDownLoad onreqBlueChipCount Status Error"},
    };
    for (const Case& c : cases) {
        CBonusIdList ids;
        RecordingLogger log;
        EXPECT_EQ(EvaluateBonusCount(c.reply, u"12", ids, &log), c.check) << c.name;
        // Checked for failing rows too: a rejected reply must leave the list as it was, here
        // empty.
        EXPECT_EQ(ids.Snapshot(), c.ids) << c.name;
        EXPECT_EQ(log.Lines(), Lines(c.line)) << c.name;
    }
}

// Ids are taken from the front while later counts add to the back, so a reply that arrives in
// between must neither reorder nor replace what still waits. The logger argument is left out here,
// which the evaluator has to accept.
TEST(BonusCountReply, ASecondCountAppendsBehindTheFirstAndTheFrontIsWorkedOff) {
    CBonusIdList ids;
    ASSERT_EQ(
        EvaluateBonusCount(
            Reply("code='801'", "clientid='5' bonuscount='2'", "<bonus id='a'/><bonus id='b'/>"), u"5", ids),
        ReplyCheck::Ok);
    ASSERT_EQ(
        EvaluateBonusCount(Reply("code='801'", "clientid='5' bonuscount='1'", "<bonus id='c'/>"), u"5", ids),
        ReplyCheck::Ok);
    EXPECT_EQ(ids.Snapshot(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    EXPECT_EQ(ids.Front(), u"a");
    EXPECT_TRUE(ids.PopFront());
    EXPECT_EQ(ids.Front(), u"b");
    EXPECT_TRUE(ids.PopFront());
    EXPECT_TRUE(ids.PopFront());
    EXPECT_TRUE(ids.Empty());
    // An empty list is a normal state: popping reports false and Front gives no value. That
    // differs from an empty id, which is a real entry.
    EXPECT_FALSE(ids.PopFront());
    EXPECT_EQ(ids.Front(), std::nullopt);
}

// The count is the largest signed 32-bit value. Taken literally it would add over two billion
// entries from a reply of a few dozen characters, so the evaluator has to cap it. The reply still
// counts as Ok, the real id comes first, and the list may hold 256 entries at most.
TEST(BonusCountReply, AHostileCountAddsABoundedNumberOfEmptyIds) {
    CBonusIdList ids;
    ASSERT_EQ(EvaluateBonusCount(
                  Reply("code='801'", "clientid='5' bonuscount='2147483647'", "<bonus id='a'/>"), u"5", ids),
              ReplyCheck::Ok);
    EXPECT_EQ(ids.Front(), u"a");
    EXPECT_LE(ids.Size(), 256u);
}

// The verdict and the page are separate results: text that is not Base64 passes all checks and
// gives Ok without a page. A caller therefore has to look at `html` even after Ok.
TEST(OfferPageReply, ChecksCodeClientIdBonusIdAndStatusAndDecodesThePage) {
    // "<p>Bonus</p>" in Base64.
    const std::string page = "PHA+Qm9udXM8L3A+";
    struct Case {
        const char* name;
        std::u16string reply;
        ReplyCheck check;
        std::optional<std::string> html;
        const char* line;
    };
    // "aGk=" holds the two bytes of "hi"; without its padding the same text has three characters,
    // not a multiple of four, and is refused. The bonus id row asks for "b7" and gets "B7", so
    // case matters, and its status of 1 shows that the id is checked before the status.
    const Case cases[] = {
        {"page", OfferReply("code='802'", "clientid='12' bonusid='b7' status='0'", page), ReplyCheck::Ok,
         "<p>Bonus</p>", nullptr},
        {"padding zeros end the page", OfferReply("code='802'", "clientid='12' bonusid='b7'", "aGk="),
         ReplyCheck::Ok, "hi", nullptr},
        {"not Base64", OfferReply("code='802'", "clientid='12' bonusid='b7'", "aGk"), ReplyCheck::Ok,
         std::nullopt, nullptr},
        {"not xml", u"<req><msg", ReplyCheck::Load, std::nullopt, "onFinishDownLoad  DownLoad Fail"},
        {"count code", OfferReply("code='801'", "clientid='12' bonusid='b7'", page), ReplyCheck::Code,
         std::nullopt, "onFinishDownLoad onreqShowBlueChipInfo msg - code Error"},
        {"client id", OfferReply("code='802'", "clientid='21' bonusid='b7'", page), ReplyCheck::ClientId,
         std::nullopt, "onFinishDownLoad onreqShowBlueChipInfo clientid Error"},
        {"bonus id", OfferReply("code='802'", "clientid='12' bonusid='B7' status='1'", page),
         ReplyCheck::BonusId, std::nullopt, "onFinishDownLoad onreqShowBlueChipInfo Popupbonusid Error"},
        {"status", OfferReply("code='802'", "clientid='12' bonusid='b7' status='-1'", page),
         ReplyCheck::Status, std::nullopt, "onFinishDownLoad onreqShowBlueChipInfo status Error"},
    };
    for (const Case& c : cases) {
        RecordingLogger log;
        const OfferPageReply result = EvaluateOfferPage(c.reply, u"12", u"b7", &log);
        EXPECT_EQ(result.check, c.check) << c.name;
        // Compares optionals, so a failed check has to leave the page absent. An empty page would
        // not match.
        EXPECT_EQ(result.html, c.html) << c.name;
        EXPECT_EQ(log.Lines(), Lines(c.line)) << c.name;
    }
}

TEST(ConfirmationReply, ChecksCodeClientIdPopupBonusIdAndStatus) {
    struct Case {
        const char* name;
        std::u16string reply;
        ReplyCheck check;
        const char* line;
    };
    // The id is read from popupbonusid here, whereas the offer page uses bonusid; a reply with the
    // right value under the other name fails. As with the count, "012" does not match client "12".
    const Case cases[] = {
        {"confirmed", Reply("code='803'", "clientid='12' popupbonusid='b7' status='0'"), ReplyCheck::Ok,
         nullptr},
        {"not xml", u"", ReplyCheck::Load, "onFinishDownLoad  DownLoad Fail"},
        {"offer code", Reply("code='802'", "clientid='12' popupbonusid='b7'"), ReplyCheck::Code,
         "onFinishDownLoad onreqUpdateBlueChipInfo msg - code Error"},
        {"client id", Reply("code='803'", "clientid='012' popupbonusid='b7'"), ReplyCheck::ClientId,
         "onFinishDownLoad onreqUpdateBlueChipInfo Clientid Error"},
        {"bonusid is not popupbonusid", Reply("code='803'", "clientid='12' bonusid='b7'"),
         ReplyCheck::BonusId, "onFinishDownLoad onreqUpdateBlueChipInfo Popupbonusid Error"},
        {"status", Reply("code='803'", "clientid='12' popupbonusid='b7' status='9'"), ReplyCheck::Status,
         "onFinishDownLoad onreqUpdateBlueChipInfo Status Error"},
    };
    for (const Case& c : cases) {
        RecordingLogger log;
        EXPECT_EQ(EvaluateConfirmation(c.reply, u"12", u"b7", &log), c.check) << c.name;
        EXPECT_EQ(log.Lines(), Lines(c.line)) << c.name;
    }
}

// Three outcomes are kept apart: the text, an empty text when the document loads but its root is
// not content, and no value when it cannot be loaded or is too long.
TEST(NoticeReply, GivesTheTextOfTheTopLevelContentElement) {
    struct Case {
        const char* name;
        std::u16string reply;
        std::optional<std::u16string> text;
    };
    // Nested markup is dropped and its text kept in place: "Tables ", "open" and " at 8" join to
    // one string.
    const Case cases[] = {
        {"notice", u"<?xml version=\"1.0\"?><content>Tables <b>open</b> at 8</content>", u"Tables open at 8"},
        {"other root", u"<notice><content>hidden</content></notice>", u""},
        {"not xml", u"Bad Gateway", std::nullopt},
        {"over 2048 bytes", u"<content>" + std::u16string(2100, u'x') + u"</content>", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NoticeText(c.reply), c.text) << c.name;
    }
}

} // namespace
} // namespace web
