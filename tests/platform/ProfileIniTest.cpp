/*
 * Checks reading and writing of INI files through the profile functions, mostly with tables of
 * cases. A case puts exact bytes into system.ini in a scratch folder, calls one function and
 * compares the result, or for writes the bytes of the whole file. Other tests cover what surrounds
 * the text: encodings and the legacy code page, links, permissions, reuse of a parsed file, things
 * that are not regular files, and concurrent writers. The code page is state of the whole process,
 * so the fixture sets it back around each test. The batch tests at the end use single writes as
 * their reference.
 */
#include "platform/ProfileIni.h"

#include "platform/FileSystem.h"
#include "tests/platform/ScratchFolder.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using platform::GetPrivateProfileInt;
using platform::GetPrivateProfileSection;
using platform::GetPrivateProfileString;
using platform::kProfileBufferChars;
using platform::WritePrivateProfileString;

// Widens byte by byte, which is right for ASCII only: where char is signed, the byte E9 would
// become the unit FFE9. The paths and keys passed in therefore have to be ASCII.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// A file as Notepad saves "Unicode": the mark FF FE, then every unit low byte first; or the other way
// round with FE FF.
std::string Utf16(std::u16string_view text, bool littleEndian = true) {
    // U+20AC, for example, follows the mark as AC 20 in little-endian order and as 20 AC in
    // big-endian order.
    std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        // The braces pick the constructor that takes a list of characters; with parentheses the
        // first byte would be a repeat count. Adding a std::string also keeps the zero bytes that
        // ASCII text has in each unit.
        bytes += littleEndian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

// Gives each test an empty scratch folder and the path of a system.ini in it that does not exist
// until Put writes it. Put and Get work on raw bytes and bypass the profile functions, so an error
// in those cannot hide itself in the comparison.
class ProfileIniTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = folder_.Path() / "system.ini";
        // The empty name selects the default page, windows-1252. The setting outlives a test, so
        // it is reset here as well as in TearDown.
        platform::SetLegacyCodePage("");
    }
    void TearDown() override {
        platform::SetLegacyCodePage("");
        std::error_code ec;
        // Gives the owner back the rights a test may have taken away. Some tests end without the
        // file, so the error goes into ec and is dropped instead of being thrown.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    }

    // nullopt leaves no file at all, while an empty view leaves a file of zero bytes; the cases
    // tell the two apart.
    void Put(std::optional<std::string_view> bytes) {
        // Removing first means that a link left at the path is not written through to its target
        // and that the new file does not inherit the mode of the old one. Removing a file that is
        // not there is no error.
        fs::remove(path_);
        if (bytes) {
            std::ofstream(path_, std::ios::binary) << *bytes;
        }
    }
    // Returns nullopt for a missing file, so that a comparison can tell "not created" from
    // "created empty". Binary mode and the size taken from the file keep CR, zero bytes and an odd
    // last byte as they are.
    std::optional<std::string> Get() const {
        if (!fs::exists(path_)) {
            return std::nullopt;
        }
        std::string bytes(fs::file_size(path_), '\0');
        std::ifstream(path_, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }
    // The path in the form the profile functions take, UTF-16 text.
    std::u16string File() const { return Wide(path_.string()); }

    platform::testing::ScratchFolder folder_;
    fs::path path_;
};

struct ReadCase {
    const char* name;
    std::optional<std::string_view> file; // nullopt: no file
    std::u16string_view section;
    std::u16string_view key;
    std::u16string_view defaultValue;
    // Counts the place of a closing NUL, so at most buffer - 1 characters come back: 4 cuts
    // "abcdef" to "abc", and 1 leaves nothing.
    std::size_t buffer;
    std::u16string_view expected;
};

// With this buffer a read may return kProfileBufferChars characters, the most a value can have, so
// the buffer itself cuts nothing short.
constexpr std::size_t kFull = kProfileBufferChars + 1;

// The rows also fix the order of the steps. Blanks around a value go first and then one pair of
// matching quotes, so k= " v " gives v with its inner blanks. A default loses only its trailing
// blanks before its quotes are removed, so 'd' followed by blanks gives d while leading blanks
// stay.
TEST_F(ProfileIniTest, StringReadFollowsTheProfileRules) {
    // UTF-8 is judged for each piece of text and not for the file: in one row the name D0 AF reads
    // as UTF-8 while its value, caf and E9, falls back to windows-1252. In the last row the value
    // is the three units a, D83D and DE00; a buffer of 3 has room for two, but the cut moves back
    // to one so that no half of a pair is returned.
    const ReadCase cases[] = {
        {"exact names", "[s]\nk=v\n", u"s", u"k", u"d", kFull, u"v"},
        {"names match without regard to case", "[Agent Server]\nPort=80\n", u"AGENT server", u"port", u"d",
         kFull, u"80"},
        {"blanks around names and values dropped", "  [s]  \n \t k  =  v w \t\n", u" s ", u"k\t", u"d", kFull,
         u"v w"},
        {"blanks inside the brackets dropped", "[ section ]\nk=v\n", u"section", u"k", u"d", kFull, u"v"},
        {"text after the closing bracket ignored", "[s] ; note\nk=v\n", u"s", u"k", u"d", kFull, u"v"},
        {"double quotes removed, inner blanks kept", "[s]\nk= \" v \" \n", u"s", u"k", u"d", kFull, u" v "},
        {"single quotes removed", "[s]\nk=' v'\n", u"s", u"k", u"d", kFull, u" v"},
        {"leading quote only is kept", "[s]\nk=\"v\n", u"s", u"k", u"d", kFull, u"\"v"},
        {"trailing quote only is kept", "[s]\nk=v'\n", u"s", u"k", u"d", kFull, u"v'"},
        {"mismatched quotes are kept", "[s]\nk=\"v'\n", u"s", u"k", u"d", kFull, u"\"v'"},
        {"a lone quote is kept", "[s]\nk=\"\n", u"s", u"k", u"d", kFull, u"\""},
        {"only one pair is removed", "[s]\nk=\"\"v\"\"\n", u"s", u"k", u"d", kFull, u"\"v\""},
        {"empty quotes give empty", "[s]\nk=\"\"\n", u"s", u"k", u"d", kFull, u""},
        {"value keeps later equals signs", "[s]\nk=a=b\n", u"s", u"k", u"d", kFull, u"a=b"},
        {"empty value is not missing", "[s]\nk=\n", u"s", u"k", u"d", kFull, u""},
        {"missing key gives the default", "[s]\nk=v\n", u"s", u"x", u"d", kFull, u"d"},
        {"missing section gives the default", "[s]\nk=v\n", u"t", u"k", u"d", kFull, u"d"},
        {"missing file gives the default", std::nullopt, u"s", u"k", u"d", kFull, u"d"},
        {"default loses trailing blanks only", "", u"s", u"k", u"  d \t ", kFull, u"  d"},
        {"default loses its quotes", "", u"s", u"k", u"\" d \"", kFull, u" d "},
        {"default loses its quotes after its trailing blanks", "", u"s", u"k", u"'d' \t", kFull, u"d"},
        {"default with one quote keeps it", "", u"s", u"k", u"\"d", kFull, u"\"d"},
        {"empty key name finds the line without a name", "[s]\nk=1\n = v\n", u"s", u"", u"d", kFull, u"v"},
        {"empty key name without such a line gives the default", "[s]\nk=v\n", u"s", u" ", u"d", kFull, u"d"},
        {"comment line is no key", "[s]\n;k=1\n  ; k=2\nk=3\n", u"s", u"k", u"d", kFull, u"3"},
        {"comment line cannot be asked for", "[s]\n;k=1\n", u"s", u";k", u"d", kFull, u"d"},
        {"line without equals sign is no key", "[s]\nflag\n", u"s", u"flag", u"d", kFull, u"d"},
        {"first of duplicate keys wins", "[s]\nk=1\nK=2\n", u"s", u"k", u"d", kFull, u"1"},
        {"first of duplicate sections wins", "[s]\nk=1\n[t]\n[S]\nk=2\n", u"s", u"k", u"d", kFull, u"1"},
        {"keys of a duplicate section stay hidden", "[s]\nk=1\n[s]\nj=2\n", u"s", u"j", u"d", kFull, u"d"},
        {"keys before the first section belong to none", "k=v\n[s]\nx=1\n", u"s", u"k", u"d", kFull, u"d"},
        {"keys before the first section not under an empty name", "k=v\n[s]\n", u"", u"k", u"d", kFull, u"d"},
        {"byte-order mark skipped", "\xEF\xBB\xBF[s]\nk=v\n", u"s", u"k", u"d", kFull, u"v"},
        {"CR LF line ends", "[s]\r\nk=v\r\nj=w\r\n", u"s", u"k", u"d", kFull, u"v"},
        {"a CR alone ends a line", "[s]\rk=v\rj=w\r", u"s", u"j", u"d", kFull, u"w"},
        {"a CR alone ends a section header", "[a]\rk=1\r[s]\rk=2", u"s", u"k", u"d", kFull, u"2"},
        {"CR CR LF is an empty line between two", "[s]\r\r\nk=v\r\r\n", u"s", u"k", u"d", kFull, u"v"},
        {"last line without line end", "[s]\nk=v", u"s", u"k", u"d", kFull, u"v"},
        {"non-ASCII names fold", "[\xD0\xA0\xD0\xB0\xD0\xB7]\n\xCE\xA3=\xC3\xA9\n", u"\u0440\u0430\u0437",
         u"\u03C3", u"d", kFull, u"\u00E9"},
        {"line that is not UTF-8 reads in windows-1252", "[s]\nk=caf\xE9\nj=\xD0\xAF\n", u"s", u"k", u"d",
         kFull, u"caf\u00E9"},
        {"windows-1252 above 0x7F is not Latin-1", "[s]\nk=\x93\x80 5\x99\x94\x81\n", u"s", u"k", u"d", kFull,
         u"\u201C\u20AC 5\u2122\u201D\u0081"},
        {"windows-1252 names fold", "[\xC9t\xE9]\n\x8A=1\n", u"\u00E9T\u00C9", u"\u0161", u"d", kFull, u"1"},
        {"UTF-8 line beside it still reads as UTF-8", "[s]\nk=caf\xE9\nj=\xD0\xAF\n", u"s", u"j", u"d", kFull,
         u"\u042F"},
        {"UTF-8 name with a value that is not", "[s]\n\xD0\xAF=caf\xE9\n", u"s", u"\u044F", u"d", kFull,
         u"caf\u00E9"},
        {"value cut to the buffer minus one", "[s]\nk=abcdef\n", u"s", u"k", u"d", 4, u"abc"},
        {"default cut to the buffer minus one", "", u"s", u"k", u"abcdef", 3, u"ab"},
        {"buffer of one gives empty", "[s]\nk=v\n", u"s", u"k", u"d", 1, u""},
        {"cut never splits a surrogate pair", "[s]\nk=a\xF0\x9F\x98\x80\n", u"s", u"k", u"d", 3, u"a"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.file);
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, c.defaultValue, File(), c.buffer), c.expected);
    }
}

// The buffer of 1,000,000 is far larger than the value, so the limit that shows here is that of
// the function and not of the caller's buffer.
TEST_F(ProfileIniTest, StringReadIsLimitedTo32767Characters) {
    for (const std::size_t length : {kProfileBufferChars, kProfileBufferChars + 1}) {
        SCOPED_TRACE(length);
        // Makes length characters in which only the last is y. A value that just fits still ends
        // in y; one character more and the cut drops the y, so the result ends in x at the same
        // size.
        Put("[s]\nk=" + std::string(length - 1, 'x') + "y\n");
        const std::u16string value = GetPrivateProfileString(u"s", u"k", u"", File(), 1'000'000);
        ASSERT_EQ(value.size(), kProfileBufferChars);
        EXPECT_EQ(value.back(), length == kProfileBufferChars ? u'y' : u'x');
    }
}

// The string read gives its default for a missing key and an empty string for an empty value,
// which look alike when the default is empty. Here the first is nullopt and the second an empty
// string; a line without an equals sign counts as missing.
TEST_F(ProfileIniTest, FindTellsAMissingKeyFromAnEmptyValue) {
    Put("[s]\nempty=\nquoted = \"v\" \nplain\n");
    EXPECT_EQ(platform::FindPrivateProfileString(u"S", u"EMPTY", File()), std::optional<std::u16string>(u""));
    EXPECT_EQ(platform::FindPrivateProfileString(u"s", u"quoted", File()),
              std::optional<std::u16string>(u"v"));
    EXPECT_EQ(platform::FindPrivateProfileString(u"s", u"missing", File()), std::nullopt);
    EXPECT_EQ(platform::FindPrivateProfileString(u"s", u"plain", File()), std::nullopt);
    EXPECT_EQ(platform::FindPrivateProfileString(u"t", u"empty", File()), std::nullopt);
    Put("[s]\nk=" + std::string(kProfileBufferChars + 5, 'x') + "\n");
    // The length limit holds here too, although this function takes no buffer size: 5 characters
    // too many are cut off.
    EXPECT_EQ(platform::FindPrivateProfileString(u"s", u"k", File())->size(), kProfileBufferChars);
    Put(std::nullopt);
    EXPECT_EQ(platform::FindPrivateProfileString(u"s", u"empty", File()), std::nullopt);
}

struct IntCase {
    const char* name;
    // The whole line as it stands under [s], so that quotes and blanks around the value are part
    // of the case.
    const char* line; // nullptr: no such key
    std::int32_t expected;
};

TEST_F(ProfileIniTest, IntegerReadParsesLikeTheProfileRead) {
    // An empty value gives the default 99, but a quoted blank gives 0: once the quotes are gone
    // the value is a blank, which is not empty and has no digits. Digits are taken modulo 2^32 and
    // read as signed, so 4294967297 = 2^32 + 1 gives 1, 4294967295 gives -1 and 2147483648 = 2^31
    // gives INT32_MIN.
    const IntCase cases[] = {
        {"decimal", "k=42", 42},
        {"leading zeros", "k=007", 7},
        {"plus sign", "k=+5", 5},
        {"blanks before the sign", "k=\"  -17\"", -17},
        {"stops at the first non-digit", "k=12abc", 12},
        {"stops at a blank", "k=1 2", 1},
        {"no digits gives zero", "k=abc", 0},
        {"empty value gives the default", "k=", 99},
        {"blank value gives the default", "k=  \t", 99},
        {"empty quoted value gives the default", "k=\"\"", 99},
        {"quoted blank gives zero", "k=\" \"", 0},
        {"blank after the sign", "k=- 5", 0},
        {"two signs", "k=--5", 0},
        {"hexadecimal", "k=0x1F", 31},
        {"hexadecimal, capital X", "k=0X1f", 31},
        {"negative hexadecimal", "k=-0x10", -16},
        {"prefix without digits", "k=0x", 0},
        {"prefix then a non-digit", "k=0xg", 0},
        {"quotes removed first", "k=\"7\"", 7},
        {"wraps at 2^32", "k=4294967297", 1},
        {"all ones is -1", "k=4294967295", -1},
        {"just past the largest int", "k=2147483648", INT32_MIN},
        {"missing key gives the default", nullptr, 99},
        {"line without equals sign gives the default", "k", 99},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a line the section still exists and holds another key, so the default comes from
        // the missing key and not from a missing section.
        Put("[s]\n" + std::string(c.line != nullptr ? c.line : "other=1") + "\n");
        EXPECT_EQ(GetPrivateProfileInt(u"s", u"k", 99, File()), c.expected);
    }
    Put(std::nullopt);
    EXPECT_EQ(GetPrivateProfileInt(u"s", u"k", -1, File()), -1);
}

struct SectionCase {
    const char* name;
    std::optional<std::string_view> file;
    std::u16string_view section;
    std::size_t buffer;
    // A string of its own and not a view: with the s suffix the literal keeps its embedded NULs,
    // where a view made from the plain literal would end at the first one.
    std::u16string expected;
    // Whether at least one entry was left out for want of room. A missing section or file is not a
    // truncation.
    bool truncated;
};

TEST_F(ProfileIniTest, SectionReadHandsOutTheLinesAsWritten) {
    // Each entry ends in a NUL and one more NUL closes the list. In the exact fit "ab=1" and
    // "cd=2" take 5 characters each and the closing NUL one, which makes 11; with 10 the second
    // entry is dropped whole instead of being cut. A section without entries gives the closing NUL
    // alone, a missing section an empty string, and a buffer of 0 has no room even for the NUL.
    const SectionCase cases[] = {
        {"lines trimmed, otherwise as written; comments and blanks skipped",
         "[s]\n  a = b  \n; note\n\n  flag  \nk=\"q\"\n[t]\nx=1\n", u"s", kFull, u"a = b\0flag\0k=\"q\"\0\0"s,
         false},
        {"missing section", "[s]\nx=1\n", u"t", kFull, u""s, false},
        {"missing file", std::nullopt, u"s", kFull, u""s, false},
        {"section without entries", "[s]\n; only a note\n[t]\nx=1\n", u"s", kFull, u"\0"s, false},
        {"name matched without case and blanks", "[ Sec ]\nx=1\n", u"sEC", kFull, u"x=1\0\0"s, false},
        {"first of duplicate sections only", "[s]\na=1\n[S]\nb=2\n", u"s", kFull, u"a=1\0\0"s, false},
        {"lines before the first section not part of it", "x=1\n[s]\ny=2\n", u"s", kFull, u"y=2\0\0"s, false},
        {"CR LF line ends", "[s]\r\na=1\r\nb\r\n", u"s", kFull, u"a=1\0b\0\0"s, false},
        {"CR line ends", "[s]\ra=1\rb\r[t]\rc=2", u"s", kFull, u"a=1\0b\0\0"s, false},
        {"exact fit", "[s]\nab=1\ncd=2\n", u"s", 11, u"ab=1\0cd=2\0\0"s, false},
        {"entry that does not fit whole is dropped", "[s]\nab=1\ncd=2\n", u"s", 10, u"ab=1\0\0"s, true},
        {"no room for any entry", "[s]\nab=1\n", u"s", 2, u"\0"s, true},
        {"buffer of zero", "[s]\nab=1\n", u"s", 0, u""s, true},
    };
    for (const SectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.file);
        // Starts as the opposite of the expected value, so a row passes only if the function
        // really sets the flag, also when nothing was cut.
        bool truncated = !c.truncated;
        EXPECT_EQ(GetPrivateProfileSection(c.section, File(), c.buffer, &truncated), c.expected);
        EXPECT_EQ(truncated, c.truncated);
    }
}

TEST_F(ProfileIniTest, SectionOf32767CharactersFitsAndOneMoreDoesNot) {
    // "a=1" and its NUL take 4 characters; the long entry's NUL one more.
    for (const std::size_t sectionChars : {kProfileBufferChars, kProfileBufferChars + 1}) {
        SCOPED_TRACE(sectionChars);
        // Takes off the 4 characters of the first entry, the NUL of this one and the 2 of "k=".
        // For 32767 that leaves 32760 times v, an entry of 32762 characters, and 4 + 32762 + 1 =
        // 32767 in all.
        const std::string longEntry = "k=" + std::string(sectionChars - 4 - 1 - 2, 'v');
        Put("[s]\na=1\n" + longEntry + "\n");
        bool truncated = false;
        const std::u16string text = GetPrivateProfileSection(u"s", File(), kFull, &truncated);
        if (sectionChars == kProfileBufferChars) {
            EXPECT_FALSE(truncated);
            EXPECT_EQ(text, u"a=1\0"s + Wide(longEntry) + u"\0\0"s);
            // The closing NUL comes on top of the characters of the section, which fills the
            // buffer to its last place.
            EXPECT_EQ(text.size(), kFull);
        } else {
            EXPECT_TRUE(truncated);
            // One character too many costs the whole long entry; the short one before it is still
            // returned and properly closed.
            EXPECT_EQ(text, u"a=1\0\0"s);
        }
    }
}

struct WriteCase {
    const char* name;
    std::optional<std::string_view> before; // nullopt: no file
    std::u16string_view section;
    // nullopt for both key and value deletes the section; a key with a value of nullopt deletes
    // that key. An empty value is neither, it is written as "k=".
    std::optional<std::u16string_view> key;
    std::optional<std::u16string_view> value;
    bool ok;
    // The exact bytes expected afterwards, or nullopt if there must be no file.
    std::optional<std::string_view> after;
};

// Replacing touches only the first section and key that match, the ones a read would find.
// Deleting takes the duplicates too, since otherwise a hidden later entry would come to light and
// the key would seem to live on.
TEST_F(ProfileIniTest, WritesChangeOnlyWhatTheyMust) {
    constexpr std::nullopt_t none = std::nullopt;
    // A new key goes directly after the last entry of its section, so that blank lines and notes
    // standing before the next header stay with that header. New lines take the line end the file
    // already uses, or LF if it has none, and a last line without an end gets one first. Text that
    // would change the structure is refused: the value "2", line break, "[t]" would otherwise open
    // a section t.
    const WriteCase cases[] = {
        {"value replaced, comments, order and spacing kept", "; top\n[a]\nx=1\n\n[s]\n  Port = 80\nhost=h\n",
         u"S", u"port", u"81", true, "; top\n[a]\nx=1\n\n[s]\n  Port = 81\nhost=h\n"},
        {"blanks after the old value go", "[s]\nk=old \t\n", u"s", u"k", u"new", true, "[s]\nk=new\n"},
        {"quoted value replaced whole", "[s]\nk = \"old\"\n", u"s", u"k", u"new", true, "[s]\nk = new\n"},
        {"empty value leaves no blank behind", "[s]\nk = old\n", u"s", u"k", u"", true, "[s]\nk =\n"},
        {"value into an empty one", "[s]\nk=\n", u"s", u"k", u"v", true, "[s]\nk=v\n"},
        {"missing key after the last entry, before blanks and notes of the next section",
         "[s]\na=1\n\n; about t\n[t]\nb=2\n", u"s", u"c", u"3", true,
         "[s]\na=1\nc=3\n\n; about t\n[t]\nb=2\n"},
        {"missing key in an empty section", "[s]\n[t]\n", u"s", u"k", u"v", true, "[s]\nk=v\n[t]\n"},
        {"missing section at the end", "[a]\nx=1\n", u"s", u"k", u"v", true, "[a]\nx=1\n[s]\nk=v\n"},
        {"missing key when the last line has no line end", "[a]\nx=1", u"a", u"y", u"2", true,
         "[a]\nx=1\ny=2\n"},
        {"missing section when the last line has no line end", "[a]\nx=1", u"s", u"k", u"v", true,
         "[a]\nx=1\n[s]\nk=v\n"},
        {"CR LF kept when replacing", "[a]\r\nx=1\r\ny=2\r\n", u"a", u"x", u"9", true,
         "[a]\r\nx=9\r\ny=2\r\n"},
        {"CR LF used for a new key", "[a]\r\nx=1\r\n", u"a", u"y", u"2", true, "[a]\r\nx=1\r\ny=2\r\n"},
        {"CR LF used for a new section", "[a]\r\nx=1\r\n", u"s", u"k", u"v", true,
         "[a]\r\nx=1\r\n[s]\r\nk=v\r\n"},
        {"CR alone kept when replacing", "[a]\rx=1\ry=2\r", u"a", u"x", u"9", true, "[a]\rx=9\ry=2\r"},
        {"CR alone used for a new key after a last line without one", "[a]\rx=1", u"a", u"y", u"2", true,
         "[a]\rx=1\ry=2\r"},
        {"CR alone used for a new section", "[a]\rx=1\r", u"s", u"k", u"v", true, "[a]\rx=1\r[s]\rk=v\r"},
        {"key in a CR file deleted", "[a]\rx=1\ry=2\r", u"a", u"x", none, true, "[a]\ry=2\r"},
        {"byte-order mark kept", "\xEF\xBB\xBF[a]\nx=1\n", u"a", u"x", u"2", true, "\xEF\xBB\xBF[a]\nx=2\n"},
        {"byte-order mark alone", "\xEF\xBB\xBF", u"s", u"k", u"v", true, "\xEF\xBB\xBF[s]\nk=v\n"},
        {"keys before the first section untouched", "k=1\n[s]\nk=2\n", u"s", u"k", u"3", true,
         "k=1\n[s]\nk=3\n"},
        {"first of duplicate sections written", "[s]\na=1\n[s]\nb=2\n", u"s", u"b", u"9", true,
         "[s]\na=1\nb=9\n[s]\nb=2\n"},
        {"first of duplicate keys written", "[s]\nk=1\nk=2\n", u"s", u"k", u"3", true, "[s]\nk=3\nk=2\n"},
        {"line without equals sign is not taken for the key", "[s]\nflag\n", u"s", u"flag", u"1", true,
         "[s]\nflag\nflag=1\n"},
        {"names written trimmed, as given", "", u" New Sec ", u" Key ", u"v", true, "[New Sec]\nKey=v\n"},
        {"value written as UTF-8", "", u"s", u"k", u"\u0437\U0001F600", true,
         "[s]\nk=\xD0\xB7\xF0\x9F\x98\x80\n"},
        {"lines that are not UTF-8 kept byte for byte", "[s]\nname=caf\xE9\x93\nk=1\n", u"s", u"k", u"2",
         true, "[s]\nname=caf\xE9\x93\nk=2\n"},
        {"key deleted", "[s]\na=1\nk=2\nb=3\n", u"s", u"K", none, true, "[s]\na=1\nb=3\n"},
        {"key deleted with its duplicates", "[s]\nk=1\n;c\nK=2\n", u"s", u"k", none, true, "[s]\n;c\n"},
        {"last key without line end deleted", "[s]\na=1\nk=2", u"s", u"k", none, true, "[s]\na=1\n"},
        {"deleting a missing key changes nothing", "[s]\na=1", u"s", u"k", none, true, "[s]\na=1"},
        {"section deleted up to its last entry", "[a]\nx=1\n[s]\n; inner\ny=2\n\n; about b\n[b]\nz=3\n", u"s",
         none, none, true, "[a]\nx=1\n\n; about b\n[b]\nz=3\n"},
        {"section deleted with its duplicates", "[s]\nx=1\n[a]\n[ S ]\ny=2\n", u"s", none, none, true,
         "[a]\n"},
        {"last section without line end deleted", "[a]\nx=1\n[s]\ny=2", u"s", none, none, true, "[a]\nx=1\n"},
        {"deleting a missing section changes nothing", "[a]\nx=1\n", u"s", none, none, true, "[a]\nx=1\n"},
        {"missing file created", none, u"s", u"k", u"v", true, "[s]\nk=v\n"},
        {"deleting from a missing file creates none", none, u"s", u"k", none, true, none},
        {"value with a line break refused", "[s]\nk=1\n", u"s", u"k", u"2\n[t]", false, "[s]\nk=1\n"},
        {"key with an equals sign refused", "[s]\n", u"s", u"a=b", u"1", false, "[s]\n"},
        {"key that would read as a comment refused", "[s]\n", u"s", u";k", u"1", false, "[s]\n"},
        {"key that would read as a section refused", "[s]\n", u"s", u"[t]", u"1", false, "[s]\n"},
        {"empty key refused", "[s]\n", u"s", u" ", u"1", false, "[s]\n"},
        {"empty section refused", "[s]\n", u"", u"k", u"1", false, "[s]\n"},
        {"section with a line break refused", none, u"s\nt", u"k", u"1", false, none},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.before);
        EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, File()), c.ok);
        // Compared for refused writes as well: a failure has to leave the bytes as they were and
        // must not create a missing file.
        EXPECT_EQ(Get(), c.after);
    }
}

// The second write names the section in other case and must land in the one already there, next to
// host, which the section read at the end shows. That read also shows each key spelled as it was
// first written.
TEST_F(ProfileIniTest, WrittenValuesReadBack) {
    ASSERT_TRUE(WritePrivateProfileString(u"Agent Server", u"host", u"10.0.0.1", File()));
    ASSERT_TRUE(WritePrivateProfileString(u"agent server", u"PORT", u"-7", File()));
    ASSERT_TRUE(WritePrivateProfileString(u"language", u"0", u"\u4E2D\u6587", File()));
    EXPECT_EQ(GetPrivateProfileString(u"AGENT SERVER", u"Host", u"", File()), u"10.0.0.1");
    EXPECT_EQ(GetPrivateProfileInt(u"agent server", u"port", 0, File()), -7);
    EXPECT_EQ(GetPrivateProfileString(u"language", u"0", u"", File()), u"\u4E2D\u6587");
    EXPECT_EQ(GetPrivateProfileSection(u"agent server", File()), u"host=10.0.0.1\0PORT=-7\0\0"s);
}

// A write may create the file but not the folder it belongs in. The parent is checked because a
// folder made along the way would remain even if the call reported failure.
TEST_F(ProfileIniTest, WriteIntoAMissingFolderFails) {
    const fs::path missing = folder_.Path() / "missing" / "system.ini";
    EXPECT_FALSE(WritePrivateProfileString(u"s", u"k", u"v", Wide(missing.string())));
    EXPECT_FALSE(fs::exists(missing.parent_path()));
}

// On POSIX systems a new file can be renamed over a read-only one if the folder is writable, so
// the mode of the file does not stop a replacement by itself. The test asks for the refusal all
// the same, for a changed value and for a deleted key, with content and mode left alone.
TEST_F(ProfileIniTest, ReadOnlyFileIsNotWritten) {
    Put("[s]\nk=1\n");
    fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(WritePrivateProfileString(u"s", u"k", u"2", File()));
    EXPECT_FALSE(WritePrivateProfileString(u"s", u"k", std::nullopt, File()));
    EXPECT_EQ(Get(), "[s]\nk=1\n");
    EXPECT_EQ(fs::status(path_).permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // Once the caller clears the attribute the write goes through.
    fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(WritePrivateProfileString(u"s", u"k", u"2", File()));
    EXPECT_EQ(Get(), "[s]\nk=2\n");
}

// Covers a replaced value and an added section, as both rewrite the file. The mode differs from
// what a new file usually gets, so losing it on the way would show.
TEST_F(ProfileIniTest, ReplacedFileKeepsItsPermissionsAndLeavesNoTemporaryFile) {
    Put("[s]\nk=1\n");
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(path_, mode);
    ASSERT_TRUE(WritePrivateProfileString(u"s", u"k", u"2", File()));
    ASSERT_TRUE(WritePrivateProfileString(u"t", u"k", u"3", File()));
    EXPECT_EQ(fs::status(path_).permissions(), mode);
    // Lists the whole folder instead of looking for one particular name, so a leftover file is
    // found whatever it is called.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.Path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"system.ini"});
}

// On Linux a backslash is an ordinary character in a file name. Unless the functions turn it into
// a slash, the read would miss the file and the write would create an oddly named one beside the
// folder.
TEST_F(ProfileIniTest, ProgramPathsWithBackslashesReachTheFile) {
    Put("[s]\nk=v\n");
    const std::u16string programPath = Wide(folder_.Path().string() + "\\system.ini");
    EXPECT_EQ(GetPrivateProfileString(u"s", u"k", u"", programPath), u"v");
    EXPECT_TRUE(WritePrivateProfileString(u"s", u"k", u"w", programPath));
    EXPECT_EQ(Get(), "[s]\nk=w\n");
}

// Replacing the file at the path as given would put a regular file in the place of the link and
// leave the target with its old content. Get reads the target under its own path, so it sees
// whether the change arrived there.
TEST_F(ProfileIniTest, WriteThroughASymbolicLinkChangesItsTarget) {
    Put("[s]\nk=1\n");
    const fs::path link = folder_.Path() / "link.ini";
    fs::create_symlink(path_, link);
    ASSERT_TRUE(WritePrivateProfileString(u"s", u"k", u"2", Wide(link.string())));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Get(), "[s]\nk=2\n");
}

// An operator's system.ini kept elsewhere (a configuration folder) and linked into the program folder: a
// write changes that file in its own folder and the link stays, also when the file is not there yet.
TEST_F(ProfileIniTest, WriteThroughALinkIntoAnotherFolderKeepsTheLink) {
    const fs::path etc = folder_.Path() / "etc";
    fs::create_directories(etc);
    std::ofstream(etc / "system.ini", std::ios::binary) << "[s]\r\nk=1\r\n";
    const fs::path install = folder_.Path() / "install";
    fs::create_directories(install);
    // A relative target counts from the folder of the link, install, and not from the current
    // folder of the process.
    fs::create_symlink("../etc/system.ini", install / "system.ini");
    // The target does not exist yet: the write below has to create agent.ini in etc and must not
    // replace the dangling link.
    fs::create_symlink(etc / "agent.ini", install / "agent.ini");

    ASSERT_TRUE(WritePrivateProfileString(u"s", u"k", u"2", Wide((install / "system.ini").string())));
    ASSERT_TRUE(WritePrivateProfileString(u"s", u"k", u"3", Wide((install / "agent.ini").string())));
    for (const char* name : {"system.ini", "agent.ini"}) {
        EXPECT_TRUE(fs::is_symlink(install / name)) << name;
    }
    EXPECT_EQ(platform::ReadWholeFile((etc / "system.ini").string()), "[s]\r\nk=2\r\n");
    EXPECT_EQ(GetPrivateProfileString(u"s", u"k", u"", Wide((install / "agent.ini").string())), u"3");
    // A temporary file would have to lie beside the target to be renamed onto it, so etc is the
    // folder searched for leftovers. The names are sorted because a directory is listed in no
    // fixed order.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(etc)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"agent.ini", "system.ini"}));
}

TEST_F(ProfileIniTest, Utf16FilesReadAsWindowsHoldsThem) {
    const struct {
        const char* name;
        // Holds the bytes themselves, since UTF-16 text is full of zero bytes at which a view made
        // from a literal would stop.
        std::string file;
        std::u16string_view section;
        std::u16string_view key;
        std::u16string expected;
    } cases[] = {
        {"little-endian with CR LF", Utf16(u"[Agent Server]\r\nhost = 10.0.0.1 \r\nport=47001\r\n"),
         u"agent server", u"HOST", u"10.0.0.1"},
        {"names and values beyond ASCII",
         Utf16(u"[\u042F\u0437\u044B\u043A]\r\n\u00C9t\u00E9=\u4E2D\u6587\r\n"), u"\u044F\u0437\u044B\u043A",
         u"\u00E9T\u00C9", u"\u4E2D\u6587"},
        {"a unit that is no UTF-8 lead", Utf16(u"[s]\r\nk=caf\u00E9\r\n"), u"s", u"k", u"caf\u00E9"},
        {"big-endian", Utf16(u"[s]\r\nk=\u20AC\r\n", false), u"s", u"k", u"\u20AC"},
        {"CR alone", Utf16(u"[s]\rk=1\rj=2\r"), u"s", u"j", u"2"},
        {"LF and no line end at the end", Utf16(u"[s]\nk=\"q\""), u"s", u"k", u"q"},
        {"missing key", Utf16(u"[s]\r\nk=1\r\n"), u"s", u"x", u"default"},
        {"a mark alone", Utf16(u""), u"s", u"k", u"default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.file);
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, u"default", File()), c.expected);
    }
    // The integer and section reads go through the same decoding: the empty value gives the
    // default -1, and " flag " is handed out trimmed although it has no equals sign.
    Put(Utf16(u"[s]\r\nport=47001\r\nempty=\r\n flag \r\n"));
    EXPECT_EQ(GetPrivateProfileInt(u"s", u"port", -1, File()), 47001);
    EXPECT_EQ(GetPrivateProfileInt(u"s", u"empty", -1, File()), -1);
    EXPECT_EQ(GetPrivateProfileSection(u"s", File()), u"port=47001\0empty=\0flag\0\0"s);
}

// The file must come back in the byte order it had, with its mark and with line ends of its own
// kind. Where there is only a mark there is no line end to copy, so LF is used.
TEST_F(ProfileIniTest, Utf16FilesAreWrittenBackInTheirOwnEncodingAndLineEnds) {
    constexpr std::nullopt_t none = std::nullopt;
    // Two rows hold data that is not valid UTF-16, a single byte after the last whole unit and a
    // surrogate without its partner. Both must survive a write to another key, so untouched text
    // may not be lost in a conversion to another encoding and back.
    const struct {
        const char* name;
        std::string before;
        std::u16string_view section;
        std::optional<std::u16string_view> key;
        std::optional<std::u16string_view> value;
        std::string after;
    } cases[] = {
        {"value replaced", Utf16(u"[s]\r\nk = 1\r\nj=2\r\n"), u"s", u"k", u"\u4E2D",
         Utf16(u"[s]\r\nk = \u4E2D\r\nj=2\r\n")},
        {"key added with the file's CR LF", Utf16(u"[s]\r\nk=1\r\n\r\n[t]\r\n"), u"s", u"j", u"2",
         Utf16(u"[s]\r\nk=1\r\nj=2\r\n\r\n[t]\r\n")},
        {"section added with the file's CR", Utf16(u"[s]\rk=1"), u"T", u"j", u"\u00E9",
         Utf16(u"[s]\rk=1\r[T]\rj=\u00E9\r")},
        {"key deleted", Utf16(u"[s]\r\nk=1\r\nj=2\r\n"), u"s", u"k", none, Utf16(u"[s]\r\nj=2\r\n")},
        {"section deleted", Utf16(u"[s]\r\nk=1\r\n[t]\r\nj=2\r\n"), u"s", none, none,
         Utf16(u"[t]\r\nj=2\r\n")},
        {"big-endian stays big-endian", Utf16(u"[s]\r\nk=1\r\n", false), u"s", u"k", u"2",
         Utf16(u"[s]\r\nk=2\r\n", false)},
        {"a mark alone", Utf16(u""), u"s", u"k", u"v", Utf16(u"[s]\nk=v\n")},
        {"an odd last byte kept", Utf16(u"[s]\r\nk=1\r\n") + "!", u"s", u"k", u"2",
         Utf16(u"[s]\r\nk=2\r\n") + "!"},
        {"a lone surrogate elsewhere kept", Utf16(u"[s]\r\nx=\xD800\r\nk=1\r\n"), u"s", u"k", u"2",
         Utf16(u"[s]\r\nx=\xD800\r\nk=2\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.before);
        EXPECT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, File()));
        EXPECT_EQ(Get(), c.after);
    }
}

TEST_F(ProfileIniTest, BytesThatAreNotUtf8ReadInTheLegacyCodePageThatIsSet) {
    // [s] k in the Chinese Windows code page (936), j in UTF-8: both read "zhong wen".
    const std::string file = "[s]\nk=\xD6\xD0\xCE\xC4\nj=\xE4\xB8\xAD\xE6\x96\x87\n";
    Put(file);
    EXPECT_EQ(platform::LegacyCodePage(), "windows-1252");
    // D6 is a UTF-8 lead byte but D0 cannot follow it, so the value is not UTF-8 and each of its
    // four bytes becomes one character of windows-1252.
    EXPECT_EQ(GetPrivateProfileString(u"s", u"k", u"", File()), u"\u00D6\u00D0\u00CE\u00C4");

    ASSERT_TRUE(platform::SetLegacyCodePage("936"));
    // The page is reported under one fixed name, whichever spelling was used to set it.
    EXPECT_EQ(platform::LegacyCodePage(), "CP936");
    // In this page two bytes make one character: D6 D0 gives U+4E2D and CE C4 gives U+6587. The
    // value of j is valid UTF-8 and reads the same under either page.
    EXPECT_EQ(GetPrivateProfileString(u"s", u"k", u"", File()), u"\u4E2D\u6587");
    EXPECT_EQ(GetPrivateProfileString(u"s", u"j", u"", File()), u"\u4E2D\u6587");
    ASSERT_TRUE(WritePrivateProfileString(u"s", u"n", u"1", File()));
    // Adding a key leaves the bytes of the other lines alone; the page decides how they are read,
    // and they are not converted.
    EXPECT_EQ(Get(), file + "n=1\n");

    // An unknown name is refused and the page set before stays in force.
    EXPECT_FALSE(platform::SetLegacyCodePage("no-such-code-page"));
    EXPECT_EQ(platform::LegacyCodePage(), "CP936");
    for (const char* name : {"windows-1252", "1252", "CP1252", ""}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(platform::SetLegacyCodePage(name));
        EXPECT_EQ(platform::LegacyCodePage(), "windows-1252");
    }
    ASSERT_TRUE(platform::SetLegacyCodePage("windows-1251"));
    Put("[s]\nk=\xC4\xE0\n");
    EXPECT_EQ(GetPrivateProfileString(u"s", u"k", u"", File()), u"\u0414\u0430");
}

TEST_F(ProfileIniTest, AnUnchangedFileIsReadOnceAndEveryChangeIsSeen) {
    // Moves the modification time an hour back, so that the file does not look freshly written.
    // Reads are counted below only for files treated this way.
    const auto settle = [](const fs::path& path) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    const auto value = [this] { return GetPrivateProfileString(u"s", u"k", u"none", File()); };
    Put("[s]\nk=1\n");
    settle(path_);
    // The counter runs for the whole process and other tests add to it, so only the difference is
    // checked.
    const std::uint64_t before = platform::ProfileFileReads();
    EXPECT_EQ(value(), u"1");
    EXPECT_EQ(GetPrivateProfileInt(u"s", u"k", 0, File()), 1);
    EXPECT_EQ(GetPrivateProfileSection(u"s", File()), u"k=1\0\0"s);
    // The string, integer and section reads share one parse of the file, so three calls cost one
    // read.
    EXPECT_EQ(platform::ProfileFileReads(), before + 1);

    const fs::path other = folder_.Path() / "other.ini";
    // The order of the rows matters, as each change works on what the one before left behind:
    // "back as a link", for instance, needs the path freed by "removed".
    const struct {
        const char* name;
        std::function<void()> change;
        std::u16string expected;
    } changes[] = {
        {"same size in place, modification time put back",
         [&] {
             const fs::file_time_type time = fs::last_write_time(path_);
             // In "[s]", line break, "k=1" the digit is at offset 6, so one byte changes and the
             // size stays the same. The temporary stream closes with the statement, before the
             // time is put back.
             std::fstream(path_, std::ios::in | std::ios::out | std::ios::binary).seekp(6) << '2';
             // Size, inode and modification time now match the old ones. The change time kept by
             // the file system still moves, as setting the modification time updates it.
             fs::last_write_time(path_, time);
         },
         u"2"},
        {"same size in place just now",
         [&] { std::fstream(path_, std::ios::in | std::ios::out | std::ios::binary).seekp(6) << '3'; }, u"3"},
        {"replaced by a file of the same size and time",
         [&] {
             std::ofstream(other, std::ios::binary) << "[s]\nk=4\n";
             fs::last_write_time(other, fs::last_write_time(path_));
             // The renamed file has the old size and modification time but is another file, so its
             // identity has to be part of the comparison.
             fs::rename(other, path_);
         },
         u"4"},
        {"written through the profile functions",
         [&] { ASSERT_TRUE(WritePrivateProfileString(u"s", u"k", u"5", File())); }, u"5"},
        {"grown", [&] { std::ofstream(path_, std::ios::app) << "j=1\n"; }, u"5"},
        {"removed", [&] { fs::remove(path_); }, u"none"},
        {"back as a link",
         [&] {
             std::ofstream(other, std::ios::binary) << "[s]\nk=6\n";
             fs::create_symlink(other, path_);
         },
         u"6"},
        {"link to another target",
         [&] {
             const fs::path third = folder_.Path() / "third.ini";
             std::ofstream(third, std::ios::binary) << "[s]\nk=7\n";
             // Gives the new target the size and time of the old one. The link still has the same
             // path, so only looking at the file it leads to reveals the change.
             fs::last_write_time(third, fs::last_write_time(other));
             fs::remove(path_);
             fs::create_symlink(third, path_);
         },
         u"7"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(value(), value()); // the parse is in use before the change
        c.change();
        EXPECT_EQ(value(), c.expected);
        // Ages the file again, so that the next row starts from one that no longer looks freshly
        // written. After the row that removes it there is nothing to age, and canonical would
        // throw.
        if (fs::exists(path_)) {
            settle(fs::canonical(path_));
        }
    }

    // Text decoded in one code page is decoded again in the next.
    Put("[s]\nk=\xC4\n");
    settle(path_);
    EXPECT_EQ(value(), u"\u00C4");
    ASSERT_TRUE(platform::SetLegacyCodePage("1251"));
    EXPECT_EQ(value(), u"\u0414");
    // Naming the page in use again, under any of its names, keeps the parse.
    const std::uint64_t decoded = platform::ProfileFileReads();
    ASSERT_TRUE(platform::SetLegacyCodePage("windows-1251"));
    EXPECT_EQ(value(), u"\u0414");
    // The change of page before this cost a new read, but setting the same page under another name
    // must not, so the count stands still.
    EXPECT_EQ(platform::ProfileFileReads(), decoded);
}

// Settings files that are not files: none may block, exhaust memory or be replaced by a write.
TEST_F(ProfileIniTest, OnlyARegularFileOfBoundedSizeIsReadOrWritten) {
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each gets the
        // path at which to make its object.
        void (*make)(const fs::path& path);
        std::error_code error;
    } cases[] = {
        {"FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         platform::FileError::NotRegularFile},
        {"link to a device that never ends",
         [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
         platform::FileError::NotRegularFile},
        {"folder", [](const fs::path& path) { fs::create_directory(path); },
         std::make_error_code(std::errc::is_a_directory)},
        {"file above the limit",
         [](const fs::path& path) {
             std::ofstream(path) << "[s]\nk=v\n";
             // Grows the file to one byte above the limit without writing that much, since the
             // added part is filled with zeros by the file system.
             fs::resize_file(path, platform::kMaxProfileFileBytes + 1);
         },
         platform::FileError::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The object of the previous row may be a folder. A link is removed itself and not
        // followed, so the device behind it is not touched.
        fs::remove_all(path_);
        c.make(path_);
        // Looks at the link and not at its target, so a write that replaced the link or the FIFO
        // with a regular file would show as another type.
        const fs::file_type type = fs::symlink_status(path_).type();
        EXPECT_EQ(platform::CheckProfileFile(File()), c.error);
        EXPECT_EQ(GetPrivateProfileString(u"s", u"k", u"d", File()), u"d");
        EXPECT_EQ(GetPrivateProfileInt(u"s", u"k", 7, File()), 7);
        EXPECT_EQ(GetPrivateProfileSection(u"s", File()), u"");
        EXPECT_FALSE(WritePrivateProfileString(u"s", u"k", u"w", File()));
        EXPECT_FALSE(WritePrivateProfileString(u"s", std::nullopt, std::nullopt, File()));
        EXPECT_EQ(fs::symlink_status(path_).type(), type);
    }
    fs::remove_all(path_);
    // The header and "k=" take 6 bytes, so with kMaxProfileFileBytes - 7 times x the file ends one
    // byte under the limit and must be accepted.
    Put("[s]\nk=" + std::string(platform::kMaxProfileFileBytes - 7, 'x'));
    EXPECT_EQ(platform::CheckProfileFile(File()), std::error_code());
    EXPECT_EQ(GetPrivateProfileString(u"s", u"k", u"d", File(), 3), u"xx");
    Put(std::nullopt);
    EXPECT_EQ(platform::CheckProfileFile(File()), std::make_error_code(std::errc::no_such_file_or_directory));
}

// A write reads the file, changes one key and puts the whole content back. If two writers started
// from the same old content, the later one would wipe out the key of the earlier. Each of the 4 *
// 20 = 80 keys is different, so any key missing at the end is a lost change.
TEST_F(ProfileIniTest, ConcurrentWritersLoseNoChange) {
    constexpr int kThreads = 4;
    constexpr int kKeysEach = 20;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int k = 0; k < kKeysEach; ++k) {
                WritePrivateProfileString(u"s", Wide("k" + std::to_string(t) + "_" + std::to_string(k)), u"1",
                                          File());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeysEach; ++k) {
            const std::u16string key = Wide("k" + std::to_string(t) + "_" + std::to_string(k));
            EXPECT_EQ(GetPrivateProfileInt(u"s", key, 0, File()), 1) << t << "_" << k;
        }
    }
}

} // namespace

namespace {

// Several writes in one replacement of the file leave exactly the bytes the same writes leave one at a
// time: replaced values, new keys in their section in the order written, new sections at the end, a
// key written twice, a file without a final line break, CR LF and UTF-16 files.
struct BatchCase {
    // Also becomes the last part of the test's name through the function given at the
    // instantiation, so it has to be unique and made of letters and digits only.
    const char* name;
    std::string file;
    // Applied in this order; where a key occurs twice, the later value stays.
    std::vector<platform::ProfileWrite> writes;
};

class ProfileBatchWrite : public ::testing::TestWithParam<BatchCase> {};

// The single writes serve as the reference, whose results the tables above check byte for byte.
// Both files start with the same bytes in the same folder, so a difference can only come from the
// batch.
TEST_P(ProfileBatchWrite, LeavesTheBytesOfTheSameWritesOneAtATime) {
    platform::testing::ScratchFolder dir;
    const fs::path one = dir / "one.ini";
    const fs::path batch = dir / "batch.ini";
    for (const fs::path& path : {one, batch}) {
        std::ofstream(path, std::ios::binary) << GetParam().file;
    }
    for (const platform::ProfileWrite& write : GetParam().writes) {
        ASSERT_TRUE(WritePrivateProfileString(write.section, write.key, write.value, Wide(one.string())));
    }
    ASSERT_TRUE(platform::WritePrivateProfileStrings(GetParam().writes, Wide(batch.string())));
    EXPECT_EQ(platform::ReadWholeFile(batch.string()), platform::ReadWholeFile(one.string()));
}

// In the second case the result is [a] with k=9 and n=2, then [new] with k=2 and j=3, then
// [second] with k=1. The batch has to find sections and keys that it added itself a moment before,
// also when they are named in other case, as K is for k.
INSTANTIATE_TEST_SUITE_P(
    Files, ProfileBatchWrite,
    ::testing::Values(
        BatchCase{"replacedAndAdded",
                  "[hall]\na.txt = 1\n; note\nb.txt=1\n\n[other]\nx=1\n",
                  {{u"hall", u"a.txt", u"2"},
                   {u"hall", u"c.txt", u"1"},
                   {u"HALL", u"d.txt", u"1"},
                   {u"hall", u"b.txt", u""},
                   {u"other", u"y", u"5"}}},
        BatchCase{"newSectionsAndAKeyWrittenTwice",
                  "[a]\nk=1",
                  {{u"new", u"k", u"1"},
                   {u"a", u"n", u"1"},
                   {u"second", u"k", u"1"},
                   {u"new", u"K", u"2"},
                   {u"new", u"j", u"3"},
                   {u"a", u"k", u"9"},
                   {u"a", u"n", u"2"}}},
        BatchCase{"crLfAndNothingChanged", "[s]\r\nk=1\r\n", {{u"s", u"k", u"1"}, {u"s", u"m", u"2"}}},
        BatchCase{"utf16", Utf16(u"[s]\r\nk=1\r\n"), {{u"s", u"k", u"\u4e2d"}, {u"t", u"k", u"1"}}},
        BatchCase{"emptyFile", "", {{u"s", u"k", u"1"}, {u"s", u"l", u"2"}}}),
    [](const auto& p) { return std::string(p.param.name); });

// The first write is valid on its own and comes before the bad one, whose key holds an equals
// sign. That k keeps the value 1 shows that nothing reaches the file before the whole batch has
// been accepted.
TEST(ProfileBatchWriteRefusal, OneBadWriteMakesNoneOfThem) {
    platform::testing::ScratchFolder dir;
    const fs::path path = dir / "f.ini";
    std::ofstream(path) << "[s]\nk=1\n";
    const std::vector<platform::ProfileWrite> writes = {{u"s", u"k", u"2"}, {u"s", u"bad=key", u"1"}};
    EXPECT_FALSE(platform::WritePrivateProfileStrings(writes, Wide(path.string())));
    EXPECT_EQ(platform::ReadWholeFile(path.string()), "[s]\nk=1\n");
}

} // namespace
