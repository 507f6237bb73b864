#include "xml/XmlPath.h"

#include "platform/Text.h"

#include <cstring>
#include <unordered_set>

namespace xml {

namespace {

bool IsNameChar(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
        c == u'-') {
        return true;
    }
    // Non-ASCII letters are legal in element names; surrogates are checked for pairing separately.
    return c >= 0x80;
}

bool HasUnpairedSurrogate(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return true;
            }
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

constexpr std::u16string_view kCdata = u"cdata()";
// Far above any sibling count of a real document, and small enough that the digits cannot overflow.
constexpr std::size_t kMaxIndexDigits = 9;

using NodeSet = std::unordered_set<pugi::xml_node_struct*>;

} // namespace

std::optional<CXmlPath> CXmlPath::Parse(std::u16string_view text) {
    if (HasUnpairedSurrogate(text)) {
        return std::nullopt;
    }
    CXmlPath path;
    std::size_t pos = 0;
    if (!text.empty() && text[0] == u'/') {
        path.absolute_ = true;
    }
    bool first = true;
    while (true) {
        Step step;
        // Separator before the step: none (relative start), "/" or "//".
        if (pos < text.size() && text[pos] == u'/') {
            ++pos;
            if (pos < text.size() && text[pos] == u'/') {
                step.descendant = true;
                ++pos;
            }
        } else if (!first) {
            return std::nullopt;
        }
        first = false;

        if (text.substr(pos, kCdata.size()) == kCdata) {
            pos += kCdata.size();
            step.cdata = true;
            path.steps_.push_back(std::move(step));
            if (pos != text.size()) {
                return std::nullopt;
            }
            return path;
        }

        const std::size_t nameStart = pos;
        while (pos < text.size() && IsNameChar(text[pos])) {
            ++pos;
        }
        if (pos == nameStart) {
            return std::nullopt;
        }
        step.name = platform::WideToUtf8(text.substr(nameStart, pos - nameStart));

        if (pos < text.size() && text[pos] == u'[') {
            ++pos;
            const std::size_t digitsStart = pos;
            std::size_t index = 0;
            while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
                index = index * 10 + static_cast<std::size_t>(text[pos] - u'0');
                ++pos;
            }
            const std::size_t digits = pos - digitsStart;
            if (digits == 0 || digits > kMaxIndexDigits || pos >= text.size() || text[pos] != u']') {
                return std::nullopt;
            }
            ++pos;
            step.index = index;
        }
        path.steps_.push_back(std::move(step));
        if (pos == text.size()) {
            return path;
        }
    }
}

bool CXmlPath::Matches(pugi::xml_node node, const Step& step) const {
    if (step.cdata) {
        return node.type() == pugi::node_cdata;
    }
    if (node.type() != pugi::node_element || std::strcmp(node.name(), step.name.c_str()) != 0) {
        return false;
    }
    if (!step.index) {
        return true;
    }
    std::size_t before = 0;
    for (pugi::xml_node sibling = node.previous_sibling(step.name.c_str()); sibling;
         sibling = sibling.previous_sibling(step.name.c_str())) {
        if (++before > *step.index) {
            return false;
        }
    }
    return before == *step.index;
}

pugi::xml_node CXmlPath::FirstMatch(pugi::xml_node context) const {
    const pugi::xml_node scope = absolute_ ? context.root() : context;
    if (!scope || steps_.empty()) {
        return {};
    }
    // While only child steps have been taken, the selected nodes all lie at one depth, so they cannot
    // nest and the children of each, taken in turn, are in document order. After a "//" step they may
    // nest; from then on each step is one walk over the scope in document order, so every set and the
    // answer stay in document order and nested matches are never counted twice.
    std::vector<pugi::xml_node> input{scope};
    bool flat = true;
    for (std::size_t s = 0; s < steps_.size(); ++s) {
        const Step& step = steps_[s];
        const bool last = s + 1 == steps_.size();
        std::vector<pugi::xml_node> output;
        if (flat && !step.descendant) {
            for (pugi::xml_node parent : input) {
                for (pugi::xml_node child : parent.children()) {
                    if (Matches(child, step)) {
                        if (last) {
                            return child;
                        }
                        output.push_back(child);
                    }
                }
            }
        } else {
            flat = false;
            NodeSet selected;
            for (pugi::xml_node n : input) {
                selected.insert(n.internal_object());
            }
            // underSelected.back(): the parent of the current node, or one of its ancestors, is selected.
            std::vector<bool> underSelected{selected.contains(scope.internal_object())};
            pugi::xml_node node = scope.first_child();
            while (node) {
                const bool parentSelected = selected.contains(node.parent().internal_object());
                if ((step.descendant ? underSelected.back() : parentSelected) && Matches(node, step)) {
                    if (last) {
                        return node;
                    }
                    output.push_back(node);
                }
                if (node.first_child()) {
                    underSelected.push_back(underSelected.back() ||
                                            selected.contains(node.internal_object()));
                    node = node.first_child();
                    continue;
                }
                while (node != scope && !node.next_sibling()) {
                    node = node.parent();
                    underSelected.pop_back();
                }
                node = node == scope ? pugi::xml_node{} : node.next_sibling();
            }
        }
        if (output.empty()) {
            return {};
        }
        input = std::move(output);
    }
    return {};
}

} // namespace xml
