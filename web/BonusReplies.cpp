/*
 * Turns the web service's XML replies into results: ids appended to a list, a decoded offer page,
 * or just a verdict. Each Evaluate function loads the text into its own document, runs the shared
 * head checks, compares the requested bonus id where the reply carries one, and looks at the
 * status last. The first failed check ends the sequence, is mapped to a trace line and is
 * returned; the payload is read only after Ok. The notice skips these checks and needs only a
 * loadable document.
 */
#include "web/BonusReplies.h"

#include "net/Base64.h"
#include "platform/Text.h"
#include "xml/XmlDoc.h"

#include <algorithm>

namespace web {

namespace {

constexpr std::u16string_view kMsg = u"req/msg";
constexpr std::u16string_view kProp = u"req/msg/prop";

// The checks every reply shares, up to the one that names the requested bonus.
ReplyCheck CheckHead(xml::CXMLDoc& doc, std::u16string_view reply, int code, std::u16string_view clientId) {
    // Loading comes first because the attributes are read from the loaded document, and a wrong
    // code is reported ahead of a wrong client id. With 801 expected, a reply coded 802 ends at
    // Code even if its client id differs too.
    if (!doc.LoadText(reply)) {
        return ReplyCheck::Load;
    }
    if (doc.GetAttributeInt(kMsg, u"code") != code) {
        return ReplyCheck::Code;
    }
    if (doc.GetAttribute(kProp, u"clientid") != clientId) {
        return ReplyCheck::ClientId;
    }
    return ReplyCheck::Ok;
}

ReplyCheck CheckStatus(xml::CXMLDoc& doc) {
    return doc.GetAttributeInt(kProp, u"status") == 0 ? ReplyCheck::Ok : ReplyCheck::Status;
}

void LogFailure(app::CLogger* log, const char* line) {
    // Accepts a null line, so a caller can pass on the result of a FailureLine function without
    // testing for Ok first.
    if (log != nullptr && line != nullptr) {
        log->Log("%s", line);
    }
}

} // namespace

const char* BonusCountFailureLine(ReplyCheck check) {
    // The switch lists every ReplyCheck value and has no default label, so a compiler can warn
    // when a new value is not handled.
    switch (check) {
    case ReplyCheck::Load:
        return "onFinishDownLoad onreqBlueChipCount DownLoad Fail";
    case ReplyCheck::Code:
        return "onFinishDownLoad onreqBlueChipCount msg - code Error";
    case ReplyCheck::ClientId:
        return "onFinishDownLoad onreqBlueChipCount Clientid Error";
    case ReplyCheck::Status:
        return "onFinishDownLoad onreqBlueChipCount Status Error";
    case ReplyCheck::Ok:
    case ReplyCheck::BonusId:
        break;
    }
    return nullptr;
}

const char* OfferPageFailureLine(ReplyCheck check) {
    switch (check) {
    case ReplyCheck::Load:
        return "onFinishDownLoad  DownLoad Fail";
    case ReplyCheck::Code:
        return "onFinishDownLoad onreqShowBlueChipInfo msg - code Error";
    case ReplyCheck::ClientId:
        return "onFinishDownLoad onreqShowBlueChipInfo clientid Error";
    case ReplyCheck::BonusId:
        return "onFinishDownLoad onreqShowBlueChipInfo Popupbonusid Error";
    case ReplyCheck::Status:
        return "onFinishDownLoad onreqShowBlueChipInfo status Error";
    case ReplyCheck::Ok:
        break;
    }
    return nullptr;
}

const char* ConfirmationFailureLine(ReplyCheck check) {
    switch (check) {
    case ReplyCheck::Load:
        return "onFinishDownLoad  DownLoad Fail";
    case ReplyCheck::Code:
        return "onFinishDownLoad onreqUpdateBlueChipInfo msg - code Error";
    case ReplyCheck::ClientId:
        return "onFinishDownLoad onreqUpdateBlueChipInfo Clientid Error";
    case ReplyCheck::BonusId:
        return "onFinishDownLoad onreqUpdateBlueChipInfo Popupbonusid Error";
    case ReplyCheck::Status:
        return "onFinishDownLoad onreqUpdateBlueChipInfo Status Error";
    case ReplyCheck::Ok:
        break;
    }
    return nullptr;
}

ReplyCheck EvaluateBonusCount(std::u16string_view reply, std::u16string_view clientId, CBonusIdList& ids,
                              app::CLogger* log) {
    xml::CXMLDoc doc;
    ReplyCheck check = CheckHead(doc, reply, kBonusCountCode, clientId);
    if (check == ReplyCheck::Ok) {
        check = CheckStatus(doc);
    }
    if (check != ReplyCheck::Ok) {
        LogFailure(log, BonusCountFailureLine(check));
        return check;
    }
    const std::int32_t count = doc.GetAttributeInt(kProp, u"bonuscount");
    // Ids the reply announces but does not hold are appended as empty ones. No more than about 130
    // elements fit into the 2048 bytes a reply may take, so a larger count can only add empty ids: it is
    // capped so that a hostile count cannot fill the memory or keep the bonus dialog busy for ever.
    constexpr std::int32_t kMostIds = 256;
    // A negative count passes through min unchanged and the loop body never runs: -5 appends
    // nothing, 3 appends bonus[0] to bonus[2], and 1000 is cut to 256.
    const std::int32_t taken = std::min(count, kMostIds);
    for (std::int32_t i = 0; i < taken; ++i) {
        const std::u16string path = u"req[0]/msg[0]/bonus[" + platform::Utf8ToWide(std::to_string(i)) + u"]";
        ids.Append(doc.GetAttribute(path, u"id"));
    }
    return ReplyCheck::Ok;
}

OfferPageReply EvaluateOfferPage(std::u16string_view reply, std::u16string_view clientId,
                                 std::u16string_view bonusId, app::CLogger* log) {
    OfferPageReply result;
    xml::CXMLDoc doc;
    result.check = CheckHead(doc, reply, kOfferPageCode, clientId);
    // Compared only while the head is still Ok, so an earlier failure keeps its own value. The
    // comparison is textual: "07" does not match "7".
    if (result.check == ReplyCheck::Ok && doc.GetAttribute(kProp, u"bonusid") != bonusId) {
        result.check = ReplyCheck::BonusId;
    }
    if (result.check == ReplyCheck::Ok) {
        result.check = CheckStatus(doc);
    }
    if (result.check != ReplyCheck::Ok) {
        LogFailure(log, OfferPageFailureLine(result.check));
        return result;
    }
    result.pageBase64 = platform::WideToUtf8(doc.GetNodeText(u"/req/msg/prop/cdata()"));
    // A page that cannot be decoded leaves html without a value while check stays Ok, so a caller
    // has to test html as well before using it.
    result.html = DecodeOfferPage(result.pageBase64);
    return result;
}

ReplyCheck EvaluateConfirmation(std::u16string_view reply, std::u16string_view clientId,
                                std::u16string_view bonusId, app::CLogger* log) {
    xml::CXMLDoc doc;
    ReplyCheck check = CheckHead(doc, reply, kConfirmationCode, clientId);
    if (check == ReplyCheck::Ok && doc.GetAttribute(kProp, u"popupbonusid") != bonusId) {
        check = ReplyCheck::BonusId;
    }
    if (check == ReplyCheck::Ok) {
        check = CheckStatus(doc);
    }
    // Runs on success too: the line for Ok is nullptr, and LogFailure then writes nothing.
    LogFailure(log, ConfirmationFailureLine(check));
    return check;
}

std::optional<std::u16string> NoticeText(std::u16string_view reply) {
    xml::CXMLDoc doc;
    if (!doc.LoadText(reply)) {
        return std::nullopt;
    }
    return doc.GetNodeText(u"content");
}

std::optional<std::string> DecodeOfferPage(std::string_view base64) {
    const std::optional<std::vector<std::uint8_t>> bytes = net::CBase64::Decode(base64);
    if (!bytes) {
        return std::nullopt;
    }
    // Without a zero byte, find returns end() and all bytes are kept; the bytes 41 42 00 43 give
    // "AB".
    const auto end = std::find(bytes->begin(), bytes->end(), std::uint8_t{0});
    return std::string(bytes->begin(), end);
}

} // namespace web
