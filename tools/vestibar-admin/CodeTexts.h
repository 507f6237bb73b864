#pragma once
// The words the operators' tools print beside an error code: its catalogue name and the message the
// player would be shown for it, read from the installation's login texts in its default language.

#include "xml/XmlDoc.h"

#include <cstdint>
#include <string>

namespace admin {

class CCodeTexts {
public:
    // Reads the login texts and the default language of the installation in the module folder; without
    // them the texts are empty and only the names are given.
    CCodeTexts();

    // The catalogue name; "UNKNOWN" for a code outside the catalogue.
    static std::string Name(std::int32_t code);
    // The player's message for the code; empty when the installation has none.
    std::string Text(std::int32_t code);
    // The message of a timed-out request or key exchange: the "L208" text and the response code.
    std::string TimeoutText(std::uint32_t responseCode);
    // "9900005 U105 \"Error [U105]! ...\"": the code, its name and, when there is one, its text.
    std::string Describe(std::int32_t code);

private:
    xml::CXMLDoc loginText_;
    bool loaded_ = false;
};

} // namespace admin
