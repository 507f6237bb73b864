// Feeds arbitrary bytes to the document loader and runs the kinds of queries the client makes.

#include "xml/XmlDoc.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    }
    xml::CXMLDoc fromText;
    if (fromText.LoadText(text)) {
        fromText.GetNodeText(u"root");
    }

    xml::CXMLDoc doc;
    if (!doc.LoadBuffer(data, size)) {
        return 0;
    }
    doc.GetNodeText(u"root");
    doc.GetNodeText(u"/req/msg/prop/cdata()");
    doc.GetNodeText(u"root//lobby");
    doc.GetAttribute(u"root/en-us/login/login_logo//", u"font");
    doc.GetAttributeInt(u"req[0]/msg[0]/bonus[1]", u"id");
    doc.GetAttributeColor(u"//a//b/c", u"color");
    doc.GetAttributeBool(u"a/b[2]/c", u"value");
    doc.TakeLastError();

    // The first bytes also serve as a path, which reaches parser states that literals do not.
    const std::size_t pathLength = size < 32 ? size : 32;
    std::u16string path;
    for (std::size_t i = 0; i < pathLength; ++i) {
        path.push_back(static_cast<char16_t>(data[i]));
    }
    doc.GetAttribute(path, u"a");
    doc.GetNodeText(path);
    return 0;
}
