#include "platform/ProfileIni.h"

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <variant>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// The Windows functions serialise every profile access in the process; so does this engine, which also
// keeps two writers from losing each other's change between read and rename. Everything below that is
// not a pure function runs under this lock.
std::mutex& ProfileMutex() {
    static std::mutex mutex;
    return mutex;
}

CodePageDecoder& LegacyDecoder() {
    static CodePageDecoder decoder;
    return decoder;
}

template <class Unit> using Text = std::basic_string<Unit>;
template <class Unit> using View = std::basic_string_view<Unit>;

template <class Unit> Text<Unit> Ascii(std::string_view ascii) {
    return Text<Unit>(ascii.begin(), ascii.end());
}

template <class Unit> bool IsBlank(Unit c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// Names and values handed in by callers may carry any white space at their ends.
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

// Text of a file without a Unicode byte-order mark: UTF-8 where it is valid UTF-8, else the legacy
// code page that Windows wrote such files in. Decided per name and value, so a line this engine wrote
// in UTF-8 into a file from Windows reads right beside the lines Windows wrote.
std::u16string DecodeUnits(std::string_view bytes) {
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii) {
        return std::u16string(bytes.begin(), bytes.end());
    }
    std::u16string wide = Utf8ToWide(bytes);
    if (WideToUtf8(wide) == bytes) {
        return wide;
    }
    return LegacyDecoder().Decode(bytes);
}
std::u16string DecodeUnits(std::u16string_view units) {
    return std::u16string(units);
}

template <class Unit> Text<Unit> EncodeUnits(std::u16string_view text);
template <> std::string EncodeUnits<char>(std::u16string_view text) {
    return WideToUtf8(text);
}
template <> std::u16string EncodeUnits<char16_t>(std::u16string_view text) {
    return std::u16string(text);
}

enum class LineKind : std::uint8_t { Blank, Comment, Section, Key, Other };

// Offsets into the file's text; a file is at most kMaxProfileFileBytes long.
struct Line {
    std::uint32_t begin = 0;      // first unit of the line
    std::uint32_t contentEnd = 0; // before the line break
    std::uint32_t next = 0;       // after the line break
    std::uint32_t textBegin = 0;  // the line without surrounding blanks
    std::uint32_t textEnd = 0;
    std::uint32_t nameBegin = 0; // section name inside the brackets, or key name; trimmed
    std::uint32_t nameEnd = 0;
    std::uint32_t equals = 0; // the first "=" of a key line
    std::uint32_t valueBegin = 0;
    std::uint32_t valueEnd = 0;
    LineKind kind = LineKind::Blank;
};

struct Section {
    std::size_t header = 0; // index of the header line
    std::size_t end = 0;    // index after its last line
    std::u16string folded;
    std::size_t nextSameName = 0; // index of the next section of this name; 0 for none
};

// One INI file's text (bytes of a UTF-8 or legacy file, or UTF-16 units) with an index of its lines;
// edits are made on the text so that everything outside the changed lines stays as it was.
template <class Unit> class Document {
public:
    explicit Document(Text<Unit> text) : text_(std::move(text)) {
        std::size_t pos = 0;
        while (pos < text_.size()) {
            Line line;
            line.begin = Offset(pos);
            std::size_t end = pos;
            while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') {
                ++end;
            }
            line.contentEnd = Offset(end);
            // CR LF, LF or a CR alone end a line.
            if (end < text_.size()) {
                end += (text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n') ? 2 : 1;
                if (lineBreak_.empty()) {
                    lineBreak_ = text_.substr(line.contentEnd, end - line.contentEnd);
                }
            }
            line.next = Offset(end);
            Classify(line);
            pos = end;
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
        // Backwards, so that each name's chain runs in file order from its first section.
        for (std::size_t i = sections_.size(); i-- > 0;) {
            auto [it, added] = firstByName_.try_emplace(sections_[i].folded, i);
            if (!added) {
                sections_[i].nextSameName = it->second;
                it->second = i;
            }
        }
        if (lineBreak_.empty()) {
            lineBreak_ = Ascii<Unit>("\n");
        }
    }

    const Text<Unit>& Units() const { return text_; }
    const std::vector<Line>& Lines() const { return lines_; }

    std::u16string Decode(std::size_t begin, std::size_t end) const {
        return DecodeUnits(View<Unit>(text_).substr(begin, end - begin));
    }

    // Every section of that name, in file order; the first is the one reads use.
    std::vector<const Section*> FindSections(const std::u16string& folded) const {
        std::vector<const Section*> found;
        const auto first = firstByName_.find(folded);
        if (folded.empty() || first == firstByName_.end()) {
            return found;
        }
        for (std::size_t i = first->second;; i = sections_[i].nextSameName) {
            found.push_back(&sections_[i]);
            if (sections_[i].nextSameName == 0) {
                break;
            }
        }
        return found;
    }

    // Indexes of the key lines of that name in the section, in file order. An empty name finds the
    // lines "=value", as on Windows.
    std::vector<std::size_t> FindKeys(const Section& section, const std::u16string& folded) const {
        std::vector<std::size_t> found;
        for (std::size_t i = section.header + 1; i < section.end; ++i) {
            const Line& line = lines_[i];
            if (line.kind == LineKind::Key && NameIs(line, folded)) {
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
    const Text<Unit>& LineBreak() const { return lineBreak_; }

    bool EndsWithLineBreak() const { return text_.empty() || text_.back() == '\n' || text_.back() == '\r'; }

private:
    static std::uint32_t Offset(std::size_t pos) { return static_cast<std::uint32_t>(pos); }

    // Whether the line's name folds to `folded`; ASCII names are compared in place, as walking a
    // large section compares every name in it.
    bool NameIs(const Line& line, const std::u16string& folded) const {
        const std::size_t length = line.nameEnd - line.nameBegin;
        bool ascii = true;
        if (length == folded.size()) {
            for (std::size_t i = 0; i < length; ++i) {
                const auto c = static_cast<char16_t>(text_[line.nameBegin + i]);
                if (c >= 0x80) {
                    ascii = false;
                    break;
                }
                if ((c >= u'A' && c <= u'Z' ? c + 0x20 : c) != folded[i]) {
                    return false;
                }
            }
            if (ascii) {
                return true;
            }
        } else if (length < folded.size()) {
            return false; // no encoding has fewer units than UTF-16 for the same text
        }
        return FoldCase(Decode(line.nameBegin, line.nameEnd)) == folded;
    }

    void Trim(std::uint32_t& begin, std::uint32_t& end) const {
        while (begin < end && IsBlank(text_[begin])) {
            ++begin;
        }
        while (end > begin && IsBlank(text_[end - 1])) {
            --end;
        }
    }

    void Classify(Line& line) const {
        line.textBegin = line.begin;
        line.textEnd = line.contentEnd;
        Trim(line.textBegin, line.textEnd);
        const View<Unit> text = View<Unit>(text_).substr(line.textBegin, line.textEnd - line.textBegin);
        if (text.empty()) {
            line.kind = LineKind::Blank;
            return;
        }
        if (text.front() == ';') {
            line.kind = LineKind::Comment;
            return;
        }
        if (text.front() == '[') {
            const std::size_t close = text.rfind(Unit{']'});
            if (close != View<Unit>::npos) {
                line.kind = LineKind::Section;
                line.nameBegin = line.textBegin + 1;
                line.nameEnd = line.textBegin + Offset(close);
                Trim(line.nameBegin, line.nameEnd);
                return;
            }
        }
        const std::size_t equals = text.find(Unit{'='});
        if (equals == View<Unit>::npos) {
            line.kind = LineKind::Other;
            return;
        }
        line.kind = LineKind::Key;
        line.equals = line.textBegin + Offset(equals);
        line.nameBegin = line.textBegin;
        line.nameEnd = line.equals;
        Trim(line.nameBegin, line.nameEnd);
        line.valueBegin = line.equals + 1;
        line.valueEnd = line.textEnd;
        Trim(line.valueBegin, line.valueEnd);
    }

    Text<Unit> text_;
    Text<Unit> lineBreak_;
    std::vector<Line> lines_;
    std::vector<Section> sections_;
    std::unordered_map<std::u16string, std::size_t> firstByName_;
};

enum class Encoding { Utf8, Utf16Le, Utf16Be };

// A whole file: its text in the form the file holds it, and what goes around that text byte for byte.
struct ParsedFile {
    Encoding encoding = Encoding::Utf8;
    std::string mark; // the byte-order mark, when the file has one
    std::string tail; // an odd last byte of a UTF-16 file
    std::variant<Document<char>, Document<char16_t>> document{Document<char>(std::string())};
};

ParsedFile Parse(std::string bytes) {
    ParsedFile file;
    const bool littleEndian = bytes.starts_with(kUtf16LeBom);
    if (littleEndian || bytes.starts_with(kUtf16BeBom)) {
        file.encoding = littleEndian ? Encoding::Utf16Le : Encoding::Utf16Be;
        file.mark = bytes.substr(0, 2);
        const std::size_t units = (bytes.size() - 2) / 2;
        std::u16string text(units, u'\0');
        for (std::size_t i = 0; i < units; ++i) {
            const auto first = static_cast<unsigned char>(bytes[2 + 2 * i]);
            const auto second = static_cast<unsigned char>(bytes[3 + 2 * i]);
            text[i] = static_cast<char16_t>(littleEndian ? (first | (second << 8)) : ((first << 8) | second));
        }
        file.tail = bytes.substr(2 + 2 * units);
        file.document.emplace<Document<char16_t>>(std::move(text));
        return file;
    }
    if (bytes.starts_with(kUtf8Bom)) {
        file.mark = kUtf8Bom;
        bytes.erase(0, kUtf8Bom.size());
    }
    file.document.emplace<Document<char>>(std::move(bytes));
    return file;
}

// The file's bytes with `text` in place of its old text.
std::string Serialize(const ParsedFile& file, const std::string& text) {
    return file.mark + text + file.tail;
}
std::string Serialize(const ParsedFile& file, const std::u16string& text) {
    std::string bytes = file.mark;
    bytes.reserve(bytes.size() + 2 * text.size() + file.tail.size());
    const bool littleEndian = file.encoding == Encoding::Utf16Le;
    for (const char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        bytes.push_back(littleEndian ? low : high);
        bytes.push_back(littleEndian ? high : low);
    }
    bytes += file.tail;
    return bytes;
}

std::u16string FoldName(std::u16string_view name) {
    return FoldCase(Trim16(name));
}

std::string NativeFile(std::u16string_view file) {
    return NativePath(WideToUtf8(file));
}

std::int64_t RealTimeNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Parses of the files read last, reused while the file is unchanged, so that the many single-key reads
// of one settings file (each a whole-file read on Windows) need not read and parse it every time.
// Every read still asks the file system for the file's identity first, so a file that was replaced,
// edited, grown or touched by anyone is read again: the reads keep the semantics of the file.
class ParseCache {
public:
    std::shared_ptr<const ParsedFile> Get(const std::string& path, std::error_code* error) {
        const std::optional<FileIdentity> identity = GetFileIdentity(path, error);
        auto entry =
            std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; });
        if (identity && entry != entries_.end() && entry->identity == *identity && Settled(*entry)) {
            entry->lastUse = ++uses_;
            if (error != nullptr) {
                error->clear();
            }
            return entry->file;
        }
        if (entry != entries_.end()) {
            Drop(entry);
        }
        if (!identity) {
            return nullptr;
        }
        const std::int64_t readAt = RealTimeNs();
        std::optional<RegularFileContent> content = ReadRegularFile(path, kMaxProfileFileBytes, error);
        if (!content) {
            return nullptr;
        }
        ++reads_;
        const std::size_t size = content->bytes.size();
        auto file = std::make_shared<const ParsedFile>(Parse(std::move(content->bytes)));
        Keep(Entry{path, content->identity, readAt, size, file, ++uses_});
        return file;
    }

    // After a write through this engine or a change of the code page the parse is not the file's.
    void Forget(const std::string& path) {
        auto entry =
            std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; });
        if (entry != entries_.end()) {
            Drop(entry);
        }
    }
    void Clear() {
        entries_.clear();
        bytes_ = 0;
    }
    std::uint64_t Reads() const { return reads_; }

private:
    // File times tick with the kernel's coarse clock: a change made within that tick of the read can
    // leave the modification time as it was. A parse counts only when its file's modification time is
    // well before the read, so such a change is always seen; a file changed just before it was read
    // is read again until then. (The change time is compared, not waited for: setting the
    // modification time back changes it, and only then is it not a content change's twin.)
    static constexpr std::int64_t kTimeGranularityNs = 50'000'000;
    static constexpr std::size_t kMaxEntries = 8;
    static constexpr std::size_t kMaxBytes = 4 * kMaxProfileFileBytes;

    struct Entry {
        std::string path;
        FileIdentity identity;
        std::int64_t readAt = 0;
        std::size_t bytes = 0;
        std::shared_ptr<const ParsedFile> file;
        std::uint64_t lastUse = 0;
    };

    static bool Settled(const Entry& entry) {
        return entry.identity.modifiedNs < entry.readAt - kTimeGranularityNs;
    }

    void Drop(std::vector<Entry>::iterator entry) {
        bytes_ -= entry->bytes;
        entries_.erase(entry);
    }

    void Keep(Entry entry) {
        while (!entries_.empty() && (entries_.size() >= kMaxEntries || bytes_ + entry.bytes > kMaxBytes)) {
            Drop(std::min_element(entries_.begin(), entries_.end(),
                                  [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; }));
        }
        bytes_ += entry.bytes;
        entries_.push_back(std::move(entry));
    }

    std::vector<Entry> entries_;
    std::size_t bytes_ = 0;
    std::uint64_t uses_ = 0;
    std::uint64_t reads_ = 0;
};

ParseCache& Cache() {
    static ParseCache cache;
    return cache;
}

// The parse of the file as it is now; null when it cannot be read (with `error` saying why).
std::shared_ptr<const ParsedFile> Load(const std::string& path, std::error_code* error = nullptr) {
    if (path.empty()) {
        if (error != nullptr) {
            *error = std::make_error_code(std::errc::no_such_file_or_directory);
        }
        return nullptr;
    }
    return Cache().Get(path, error);
}

// One pair of matching quotes around a value (or a default) goes, as the Windows read removes it.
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
    if (foldedSection.empty()) {
        return std::nullopt;
    }
    const std::lock_guard lock(ProfileMutex());
    const std::shared_ptr<const ParsedFile> parsed = Load(NativeFile(file));
    if (!parsed) {
        return std::nullopt;
    }
    return std::visit(
        [&](const auto& doc) -> std::optional<std::u16string> {
            const auto sections = doc.FindSections(foldedSection);
            if (sections.empty()) {
                return std::nullopt;
            }
            const auto keys = doc.FindKeys(*sections.front(), foldedKey);
            if (keys.empty()) {
                return std::nullopt;
            }
            const Line& line = doc.Lines()[keys.front()];
            return StripQuotes(doc.Decode(line.valueBegin, line.valueEnd));
        },
        parsed->document);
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

template <class Unit>
Text<Unit> Edited(const Document<Unit>& doc, std::size_t begin, std::size_t end,
                  const Text<Unit>& replacement) {
    const Text<Unit>& text = doc.Units();
    Text<Unit> out;
    out.reserve(text.size() - (end - begin) + replacement.size());
    out.append(text, 0, begin);
    out.append(replacement);
    out.append(text, end, Text<Unit>::npos);
    return out;
}

// The file's text after the write, or nullopt when nothing changes.
template <class Unit>
std::optional<Text<Unit>> ApplyWrite(const Document<Unit>& doc, std::u16string_view section,
                                     std::optional<std::u16string_view> key,
                                     std::optional<std::u16string_view> value) {
    const auto& lines = doc.Lines();
    const auto sections = doc.FindSections(FoldCase(section));

    if (!key) {
        if (sections.empty()) {
            return std::nullopt;
        }
        // Every section of the name goes, so that none of its duplicates turns up in its place.
        Text<Unit> text = doc.Units();
        for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
            const std::size_t begin = lines[(*it)->header].begin;
            const std::size_t end = lines[doc.LastContentLine(**it)].next;
            text.erase(begin, end - begin);
        }
        return text;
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
        Text<Unit> text = doc.Units();
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            text.erase(lines[*it].begin, lines[*it].next - lines[*it].begin);
        }
        return text;
    }

    const Text<Unit> valueText = EncodeUnits<Unit>(*value);
    const Text<Unit> keyLine = EncodeUnits<Unit>(*key) + Unit{'='} + valueText + doc.LineBreak();
    const Text<Unit>& text = doc.Units();
    if (sections.empty()) {
        Text<Unit> out = text;
        if (!doc.EndsWithLineBreak()) {
            out += doc.LineBreak();
        }
        out += Unit{'['};
        out += EncodeUnits<Unit>(section);
        out += Unit{']'};
        out += doc.LineBreak();
        out += keyLine;
        return out;
    }

    const Section& target = *sections.front();
    const auto keys = doc.FindKeys(target, foldedKey);
    if (keys.empty()) {
        const Line& anchor = lines[doc.LastContentLine(target)];
        Text<Unit> inserted;
        if (anchor.next == anchor.contentEnd) {
            inserted += doc.LineBreak(); // the anchor is the file's last line and has no line break yet
        }
        inserted += keyLine;
        return Edited(doc, anchor.next, anchor.next, inserted);
    }

    // The line keeps its indentation, the key as written and the blanks around "="; only the value
    // and any blanks after it are replaced.
    const Line& line = lines[keys.front()];
    std::size_t prefixEnd = line.equals + 1;
    if (!valueText.empty()) {
        while (prefixEnd < line.contentEnd && IsBlank(text[prefixEnd])) {
            ++prefixEnd;
        }
    }
    Text<Unit> out = Edited(doc, prefixEnd, line.contentEnd, valueText);
    if (out == text) {
        return std::nullopt;
    }
    return out;
}

// The file's text after every write of `writes` in turn (each with a key and a value), worked out on
// the text as it was: new keys of a section go after its last content line in the order written, new
// sections at the end, and a later write of the same key wins. nullopt when nothing changes.
template <class Unit>
std::optional<Text<Unit>> ApplyWrites(const Document<Unit>& doc, std::span<const ProfileWrite> writes) {
    const auto& lines = doc.Lines();
    const Text<Unit>& text = doc.Units();
    struct Splice {
        std::size_t begin = 0;
        std::size_t end = 0;
        Text<Unit> replacement;
    };
    // A new key as first spelt, with its last value.
    struct NewKey {
        std::u16string folded;
        std::u16string_view key;
        Text<Unit> value;
    };
    // Existing keys: the value replaced in place. New keys: collected per section and inserted together.
    std::map<std::size_t, Splice> replaced;           // by key line
    std::map<std::size_t, std::vector<NewKey>> added; // by anchor line
    std::vector<std::pair<std::u16string_view, std::vector<NewKey>>> newSections;
    const auto setIn = [](std::vector<NewKey>& entries, NewKey key) {
        for (NewKey& entry : entries) {
            if (entry.folded == key.folded) {
                entry.value = std::move(key.value);
                return;
            }
        }
        entries.push_back(std::move(key));
    };
    const auto lineOf = [&](const NewKey& key) {
        return EncodeUnits<Unit>(key.key) + Unit{'='} + key.value + doc.LineBreak();
    };
    for (const ProfileWrite& write : writes) {
        const std::u16string_view section = Trim16(write.section);
        const std::u16string_view key = Trim16(write.key);
        Text<Unit> valueText = EncodeUnits<Unit>(write.value);
        const std::u16string foldedSection = FoldCase(section);
        const std::u16string foldedKey = FoldCase(key);
        const auto sections = doc.FindSections(foldedSection);
        if (sections.empty()) {
            auto it = std::find_if(newSections.begin(), newSections.end(),
                                   [&](const auto& entry) { return FoldCase(entry.first) == foldedSection; });
            if (it == newSections.end()) {
                newSections.emplace_back(section, std::vector<NewKey>{});
                it = std::prev(newSections.end());
            }
            setIn(it->second, NewKey{foldedKey, key, std::move(valueText)});
            continue;
        }
        const Section& target = *sections.front();
        const auto keys = doc.FindKeys(target, foldedKey);
        if (keys.empty()) {
            setIn(added[doc.LastContentLine(target)], NewKey{foldedKey, key, std::move(valueText)});
            continue;
        }
        const Line& line = lines[keys.front()];
        std::size_t prefixEnd = line.equals + 1;
        if (!valueText.empty()) {
            while (prefixEnd < line.contentEnd && IsBlank(text[prefixEnd])) {
                ++prefixEnd;
            }
        }
        replaced[keys.front()] = Splice{prefixEnd, line.contentEnd, std::move(valueText)};
    }

    std::vector<Splice> splices;
    bool endHasBreak = doc.EndsWithLineBreak();
    for (auto& [index, splice] : replaced) {
        splices.push_back(std::move(splice));
    }
    for (auto& [index, entries] : added) {
        const Line& anchor = lines[index];
        Splice splice{anchor.next, anchor.next, {}};
        // The anchor is the file's last line and has no line break yet.
        if (anchor.next == anchor.contentEnd) {
            splice.replacement += doc.LineBreak();
            endHasBreak = true;
        }
        for (const NewKey& entry : entries) {
            splice.replacement += lineOf(entry);
        }
        splices.push_back(std::move(splice));
    }
    if (!newSections.empty()) {
        Splice splice{text.size(), text.size(), {}};
        if (!endHasBreak) {
            splice.replacement += doc.LineBreak();
        }
        for (const auto& [name, entries] : newSections) {
            splice.replacement += Unit{'['};
            splice.replacement += EncodeUnits<Unit>(name);
            splice.replacement += Unit{']'};
            splice.replacement += doc.LineBreak();
            for (const NewKey& entry : entries) {
                splice.replacement += lineOf(entry);
            }
        }
        splices.push_back(std::move(splice));
    }
    // Insertions at the end of the file come after an anchor's insertion at the same place.
    std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    Text<Unit> out;
    out.reserve(text.size() + 64 * writes.size());
    std::size_t copied = 0;
    for (const Splice& splice : splices) {
        out.append(text, copied, splice.begin - copied);
        out.append(splice.replacement);
        copied = splice.end;
    }
    out.append(text, copied, Text<Unit>::npos);
    if (out == text) {
        return std::nullopt;
    }
    return out;
}

// What both writes share: the file loaded (a missing one as empty when `createsFile`, else left missing),
// the text `edit` gives for its document (nullopt: nothing changes) written through at once.
template <class Edit> bool RewriteFile(std::u16string_view file, bool createsFile, const Edit& edit) {
    const std::lock_guard lock(ProfileMutex());
    const std::string native = NativeFile(file);
    if (native.empty()) {
        return false;
    }
    const std::string path = WriteTarget(native);
    std::error_code error;
    std::shared_ptr<const ParsedFile> parsed = Load(path, &error);
    if (!parsed) {
        if (error != std::errc::no_such_file_or_directory) {
            return false;
        }
        if (!createsFile) {
            return true; // nothing to delete, and no file is made for it
        }
        parsed = std::make_shared<const ParsedFile>(Parse(std::string()));
    } else {
        // Replacing the file by rename would get past its permissions; a read-only file is refused as
        // the Windows write refuses it, and the caller clears the attribute first.
        const std::optional<FileAttributes> attributes = GetFileAttributes(path);
        if (!attributes || attributes->readOnly || ::access(path.c_str(), W_OK) != 0) {
            return false;
        }
    }
    const std::optional<std::string> updated = std::visit(
        [&](const auto& doc) -> std::optional<std::string> {
            const auto text = edit(doc);
            if (!text) {
                return std::nullopt;
            }
            return Serialize(*parsed, *text);
        },
        parsed->document);
    if (!updated) {
        return true;
    }
    // Written through at once; the next read, under either name, reads the new file.
    Cache().Forget(path);
    Cache().Forget(native);
    return WriteWholeFile(path, *updated);
}

} // namespace

std::error_code CheckProfileFile(std::u16string_view file) {
    std::error_code error;
    const std::lock_guard lock(ProfileMutex());
    Load(NativeFile(file), &error);
    return error;
}

std::uint64_t ProfileFileReads() {
    const std::lock_guard lock(ProfileMutex());
    return Cache().Reads();
}

bool SetLegacyCodePage(std::string_view name) {
    std::optional<CodePageDecoder> decoder =
        name.empty() ? CodePageDecoder::Open(kDefaultLegacyCodePage) : CodePageDecoder::Open(name);
    if (!decoder) {
        return false;
    }
    const std::lock_guard lock(ProfileMutex());
    if (decoder->Name() == LegacyDecoder().Name()) {
        return true; // the page in use already: the parses kept were decoded in it
    }
    LegacyDecoder() = std::move(*decoder);
    Cache().Clear(); // section names were folded from text decoded in the old page
    return true;
}

std::string LegacyCodePage() {
    const std::lock_guard lock(ProfileMutex());
    return LegacyDecoder().Name();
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
        result = StripQuotes(std::move(result));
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
    // Windows reads the value as a string with an empty default: an empty value is as good as none.
    if (!value || value->empty()) {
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
        const std::shared_ptr<const ParsedFile> parsed = Load(NativeFile(file));
        if (!parsed) {
            return {};
        }
        const bool found = std::visit(
            [&](const auto& doc) {
                const auto sections = doc.FindSections(folded);
                if (sections.empty()) {
                    return false;
                }
                const Section& first = *sections.front();
                for (std::size_t i = first.header + 1; i < first.end; ++i) {
                    const Line& line = doc.Lines()[i];
                    if (line.kind == LineKind::Key || line.kind == LineKind::Other) {
                        entries.push_back(doc.Decode(line.textBegin, line.textEnd));
                    }
                }
                return true;
            },
            parsed->document);
        if (!found) {
            return {};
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
    return RewriteFile(file, !deleting,
                       [&](const auto& doc) { return ApplyWrite(doc, sectionName, keyName, value); });
}

bool WritePrivateProfileStrings(std::span<const ProfileWrite> writes, std::u16string_view file) {
    for (const ProfileWrite& write : writes) {
        if (!IsWritableSection(Trim16(write.section)) || !IsWritableKey(Trim16(write.key)) ||
            HasLineBreakOrNul(write.value)) {
            return false;
        }
    }
    return RewriteFile(file, !writes.empty(), [&](const auto& doc) { return ApplyWrites(doc, writes); });
}

} // namespace platform
