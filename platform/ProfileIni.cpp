#include "platform/ProfileIni.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The Windows functions serialise every profile access in the process; so does this engine, which also
// keeps two writers from losing each other's change between read and rename.
std::mutex& ProfileMutex() {
    static std::mutex mutex;
    return mutex;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}
bool IsBlank16(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\n';
}

std::u16string_view Trim16(std::u16string_view text) {
    while (!text.empty() && IsBlank16(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank16(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Text that is not valid UTF-8 comes from files written in a legacy code page; reading its bytes as
// Latin-1 keeps every byte recoverable instead of collapsing them into replacement characters.
std::u16string DecodeLine(std::string_view bytes) {
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii) {
        return std::u16string(bytes.begin(), bytes.end());
    }
    std::u16string wide = Utf8ToWide(bytes);
    if (WideToUtf8(wide) == bytes) {
        return wide;
    }
    std::u16string latin;
    latin.reserve(bytes.size());
    for (const char c : bytes) {
        latin.push_back(static_cast<unsigned char>(c));
    }
    return latin;
}

enum class LineKind { Blank, Comment, Section, Key, Other };

struct Line {
    std::size_t begin = 0;      // first byte of the line
    std::size_t contentEnd = 0; // before the line break
    std::size_t next = 0;       // after the line break
    std::size_t textBegin = 0;  // the line without surrounding blanks
    std::size_t textEnd = 0;
    LineKind kind = LineKind::Blank;
    std::size_t nameBegin = 0; // section name inside the brackets, or key name; trimmed
    std::size_t nameEnd = 0;
    std::size_t equals = 0; // the first "=" of a key line
    std::size_t valueBegin = 0;
    std::size_t valueEnd = 0;
};

struct Section {
    std::size_t header = 0; // index of the header line
    std::size_t end = 0;    // index after its last line
    std::u16string folded;
};

// One INI file as bytes with an index of its lines; edits are made on the bytes so that everything
// outside the changed lines stays as it was.
class Document {
public:
    explicit Document(std::string bytes) : bytes_(std::move(bytes)) {
        const std::size_t bodyStart = bytes_.starts_with(kBom) ? kBom.size() : 0;
        bodyStart_ = bodyStart;
        std::size_t pos = bodyStart;
        while (pos < bytes_.size()) {
            Line line;
            line.begin = pos;
            const std::size_t newline = bytes_.find('\n', pos);
            if (newline == std::string::npos) {
                line.contentEnd = bytes_.size();
                line.next = bytes_.size();
            } else {
                line.contentEnd = (newline > pos && bytes_[newline - 1] == '\r') ? newline - 1 : newline;
                line.next = newline + 1;
            }
            Classify(line);
            pos = line.next;
            if (line.kind == LineKind::Section) {
                if (!sections_.empty()) {
                    sections_.back().end = lines_.size();
                }
                sections_.push_back({lines_.size(), 0, FoldCase(Decode(line.nameBegin, line.nameEnd))});
            }
            lines_.push_back(line);
        }
        if (!sections_.empty()) {
            sections_.back().end = lines_.size();
        }
    }

    const std::string& Bytes() const { return bytes_; }
    const std::vector<Line>& Lines() const { return lines_; }

    std::u16string Decode(std::size_t begin, std::size_t end) const {
        return DecodeLine(std::string_view(bytes_).substr(begin, end - begin));
    }

    // Every section of that name, in file order; the first is the one reads use.
    std::vector<const Section*> FindSections(const std::u16string& folded) const {
        std::vector<const Section*> found;
        if (folded.empty()) {
            return found;
        }
        for (const Section& section : sections_) {
            if (section.folded == folded) {
                found.push_back(&section);
            }
        }
        return found;
    }

    // Indexes of the key lines of that name in the section, in file order.
    std::vector<std::size_t> FindKeys(const Section& section, const std::u16string& folded) const {
        std::vector<std::size_t> found;
        if (folded.empty()) {
            return found;
        }
        for (std::size_t i = section.header + 1; i < section.end; ++i) {
            const Line& line = lines_[i];
            if (line.kind == LineKind::Key && FoldCase(Decode(line.nameBegin, line.nameEnd)) == folded) {
                found.push_back(i);
            }
        }
        return found;
    }

    // The last line of the section that carries content (its header at least): new keys go after it and
    // a removed section ends with it, so blank lines and comments leading into the next section stay.
    std::size_t LastContentLine(const Section& section) const {
        std::size_t last = section.header;
        for (std::size_t i = section.header + 1; i < section.end; ++i) {
            if (lines_[i].kind != LineKind::Blank && lines_[i].kind != LineKind::Comment) {
                last = i;
            }
        }
        return last;
    }

    // The line break new lines get: the file's own (the first one in it), LF for a file without one.
    std::string_view LineBreak() const {
        const std::size_t newline = bytes_.find('\n', bodyStart_);
        if (newline != std::string::npos && newline > bodyStart_ && bytes_[newline - 1] == '\r') {
            return "\r\n";
        }
        return "\n";
    }

    bool EndsWithLineBreak() const { return bytes_.size() == bodyStart_ || bytes_.back() == '\n'; }

private:
    void Trim(std::size_t& begin, std::size_t& end) const {
        while (begin < end && IsBlank(bytes_[begin])) {
            ++begin;
        }
        while (end > begin && IsBlank(bytes_[end - 1])) {
            --end;
        }
    }

    void Classify(Line& line) const {
        line.textBegin = line.begin;
        line.textEnd = line.contentEnd;
        Trim(line.textBegin, line.textEnd);
        const std::string_view text =
            std::string_view(bytes_).substr(line.textBegin, line.textEnd - line.textBegin);
        if (text.empty()) {
            line.kind = LineKind::Blank;
            return;
        }
        if (text.front() == ';') {
            line.kind = LineKind::Comment;
            return;
        }
        if (text.front() == '[') {
            const std::size_t close = text.rfind(']');
            if (close != std::string_view::npos) {
                line.kind = LineKind::Section;
                line.nameBegin = line.textBegin + 1;
                line.nameEnd = line.textBegin + close;
                Trim(line.nameBegin, line.nameEnd);
                return;
            }
        }
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            line.kind = LineKind::Other;
            return;
        }
        line.kind = LineKind::Key;
        line.equals = line.textBegin + equals;
        line.nameBegin = line.textBegin;
        line.nameEnd = line.equals;
        Trim(line.nameBegin, line.nameEnd);
        line.valueBegin = line.equals + 1;
        line.valueEnd = line.textEnd;
        Trim(line.valueBegin, line.valueEnd);
    }

    std::string bytes_;
    std::size_t bodyStart_ = 0;
    std::vector<Line> lines_;
    std::vector<Section> sections_;
};

std::u16string FoldName(std::u16string_view name) {
    return FoldCase(Trim16(name));
}

std::string NativeFile(std::u16string_view file) {
    return NativePath(WideToUtf8(file));
}

std::optional<std::string> ReadProfileFile(const std::string& path, std::error_code* error = nullptr) {
    std::optional<RegularFileContent> content = ReadRegularFile(path, kMaxProfileFileBytes, error);
    if (!content) {
        return std::nullopt;
    }
    return std::move(content->bytes);
}

std::optional<Document> Load(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> bytes = ReadProfileFile(path);
    if (!bytes) {
        return std::nullopt;
    }
    return Document(std::move(*bytes));
}

std::u16string StripQuotes(std::u16string value) {
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// The value as the string read returns it, or nullopt when the file, section or key is missing. Takes
// the profile lock for its read.
std::optional<std::u16string> ReadValue(std::u16string_view section, std::u16string_view key,
                                        std::u16string_view file) {
    const std::u16string foldedSection = FoldName(section);
    const std::u16string foldedKey = FoldName(key);
    if (foldedSection.empty() || foldedKey.empty()) {
        return std::nullopt;
    }
    const std::lock_guard lock(ProfileMutex());
    const std::optional<Document> doc = Load(NativeFile(file));
    if (!doc) {
        return std::nullopt;
    }
    const auto sections = doc->FindSections(foldedSection);
    if (sections.empty()) {
        return std::nullopt;
    }
    const auto keys = doc->FindKeys(*sections.front(), foldedKey);
    if (keys.empty()) {
        return std::nullopt;
    }
    const Line& line = doc->Lines()[keys.front()];
    return StripQuotes(doc->Decode(line.valueBegin, line.valueEnd));
}

std::size_t EffectiveBuffer(std::size_t bufferChars) {
    return std::min(bufferChars, kProfileBufferChars + 1);
}

// Cuts to `limit` UTF-16 units without leaving half of a surrogate pair behind.
void CutTo(std::u16string& text, std::size_t limit) {
    if (text.size() <= limit) {
        return;
    }
    text.resize(limit);
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) {
        text.pop_back();
    }
}

bool HasLineBreakOrNul(std::u16string_view text) {
    return text.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos;
}

// Names and values that would change the file's structure when written are refused, so a value can
// never smuggle in a line of its own.
bool IsWritableSection(std::u16string_view name) {
    return !name.empty() && !HasLineBreakOrNul(name);
}

bool IsWritableKey(std::u16string_view name) {
    return !name.empty() && !HasLineBreakOrNul(name) && name.find(u'=') == std::u16string_view::npos &&
           name.front() != u';' && name.front() != u'[';
}

// The file a write replaces: the target of a symbolic link rather than the link itself.
std::string WriteTarget(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        const std::filesystem::path target = std::filesystem::canonical(path, ec);
        if (!ec) {
            return target.string();
        }
    }
    return path;
}

std::string Edited(const Document& doc, std::size_t begin, std::size_t end, std::string_view replacement) {
    const std::string& bytes = doc.Bytes();
    std::string out;
    out.reserve(bytes.size() - (end - begin) + replacement.size());
    out.append(bytes, 0, begin);
    out.append(replacement);
    out.append(bytes, end, std::string::npos);
    return out;
}

// The file after the write, or nullopt when nothing changes.
std::optional<std::string> ApplyWrite(const Document& doc, std::u16string_view section,
                                      std::optional<std::u16string_view> key,
                                      std::optional<std::u16string_view> value) {
    const auto& lines = doc.Lines();
    const auto sections = doc.FindSections(FoldCase(section));

    if (!key) {
        if (sections.empty()) {
            return std::nullopt;
        }
        // Every section of the name goes, so that none of its duplicates turns up in its place.
        std::string bytes = doc.Bytes();
        for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
            const std::size_t begin = lines[(*it)->header].begin;
            const std::size_t end = lines[doc.LastContentLine(**it)].next;
            bytes.erase(begin, end - begin);
        }
        return bytes;
    }

    const std::u16string foldedKey = FoldCase(*key);
    if (!value) {
        if (sections.empty()) {
            return std::nullopt;
        }
        const auto keys = doc.FindKeys(*sections.front(), foldedKey);
        if (keys.empty()) {
            return std::nullopt;
        }
        std::string bytes = doc.Bytes();
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            bytes.erase(lines[*it].begin, lines[*it].next - lines[*it].begin);
        }
        return bytes;
    }

    const std::string valueBytes = WideToUtf8(*value);
    const std::string_view lineBreak = doc.LineBreak();
    const std::string& bytes = doc.Bytes();
    if (sections.empty()) {
        std::string out = bytes;
        if (!doc.EndsWithLineBreak()) {
            out += lineBreak;
        }
        out += '[';
        out += WideToUtf8(section);
        out += ']';
        out += lineBreak;
        out += WideToUtf8(*key);
        out += '=';
        out += valueBytes;
        out += lineBreak;
        return out;
    }

    const Section& target = *sections.front();
    const auto keys = doc.FindKeys(target, foldedKey);
    if (keys.empty()) {
        const Line& anchor = lines[doc.LastContentLine(target)];
        std::string inserted;
        if (anchor.next == anchor.contentEnd) {
            inserted += lineBreak; // the anchor is the file's last line and has no line break yet
        }
        inserted += WideToUtf8(*key);
        inserted += '=';
        inserted += valueBytes;
        inserted += lineBreak;
        return Edited(doc, anchor.next, anchor.next, inserted);
    }

    // The line keeps its indentation, the key as written and the blanks around "="; only the value
    // and any blanks after it are replaced.
    const Line& line = lines[keys.front()];
    std::size_t prefixEnd = line.equals + 1;
    if (!valueBytes.empty()) {
        while (prefixEnd < line.contentEnd && IsBlank(bytes[prefixEnd])) {
            ++prefixEnd;
        }
    }
    std::string out = Edited(doc, prefixEnd, line.contentEnd, valueBytes);
    if (out == bytes) {
        return std::nullopt;
    }
    return out;
}

} // namespace

std::error_code CheckProfileFile(std::u16string_view file) {
    const std::string native = NativeFile(file);
    if (native.empty()) {
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    std::error_code error;
    const std::lock_guard lock(ProfileMutex());
    ReadProfileFile(native, &error);
    return error;
}

std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, std::u16string_view file,
                                       std::size_t bufferChars) {
    const std::size_t buffer = EffectiveBuffer(bufferChars);
    if (buffer == 0) {
        return {};
    }
    std::optional<std::u16string> value = ReadValue(section, key, file);
    std::u16string result;
    if (value) {
        result = std::move(*value);
    } else {
        result = defaultValue;
        while (!result.empty() && (result.back() == u' ' || result.back() == u'\t')) {
            result.pop_back();
        }
    }
    CutTo(result, buffer - 1);
    return result;
}

std::optional<std::u16string> FindPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                                       std::u16string_view file) {
    std::optional<std::u16string> value = ReadValue(section, key, file);
    if (value) {
        CutTo(*value, kProfileBufferChars);
    }
    return value;
}

std::int32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key,
                                  std::int32_t defaultValue, std::u16string_view file) {
    std::optional<std::u16string> value = ReadValue(section, key, file);
    if (!value) {
        return defaultValue;
    }
    const std::u16string_view text = *value;
    std::size_t i = 0;
    while (i < text.size() && IsBlank16(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Like the Windows conversion, digits accumulate modulo 2^32 and the sign applies to the result.
    std::uint32_t result = 0;
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        for (i += 2; i < text.size(); ++i) {
            const char16_t c = text[i];
            std::uint32_t digit = 0;
            if (c >= u'0' && c <= u'9') {
                digit = c - u'0';
            } else if (c >= u'a' && c <= u'f') {
                digit = c - u'a' + 10u;
            } else if (c >= u'A' && c <= u'F') {
                digit = c - u'A' + 10u;
            } else {
                break;
            }
            result = result * 16u + digit;
        }
    } else {
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
            result = result * 10u + static_cast<std::uint32_t>(text[i] - u'0');
        }
    }
    return static_cast<std::int32_t>(negative ? 0u - result : result);
}

std::u16string GetPrivateProfileSection(std::u16string_view section, std::u16string_view file,
                                        std::size_t bufferChars, bool* truncated) {
    if (truncated != nullptr) {
        *truncated = false;
    }
    const std::u16string folded = FoldName(section);
    std::vector<std::u16string> entries;
    {
        const std::lock_guard lock(ProfileMutex());
        const std::optional<Document> doc = Load(NativeFile(file));
        if (!doc) {
            return {};
        }
        const auto sections = doc->FindSections(folded);
        if (sections.empty()) {
            return {};
        }
        const Section& found = *sections.front();
        for (std::size_t i = found.header + 1; i < found.end; ++i) {
            const Line& line = doc->Lines()[i];
            if (line.kind == LineKind::Key || line.kind == LineKind::Other) {
                entries.push_back(doc->Decode(line.textBegin, line.textEnd));
            }
        }
    }
    const std::size_t buffer = EffectiveBuffer(bufferChars);
    std::u16string text;
    if (buffer == 0) {
        if (truncated != nullptr) {
            *truncated = !entries.empty();
        }
        return text;
    }
    for (const std::u16string& entry : entries) {
        // Room for the entry, its NUL and the final NUL; an entry that does not fit whole is dropped
        // with all after it, so no caller ever sees a value cut short.
        if (text.size() + entry.size() + 2 > buffer) {
            if (truncated != nullptr) {
                *truncated = true;
            }
            break;
        }
        text += entry;
        text += u'\0';
    }
    text += u'\0';
    return text;
}

bool WritePrivateProfileString(std::u16string_view section, std::optional<std::u16string_view> key,
                               std::optional<std::u16string_view> value, std::u16string_view file) {
    const std::u16string_view sectionName = Trim16(section);
    std::optional<std::u16string_view> keyName;
    if (key) {
        keyName = Trim16(*key);
    }
    if (!IsWritableSection(sectionName) || (keyName && !IsWritableKey(*keyName)) ||
        (keyName && value && HasLineBreakOrNul(*value))) {
        return false;
    }
    const bool deleting = !keyName || !value;

    const std::lock_guard lock(ProfileMutex());
    const std::string native = NativeFile(file);
    if (native.empty()) {
        return false;
    }
    const std::string path = WriteTarget(native);
    std::error_code error;
    std::optional<std::string> bytes = ReadProfileFile(path, &error);
    if (!bytes) {
        if (error != std::errc::no_such_file_or_directory) {
            return false;
        }
        if (deleting) {
            return true; // nothing to delete, and no file is made for it
        }
        bytes.emplace();
    } else {
        // Replacing the file by rename would get past its permissions; a read-only file is refused as
        // the Windows write refuses it, and the caller clears the attribute first.
        const std::optional<FileAttributes> attributes = GetFileAttributes(path);
        if (!attributes || attributes->readOnly || ::access(path.c_str(), W_OK) != 0) {
            return false;
        }
    }
    const Document doc(std::move(*bytes));
    const std::optional<std::string> updated = ApplyWrite(doc, sectionName, keyName, value);
    if (!updated) {
        return true;
    }
    return WriteWholeFile(path, *updated);
}

} // namespace platform
