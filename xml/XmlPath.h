#pragma once
// The query paths of the client's documents ("root/lobby", "/req/msg/prop/cdata()", "root//lobby",
// "req[0]/msg[0]/bonus[1]"), parsed once into steps and evaluated on a pugixml DOM.

#include <cstddef>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace xml {

class CXmlPath {
public:
    // nullopt when the text is not a path of the supported forms (an unreplaced "%Language%", an empty
    // step, a trailing "/", an unknown function, ...); such a path matches nothing.
    static std::optional<CXmlPath> Parse(std::u16string_view text);

    // The first node in document order that the path selects from `context`; a path starting with "/"
    // starts at the document node instead. Empty when nothing matches.
    pugi::xml_node FirstMatch(pugi::xml_node context) const;

private:
    struct Step {
        bool descendant = false;          // reached through "//" rather than "/"
        bool cdata = false;               // "cdata()": the CDATA sections instead of elements
        std::string name;                 // UTF-8, as pugixml holds names
        std::optional<std::size_t> index; // "[n]": position among same-named siblings, from 0
    };

    bool Matches(pugi::xml_node node, const Step& step) const;

    bool absolute_ = false;
    std::vector<Step> steps_;
};

} // namespace xml
