/*
 * Parses paths with CXmlPath::Parse and runs FirstMatch over small pugixml documents, comparing
 * the id or text of the node found. Parse decides whether a path is well written and gives no
 * value if it is not; FirstMatch gives a null node when a valid path matches nothing. The helper
 * keeps these outcomes apart, so a table row shows which stage refused the path.
 */
#include "xml/XmlPath.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace {

// What the first match is: its "id" attribute for an element, its text for a CDATA section.
std::string FirstMatchOf(const pugi::xml_document& doc, std::u16string_view path) {
    const std::optional<xml::CXmlPath> parsed = xml::CXmlPath::Parse(path);
    if (!parsed) {
        return "<no parse>";
    }
    const pugi::xml_node node = parsed->FirstMatch(doc.root());
    if (!node) {
        return "";
    }
    return node.type() == pugi::node_cdata ? std::string(node.value())
                                           : std::string(node.attribute("id").value());
}

pugi::xml_document Load(const char* text) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(text));
    return doc;
}

// An element without an id would also give "", so an element that a row expects to find must carry
// one.
struct Case {
    std::u16string path;
    std::string match; // "" for none, "<no parse>" when the path is rejected
};

// The index counts within one parent: root has the lobby children l1 and l3, so root/lobby[1] is
// l3. Likewise root//lobby//item[1] is i2, the second item of l1. A valid index past the end gives
// "", but [x] and [-1] do not parse.
TEST(CXmlPath, SelectsTheFirstMatchOfEachForm) {
    const pugi::xml_document doc = Load(R"(
        <root id="r">
          <lobby id="l1"><item id="i1"/><item id="i2"/></lobby>
          <en-us id="en"><login id="login"><lobby id="l2"/></login></en-us>
          <lobby id="l3"/>
          <x_1 id="x"/>
          <p id="p">text<![CDATA[one]]><![CDATA[two]]></p>
        </root>)");
    const std::vector<Case> cases = {
        {u"root", "r"},
        {u"/root/lobby", "l1"},
        {u"root/lobby[1]", "l3"}, // counted from 0 among same-named siblings, nested ones excluded
        {u"root/lobby[0]", "l1"},
        {u"root/lobby[2]", ""},
        {u"root/lobby/item[1]", "i2"},
        {u"root/lobby[1]/item", ""},
        {u"root//lobby", "l1"},
        {u"root/en-us//lobby", "l2"},
        {u"root//login/lobby", "l2"},
        {u"//lobby", "l1"},
        {u"root//lobby//item[1]", "i2"},
        {u"root/x_1", "x"},
        {u"lobby", ""}, // not a child of the document
        {u"Root", ""},  // names are case-sensitive
        {u"root/p/cdata()", "one"},
        {u"/root/p/cdata()", "one"},
        {u"root/cdata()", ""}, // only sections directly under the node
        {u"root//cdata()", "one"},
        {u"root/%Language%/login", "<no parse>"},
        {u"root/lobby/", "<no parse>"},
        {u"root///lobby", "<no parse>"},
        {u"root/lobby[x]", "<no parse>"},
        {u"root/lobby[0", "<no parse>"},
        {u"root/lobby[-1]", "<no parse>"},
        {u"root/lobby[%d]", "<no parse>"},
        {u"root/cdata()/x", "<no parse>"},
        {u"root/*", "<no parse>"},
        {u"root/lo bby", "<no parse>"},
        {u"", "<no parse>"},
        {u"/", "<no parse>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FirstMatchOf(doc, c.path), c.match) << std::string(c.path.begin(), c.path.end());
    }
}

TEST(CXmlPath, AnswersInDocumentOrderWhenMatchesNest) {
    // The outer b comes first, but the c inside the inner b precedes the outer b's own c.
    const pugi::xml_document doc = Load(R"(<a><b><b><c id="inner"/></b><c id="outer"/></b></a>)");
    // The step a//b finds both b elements. Taking the first one and then its child c would give
    // outer, so matches under the inner b must be weighed by document position too.
    EXPECT_EQ(FirstMatchOf(doc, u"a//b/c"), "inner");
    EXPECT_EQ(FirstMatchOf(doc, u"a/b/c"), "outer");
    EXPECT_EQ(FirstMatchOf(doc, u"a/b/b/c"), "inner");
}

// Without a leading slash the search starts at the node passed in, b1, and finds its child c. With
// one it goes back to the document root, and b[1] is the second b, b2.
TEST(CXmlPath, RelativePathsStartAtTheContextNode) {
    const pugi::xml_document doc = Load(R"(<a id="a"><b id="b1"><c id="c"/></b><b id="b2"/></a>)");
    const pugi::xml_node b = doc.child("a").child("b");
    const std::optional<xml::CXmlPath> relative = xml::CXmlPath::Parse(u"c");
    const std::optional<xml::CXmlPath> absolute = xml::CXmlPath::Parse(u"/a/b[1]");
    ASSERT_TRUE(relative && absolute);
    EXPECT_STREQ(relative->FirstMatch(b).attribute("id").value(), "c");
    EXPECT_STREQ(absolute->FirstMatch(b).attribute("id").value(), "b2");
}

// pugixml holds these names as UTF-8 while paths are UTF-16, so a match needs a conversion: U+4E2D
// equals E4 B8 AD.
TEST(CXmlPath, MatchesNonAsciiElementNames) {
    const pugi::xml_document doc = Load("<r><\xE4\xB8\xAD id=\"zh\"/></r>");
    EXPECT_EQ(FirstMatchOf(doc, u"r/\u4E2D"), "zh");
}

} // namespace
