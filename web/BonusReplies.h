#pragma once
// The reply documents of the web service: the notice, and the bonus service's three (the count of waiting
// bonuses, an offer page, the confirmation of an offer) with their checks in the order the service's
// contract gives them and the trace lines that name the failed check.

#include "app/Logger.h"
#include "web/BonusIds.h"

#include <optional>
#include <string>
#include <string_view>

namespace web {

// Which check a reply failed, in the order they are made.
enum class ReplyCheck {
    Ok,
    Load,     // no XML document within the first 2048 UTF-8 bytes: counted as a failed download
    Code,     // req/msg code is not the reply's own (801, 802, 803)
    ClientId, // req/msg/prop clientid is not the client id, compared as text
    BonusId,  // bonusid (offer page) or popupbonusid (confirmation) is not the requested id, as text
    Status,   // req/msg/prop status is not 0 (a missing status reads as 0)
};

inline constexpr int kBonusCountCode = 801;
inline constexpr int kOfferPageCode = 802;
inline constexpr int kConfirmationCode = 803;

// The trace line of a failed check (nullptr for Ok, and for BonusId of the count, which has no such check).
const char* BonusCountFailureLine(ReplyCheck check);
const char* OfferPageFailureLine(ReplyCheck check);
const char* ConfirmationFailureLine(ReplyCheck check);

// A count reply: on success appends the `bonuscount` ids of req[0]/msg[0]/bonus[i] (empty text for a
// missing element or attribute) to `ids`; a count of 0 or less appends nothing. A failure is written to
// `log` when one is given.
ReplyCheck EvaluateBonusCount(std::u16string_view reply, std::u16string_view clientId, CBonusIdList& ids,
                              app::CLogger* log = nullptr);

struct OfferPageReply {
    ReplyCheck check = ReplyCheck::Load;
    // On success: the text of the first CDATA section under req/msg/prop as UTF-8, Base64 as sent.
    std::string pageBase64;
    // The decoded page up to its first zero byte; nothing when the text is not Base64 (a length that is
    // not a multiple of 4, a character outside the alphabet).
    std::optional<std::string> html;
};
OfferPageReply EvaluateOfferPage(std::u16string_view reply, std::u16string_view clientId,
                                 std::u16string_view bonusId, app::CLogger* log = nullptr);

ReplyCheck EvaluateConfirmation(std::u16string_view reply, std::u16string_view clientId,
                                std::u16string_view bonusId, app::CLogger* log = nullptr);

// The text content of the notice reply's top-level element "content"; nothing when the reply does not
// load as a document (over 2048 UTF-8 bytes, not XML, empty). A document without that element gives "".
std::optional<std::u16string> NoticeText(std::u16string_view reply);

// Standard Base64 to bytes, cut at the first zero byte; nothing for text that is not Base64.
std::optional<std::string> DecodeOfferPage(std::string_view base64);

} // namespace web
