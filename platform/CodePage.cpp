/*
 * Turns a code page name into a decoder, and bytes into UTF-16. Open normalises the name, then
 * chooses between the built-in windows-1252 table and an iconv handle kept in converter_. Decode
 * follows that choice: without converter_ it uses the table, otherwise it runs iconv in a loop and
 * puts U+FFFD where conversion stops. The handle carries state that even a const Decode changes,
 * so each call resets it first.
 */
#include "platform/CodePage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <iconv.h>

namespace platform {
namespace {

// 0x80 to 0x9F of windows-1252; the rest of the page is Latin-1.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::u16string DecodeWindows1252(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, byte 0x80 would be negative and miss the range test; as unsigned
        // it picks index 0, U+20AC, while 0xE9 passes through as U+00E9.
        const auto byte = static_cast<unsigned char>(c);
        text.push_back(byte >= 0x80 && byte <= 0x9F ? kWindows1252High[byte - 0x80] : char16_t{byte});
    }
    return text;
}

// False for empty text, so a bare "cp" keeps its prefix and goes to iconv as a name.
bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The converter's name for a Windows code page given by number or by "windows-"/"cp" and number.
std::string ConverterName(std::string_view name) {
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) {
        name.remove_prefix(1);
    }
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
        name.remove_suffix(1);
    }
    // The prefix goes only when nothing but digits follow: "Windows-1252" becomes "1252" and then
    // "CP1252", while "windows-31j" stays whole.
    for (const std::string_view prefix : {std::string_view("windows-"), std::string_view("cp")}) {
        if (StartsWithNoCase(name, prefix) && AllDigits(name.substr(prefix.size()))) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    if (AllDigits(name)) {
        return "CP" + std::string(name);
    }
    return std::string(name);
}

} // namespace

struct CodePageDecoder::Converter {
    iconv_t handle;
    explicit Converter(iconv_t h) : handle(h) {}
    ~Converter() { ::iconv_close(handle); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
};

CodePageDecoder::CodePageDecoder() : name_(kDefaultLegacyCodePage) {}
// Defaulted here because destroying the unique_ptr needs the complete Converter, which the header
// only declares.
CodePageDecoder::~CodePageDecoder() = default;
CodePageDecoder::CodePageDecoder(CodePageDecoder&&) noexcept = default;
CodePageDecoder& CodePageDecoder::operator=(CodePageDecoder&&) noexcept = default;

std::optional<CodePageDecoder> CodePageDecoder::Open(std::string_view name) {
    const std::string converterName = ConverterName(name);
    if (converterName.empty()) {
        return std::nullopt;
    }
    // The system converter leaves the five unassigned bytes of windows-1252 undefined, Windows does not.
    if (converterName == "CP1252") {
        return CodePageDecoder();
    }
    // The byte order is named so that iconv writes no byte order mark and Decode can join each
    // pair low byte first.
    const iconv_t handle = ::iconv_open("UTF-16LE", converterName.c_str());
    if (handle == reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1))) {
        return std::nullopt;
    }
    CodePageDecoder decoder;
    decoder.name_ = converterName;
    decoder.converter_ = std::make_unique<Converter>(handle);
    return decoder;
}

std::u16string CodePageDecoder::Decode(std::string_view bytes) const {
    if (!converter_) {
        return DecodeWindows1252(bytes);
    }
    const iconv_t handle = converter_->handle;
    ::iconv(handle, nullptr, nullptr, nullptr, nullptr);
    std::u16string text;
    // Three input bytes give 28 bytes of output space. A full buffer is no failure, since the loop
    // empties it and goes on, but it must hold at least one character or no round would advance.
    std::string out(bytes.size() * 4 + 16, '\0');
    // iconv takes a non-const input pointer but never writes through it.
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    auto flush = [&](char* outEnd) {
        for (const char* p = out.data(); p + 1 < outEnd; p += 2) {
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                                 (static_cast<unsigned char>(p[1]) << 8)));
        }
    };
    while (inLeft > 0) {
        char* outPtr = out.data();
        std::size_t outLeft = out.size();
        const std::size_t result = ::iconv(handle, &in, &inLeft, &outPtr, &outLeft);
        // Done before the result is looked at, because iconv also leaves converted text in the
        // buffer when it stops on an error.
        flush(outPtr);
        if (result != static_cast<std::size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            continue;
        }
        // A byte the page does not define, or a sequence cut off at the end.
        text.push_back(u'\uFFFD');
        // An undefined sequence costs one byte and decoding resumes after it; a cut-off tail gives
        // one U+FFFD and ends the text.
        if (errno != EILSEQ) {
            break;
        }
        ++in;
        --inLeft;
        ::iconv(handle, nullptr, nullptr, nullptr, nullptr);
    }
    return text;
}

} // namespace platform
