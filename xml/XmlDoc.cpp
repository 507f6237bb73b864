/*
 * Turns XML bytes in several encodings into a pugixml tree and answers path lookups on it.
 * LoadFile and LoadText only prepare bytes; both end in LoadBuffer, which brings them to checked
 * UTF-8, parses them and insists on one root element. A load that fails leaves an empty document,
 * not the previous one. The integer, colour and bool getters all rest on GetAttribute, which asks
 * LookupAttribute for the node and then for its ancestors. These two talk through lastFailure_ and
 * lastError_, which TakeLastError reads and clears together.
 */
#include "xml/XmlDoc.h"

#include "platform/Parse.h"
#include "platform/Text.h"
#include "xml/Utf.h"
#include "xml/XmlPath.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <pugixml.hpp>
#include <utility>
#include <vector>

namespace xml {

namespace {

// ---- Encoding: everything is turned into UTF-8 before pugixml sees it. ----

class CIconv {
public:
    // iconv_open reports an unknown encoding by returning -1 cast to its handle type, so the
    // constructor cannot fail visibly; valid() has to be asked before Convert.
    CIconv(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~CIconv() {
        if (valid()) {
            iconv_close(handle_);
        }
    }
    // A copy would close the same handle a second time.
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;

    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // nullopt when a byte sequence is invalid or cut off in the source encoding.
    std::optional<std::string> Convert(std::string_view bytes) {
        // iconv takes a pointer to non-const input and moves it forward, hence the private copy.
        std::string input(bytes);
        // The 16 spare bytes keep the size above zero for empty input, so that doubling it always
        // makes room. Ten input bytes start with 36 output bytes, then 72 if that is too little.
        std::string output(bytes.size() * 2 + 16, '\0');
        char* in = input.data();
        std::size_t inLeft = input.size();
        std::size_t used = 0;
        bool flushing = false;
        while (true) {
            // Worked out anew each round, because the resize below may move the buffer; `used`
            // keeps what is already converted.
            char* out = output.data() + used;
            std::size_t outLeft = output.size() - used;
            const std::size_t rc = flushing ? iconv(handle_, nullptr, nullptr, &out, &outLeft)
                                            : iconv(handle_, &in, &inLeft, &out, &outLeft);
            used = output.size() - outLeft;
            if (rc != static_cast<std::size_t>(-1)) {
                if (flushing) {
                    break;
                }
                flushing = true; // stateful encodings may still owe a shift sequence
                continue;
            }
            // E2BIG only means that the output is full: `in` and `inLeft` stand where iconv
            // stopped, so the next round resumes there. Any other error is an invalid or cut-off
            // sequence.
            if (errno != E2BIG) {
                return std::nullopt;
            }
            output.resize(output.size() * 2);
        }
        output.resize(used);
        return output;
    }

private:
    iconv_t handle_;
};

// Changes ASCII letters only, whatever the locale, which is enough for encoding names.
std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A position instead of a view, so that DeclareUtf8 can replace the value inside the string it was
// found in.
struct Span {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// Where the value of the encoding pseudo-attribute of a leading XML declaration stands; nullopt when
// there is none.
std::optional<Span> FindDeclaredEncoding(std::string_view text) {
    // The whitespace after the name is required, so that a leading "<?xml-stylesheet" is not taken
    // for the declaration.
    if (text.substr(0, 5) != "<?xml" || text.size() < 6 || !IsSpace(text[5])) {
        return std::nullopt;
    }
    const std::size_t end = text.find("?>");
    // Starts at offset 0 of `text`, so positions found in `decl` are valid in `text` as well.
    const std::string_view decl = text.substr(0, end);
    std::size_t pos = decl.find("encoding");
    if (pos == std::string_view::npos) {
        return std::nullopt;
    }
    pos += 8;
    while (pos < decl.size() && IsSpace(decl[pos])) {
        ++pos;
    }
    if (pos >= decl.size() || decl[pos] != '=') {
        return std::nullopt;
    }
    ++pos;
    while (pos < decl.size() && IsSpace(decl[pos])) {
        ++pos;
    }
    if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) {
        return std::nullopt;
    }
    // The value ends at the same kind of quote that opened it. For <?xml version="1.0"
    // encoding="GBK"?> the result is offset 30, length 3.
    const char quote = decl[pos++];
    const std::size_t close = decl.find(quote, pos);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return Span{pos, close - pos};
}

// An absent declaration and an empty value both come back as "", and ToUtf8Document then reads the
// bytes as UTF-8.
std::string DeclaredEncoding(std::string_view text) {
    const std::optional<Span> span = FindDeclaredEncoding(text);
    return span ? std::string(text.substr(span->offset, span->length)) : std::string();
}

// After conversion the declaration would still name the original encoding; it is made to say what the
// text now is, so that nothing downstream decodes it a second time.
void DeclareUtf8(std::string& text) {
    if (const std::optional<Span> span = FindDeclaredEncoding(text)) {
        text.replace(span->offset, span->length, "UTF-8");
    }
}

// An encoding name as XML allows it; this also keeps iconv's "//IGNORE" style suffixes out.
bool IsEncodingName(std::string_view name) {
    if (name.empty() || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Files declared GB2312 are in practice written in the Windows code page that goes by that name, which
// is GBK; decoding with the narrow table would reject their extra characters.
std::string IconvName(const std::string& upperName) {
    return upperName == "GB2312" ? "GBK" : upperName;
}

// Expects the name in upper case. Matching by prefix also covers the forms with a byte order, such
// as UTF-16LE.
bool IsWideEncodingName(const std::string& upperName) {
    for (std::string_view prefix : {"UTF-16", "UTF16", "UTF-32", "UTF32", "UCS-2", "UCS2", "UCS-4", "UCS4"}) {
        if (upperName.starts_with(prefix)) {
            return true;
        }
    }
    return upperName == "UNICODE";
}

// The control characters an XML document may not contain.
bool IsRefusedControl(char32_t c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// Checks that `text` is UTF-8 holding only characters an XML document may contain, and joins surrogate
// pairs that arrive as two three-byte forms (what Utf16ToUtf8 produces) into one four-byte form.
std::optional<std::string> CleanUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // Each round copies one run of plain ASCII and then handles the single character that ended
    // it.
    while (i < text.size()) {
        // Runs of allowed ASCII, most of any description file, are copied as they stand.
        const auto plainEnd =
            std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), [](char ch) {
                const auto byte = static_cast<unsigned char>(ch);
                return byte >= 0x80 || IsRefusedControl(byte);
            });
        const auto plain = static_cast<std::size_t>(plainEnd - text.begin());
        out.append(text.substr(i, plain - i));
        i = plain;
        if (i == text.size()) {
            break;
        }
        auto [c, size] = detail::DecodeUtf8(text.substr(i));
        if (size == 0) {
            return std::nullopt;
        }
        i += size;
        // A high surrogate counts only with a low one directly behind it. D83D followed by DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a half on its own, here or in the branch
        // below, refuses the whole text.
        if (c >= 0xD800 && c <= 0xDBFF) {
            const auto [low, lowSize] = detail::DecodeUtf8(text.substr(i));
            if (lowSize == 0 || low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            i += lowSize;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        // Catches the control characters that ended the plain run above; they decode as ordinary
        // one-byte sequences.
        if (IsRefusedControl(c)) {
            return std::nullopt;
        }
        platform::AppendUtf8(out, c);
    }
    return out;
}

// Decides the source encoding in a fixed order: byte order mark, then the zero-byte pattern of
// "<?" in UTF-16 without a mark, then the declaration, and UTF-8 when none of these speaks. A mark
// therefore outranks whatever the declaration says. Returns nullopt when the encoding is unusable
// or the text does not convert cleanly.
std::optional<std::string> ToUtf8Document(std::string_view bytes) {
    std::string_view body = bytes;
    std::string fromEncoding;
    // Plain char may be signed, and then a byte like 0xEF would never compare equal to the
    // constant.
    const auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    if (bytes.size() >= 3 && byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF) {
        body.remove_prefix(3);
    } else if (bytes.size() >= 2 && byteAt(0) == 0xFF && byteAt(1) == 0xFE) {
        body.remove_prefix(2);
        fromEncoding = "UTF-16LE";
    } else if (bytes.size() >= 2 && byteAt(0) == 0xFE && byteAt(1) == 0xFF) {
        body.remove_prefix(2);
        fromEncoding = "UTF-16BE";
    } else if (bytes.size() >= 4 && byteAt(0) == '<' && byteAt(1) == 0 && byteAt(2) == '?' &&
               byteAt(3) == 0) {
        fromEncoding = "UTF-16LE";
    } else if (bytes.size() >= 4 && byteAt(0) == 0 && byteAt(1) == '<' && byteAt(2) == 0 &&
               byteAt(3) == '?') {
        fromEncoding = "UTF-16BE";
    } else {
        const std::string declared = DeclaredEncoding(bytes);
        if (!declared.empty()) {
            if (!IsEncodingName(declared)) {
                return std::nullopt;
            }
            const std::string upper = Upper(declared);
            if (IsWideEncodingName(upper)) {
                return std::nullopt; // a wide encoding declared in a byte-oriented file
            }
            if (upper != "UTF-8" && upper != "UTF8") {
                fromEncoding = IconvName(upper);
            }
        }
    }
    if (fromEncoding.empty()) {
        return CleanUtf8(body);
    }
    CIconv converter("UTF-8", fromEncoding.c_str());
    // A well-formed name that iconv does not know ends here, and the document is refused instead
    // of guessed at.
    if (!converter.valid()) {
        return std::nullopt;
    }
    std::optional<std::string> converted = converter.Convert(body);
    if (!converted) {
        return std::nullopt;
    }
    DeclareUtf8(*converted);
    return CleanUtf8(*converted);
}

// pugixml is run in fragment mode so that it keeps text outside the root; a document has exactly one
// root element, no text beside it, and a declaration only at its very start.
bool HasSingleRoot(const pugi::xml_document& doc) {
    // Counted over the top level only; zero elements fail the final test just as two do.
    int elements = 0;
    for (pugi::xml_node child : doc.children()) {
        switch (child.type()) {
        case pugi::node_declaration:
            // Whitespace text is kept as a node of its own, so a blank line before the declaration
            // already makes it not the first child.
            if (child != doc.first_child()) {
                return false;
            }
            break;
        case pugi::node_element:
            ++elements;
            break;
        case pugi::node_pcdata:
            // Line breaks between the declaration, the root and the end of the text are allowed;
            // any other character is text beside the root.
            for (const char* p = child.value(); *p != '\0'; ++p) {
                if (!IsSpace(*p)) {
                    return false;
                }
            }
            break;
        case pugi::node_cdata:
            return false;
        default:
            break;
        }
    }
    return elements == 1;
}

// Appends all text below `node` in document order, so <a>x<b>y</b>z</a> gives "xyz". It walks with
// parent and sibling links instead of recursion, so deep nesting costs no stack.
void AppendText(pugi::xml_node node, std::string& out) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        out += node.value();
        return;
    }
    for (pugi::xml_node d = node.first_child(); d;) {
        if (d.type() == pugi::node_pcdata || d.type() == pugi::node_cdata) {
            out += d.value();
        }
        if (d.first_child()) {
            d = d.first_child();
            continue;
        }
        // Climbs until some ancestor has a next sibling. Stopping at `node` keeps the walk from
        // running on into the siblings of the start node.
        while (d != node && !d.next_sibling()) {
            d = d.parent();
        }
        d = d == node ? pugi::xml_node{} : d.next_sibling();
    }
}

// Paths may use backslashes. Replacing them after the conversion works byte by byte, because in
// UTF-8 that byte value never occurs inside a longer sequence.
std::string NativePath(std::u16string_view path) {
    std::string out = platform::WideToUtf8(path);
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

} // namespace

struct CXMLDoc::Impl {
    pugi::xml_document document;

    // A path that does not parse and a path that matches nothing both give the null node, so
    // callers cannot tell them apart.
    pugi::xml_node First(std::u16string_view path) const {
        const std::optional<CXmlPath> parsed = CXmlPath::Parse(path);
        return parsed ? parsed->FirstMatch(document.root()) : pugi::xml_node{};
    }
};

CXMLDoc::CXMLDoc() : impl_(std::make_unique<Impl>()) {}

// Defined here because the unique_ptr can only delete Impl where the type is complete.
CXMLDoc::~CXMLDoc() = default;

bool CXMLDoc::LoadFile(std::u16string_view path) {
    const std::filesystem::path file(NativePath(path));
    std::error_code error;
    // The overloads taking an error_code report a missing or unreadable file through the result
    // instead of throwing.
    if (!std::filesystem::is_regular_file(file, error)) {
        impl_->document.reset();
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    if (error || size == 0 || !in) {
        impl_->document.reset();
        return false;
    }
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // The count actually read decides, not the size asked for earlier: if the file shrank in
    // between, the bytes that arrived are parsed.
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) {
        impl_->document.reset();
        return false;
    }
    bytes.resize(got);
    // The transform is its own inverse, so the same call that scrambles restores the text. It must
    // come before LoadBuffer, which looks for byte order marks and the declaration in plain bytes.
    ScrambleInPlace(bytes);
    return LoadBuffer(bytes.data(), bytes.size());
}

bool CXMLDoc::LoadBuffer(const void* bytes, std::size_t length) {
    // Done before the argument check, so that even a null or empty buffer drops the old document.
    impl_->document.reset();
    if (bytes == nullptr || length == 0) {
        return false;
    }
    const std::optional<std::string> text =
        ToUtf8Document(std::string_view(static_cast<const char*>(bytes), length));
    if (!text) {
        return false;
    }
    // Whitespace-only text is kept as the client's texts rely on it; pugixml never fetches external
    // entities or DTDs, which is what the client wants for description files and web replies alike.
    constexpr unsigned kOptions =
        pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration | pugi::parse_fragment;
    // The encoding is passed explicitly, so pugixml does not go by a declaration. load_buffer
    // copies the text, which may therefore end with this function.
    const pugi::xml_parse_result result =
        impl_->document.load_buffer(text->data(), text->size(), kOptions, pugi::encoding_utf8);
    // A parse error can leave a partly built tree behind; it is dropped so that lookups never see
    // half a document.
    if (!result || !HasSingleRoot(impl_->document)) {
        impl_->document.reset();
        return false;
    }
    return true;
}

// Only what fits into the 2048-byte buffer can reach LoadBuffer, so a document whose root closes
// later than that does not load.
bool CXMLDoc::LoadText(std::u16string_view text) {
    std::array<char, 2048> buffer{};
    // Passed in as the room available, and used afterwards as the number of bytes written.
    std::size_t produced = buffer.size();
    Utf16ToUtf8(text.data(), text.size(), buffer.data(), produced);
    return LoadBuffer(buffer.data(), produced);
}

// Gives "" both for a missing node and for a node without text, and records no failure in either
// case.
std::u16string CXMLDoc::GetNodeText(std::u16string_view path) {
    const pugi::xml_node node = impl_->First(path);
    if (!node) {
        return {};
    }
    std::string text;
    AppendText(node, text);
    return detail::ToUtf16(text);
}

void CXMLDoc::Fail(LookupFailure failure, std::u16string text) {
    lastFailure_ = failure;
    lastError_ = std::move(text);
}

// Looks at this one node only. An attribute that is present but empty is a value, not a failure,
// so it also ends the search in GetAttribute. Success does not touch a failure recorded earlier.
std::optional<std::u16string> CXMLDoc::LookupAttribute(std::u16string_view path, std::u16string_view name) {
    const pugi::xml_node node = impl_->First(path);
    if (!node) {
        Fail(LookupFailure::NoNode, u"Can't find the Node [" + std::u16string(path) + u"]");
        return std::nullopt;
    }
    if (node.type() != pugi::node_element) {
        Fail(LookupFailure::NotElement, u"if ( pAttribs == NULL )");
        return std::nullopt;
    }
    if (!node.first_attribute()) {
        Fail(LookupFailure::NoAttributes, u"This Node don't have attributes!");
        return std::nullopt;
    }
    const pugi::xml_attribute attribute = node.attribute(platform::WideToUtf8(name).c_str());
    if (!attribute) {
        Fail(LookupFailure::NoSuchAttribute, u"Can't find the attribute [" + std::u16string(name) + u"] !");
        return std::nullopt;
    }
    return detail::ToUtf16(attribute.value());
}

// Attributes are inherited: when the node lacks the attribute, its parent is asked, and so on up.
// For "a/b/c" the lookups go to "a/b/c", "a/b" and "a". A missing node stops the search at once,
// and the result is then "".
std::u16string CXMLDoc::GetAttribute(std::u16string_view path, std::u16string_view name) {
    // With a trailing slash left on, the first cut below would remove only the slash and ask the
    // same node again.
    while (!path.empty() && path.back() == u'/') {
        path.remove_suffix(1);
    }
    std::u16string_view current = path;
    do {
        if (std::optional<std::u16string> value = LookupAttribute(current, name)) {
            return std::move(*value);
        }
        // Saved first, because TakeLastError resets it. Taking the error also means that a failed
        // GetAttribute leaves no message for the caller to read.
        const LookupFailure failure = lastFailure_;
        TakeLastError();
        // Only a node that exists without the attribute sends the search on to its parent; the decision
        // rests on the kind of failure, not on words that a path or name could also contain.
        if (failure != LookupFailure::NoAttributes && failure != LookupFailure::NoSuchAttribute) {
            break;
        }
        const std::size_t slash = current.rfind(u'/');
        // No slash left, or only the leading one, means there is no parent path; the empty view
        // ends the loop.
        current = slash == std::u16string_view::npos || slash == 0 ? std::u16string_view{}
                                                                   : current.substr(0, slash);
    } while (!current.empty());
    return {};
}

// A missing or empty attribute gives 0, the same as a written 0. A lower-case "0x" anywhere in the
// text selects hexadecimal.
std::int32_t CXMLDoc::GetAttributeInt(std::u16string_view path, std::u16string_view name) {
    const std::string text = platform::WideToUtf8(GetAttribute(path, name));
    if (text.empty()) {
        return 0;
    }
    if (text.find("0x") != std::string::npos) {
        return static_cast<std::int32_t>(platform::ParseHex(text));
    }
    return platform::ParseDecimal(text);
}

// Swaps the outer colour bytes: the attribute is written as 0xRRGGBB, the result holds red in the
// lowest byte. 0xFF8000 becomes 0x0080FF. Anything above the low 24 bits is dropped.
std::uint32_t CXMLDoc::GetAttributeColor(std::u16string_view path, std::u16string_view name) {
    const auto v = static_cast<std::uint32_t>(GetAttributeInt(path, name));
    if (v == 0) {
        return 0;
    }
    const std::uint32_t red = (v >> 16) & 0xFF;
    const std::uint32_t green = (v >> 8) & 0xFF;
    const std::uint32_t blue = v & 0xFF;
    return red | (green << 8) | (blue << 16);
}

// Only the number 1 is true; 2 is false, and so is a missing attribute.
bool CXMLDoc::GetAttributeBool(std::u16string_view path, std::u16string_view name) {
    return GetAttributeInt(path, name) == 1;
}

std::u16string CXMLDoc::TakeLastError() {
    lastFailure_ = LookupFailure::None;
    return std::exchange(lastError_, {});
}

} // namespace xml
