#include "login/LoginInputs.h"

#include "platform/Secrets.h"
#include "xml/XmlDoc.h"

#include <algorithm>
#include <vector>

namespace login {

namespace {

bool AllowedCharacter(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
        return true;
    }
    constexpr std::u16string_view kPunctuation = u"~`!@^*()-=_+|[]{};:,.";
    return kPunctuation.find(c) != std::u16string_view::npos;
}

} // namespace

bool IsValidUserName(std::u16string_view name) {
    // An empty name passes. A single hyphen is in the allowed set, so only this search rejects
    // a--b.
    if (name.find(u"--") != std::u16string_view::npos) {
        return false;
    }
    for (const char16_t c : name) {
        if (!AllowedCharacter(c)) {
            return false;
        }
    }
    return true;
}

std::string ToUtf8Buffer(std::u16string_view text, std::size_t capacity) {
    std::vector<char> buffer(capacity, '\0');
    std::size_t produced = capacity;
    xml::Utf16ToUtf8(text.data(), text.size(), buffer.data(), produced);
    std::string bytes(buffer.data(), std::min(produced, capacity));
    // The text may be the password: the caller wipes its copy, this one is wiped here.
    platform::SecureClear(buffer);
    return bytes;
}

} // namespace login
