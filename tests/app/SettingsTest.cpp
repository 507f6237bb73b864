/*
 * Checks the ini file reader and writer, the lookup of paths below the program folder, and the
 * named settings of system.ini. The CIniFile tests work on one file in a scratch folder and cover
 * trimming, defaults, walking through sections and writing. The SystemIni tests redirect the
 * program folder to a scratch folder, write a system.ini there and call the readers, most of them
 * through two tables that hold the expected results with and without a file. The program folder
 * override and the code page for text that is not UTF-8 outlive a single call, so the tests have
 * to undo both.
 */
#include "app/Settings.h"

#include "platform/FileSystem.h"
#include "platform/ProfileIni.h"
#include "platform/Text.h"
#include "tests/platform/ScratchFolder.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace app {
namespace {

using platform::testing::ScratchFolder;

// Binary mode writes the line ends and UTF-16 bytes exactly as given, and an earlier file is
// replaced as a whole. The stream is closed on return, so the text can be read back at once.
void WriteText(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::u16string W(std::string_view text) {
    return platform::Utf8ToWide(text);
}

// The object is given its path while the file does not exist yet. The tests rely on SetFile
// keeping the path all the same: they create the file later, with Write or through the writers,
// and go on using the same object.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = folder_ / "system.ini";
        ini_.SetFile(W(path_));
    }
    void Write(std::string_view text) { WriteText(path_, text); }

    ScratchFolder folder_;
    std::string path_;
    CIniFile ini_;
};

// The name is appended to the folder and one slash exactly as it is, so backslashes in it stay
// backslashes. An empty name gives the folder with its closing slash.
TEST(ModulePathTest, IsTheProgramFolderWithTheNameAppended) {
    EXPECT_EQ(ModulePathNarrow(""), std::string(VESTIBAR_TEST_BIN_DIR) + "/");
    EXPECT_EQ(ModulePath(u"res\\xml\\set.xml"), W(std::string(VESTIBAR_TEST_BIN_DIR) + "/res\\xml\\set.xml"));
}

// Overrides behave like a stack: the end of the inner scope brings back the outer folder, and the
// end of the outer one the real folder. A missing closing slash is added, as for "/opt/game", and
// one that is there is not doubled, as for "/srv/other/".
TEST(ModulePathTest, ScopedFolderOverridesAndNestsAndRestores) {
    // Taken before the first override, to compare with after both have ended.
    const std::u16string real = ModulePath(u"a");
    {
        ScopedModuleFolder outer("/opt/game");
        EXPECT_EQ(ModulePath(u"system.ini"), u"/opt/game/system.ini");
        {
            ScopedModuleFolder inner("/srv/other/");
            EXPECT_EQ(ModulePathNarrow("x"), "/srv/other/x");
        }
        EXPECT_EQ(ModulePath(u"system.ini"), u"/opt/game/system.ini");
    }
    EXPECT_EQ(ModulePath(u"a"), real);
}

// A folder counts as existing too, and a backslash in the path works as a separator. The empty
// path does not exist.
TEST(FileExistsTest, AnswersForFilesFoldersAndMissingPaths) {
    ScratchFolder folder;
    WriteText(folder / "present.ini", "x");
    std::filesystem::create_directory(folder.Path() / "sub");
    const std::string base = folder.Path().string();
    const struct {
        std::string path;
        bool exists;
    } cases[] = {
        {"", false},           {base + "/present.ini", true},  {base + "\\present.ini", true},
        {base + "/sub", true}, {base + "/missing.ini", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(W(c.path)), c.exists) << c.path;
    }
}

// Cutting comes first, so the blank before a comment goes as well: "  word ;comment; more" becomes
// "  word " and then "word". Blanks inside the text stay, and a text that starts with a semicolon
// ends up empty. TrimValue needs no file, so none is set.
TEST(TrimValueTest, CutsAtTheFirstSemicolonThenTrimsBothEnds) {
    const struct {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"  word ;comment; more", u"word"},
        {u"\t in ner \r\n", u"in ner"},
        {u";everything", u""},
        {u"a;b", u"a"},
        {u"   ", u""},
        {u"", u""},
        {u"plain", u"plain"},
    };
    CIniFile ini;
    for (const auto& c : cases) {
        std::u16string value = c.in;
        ini.TrimValue(value);
        EXPECT_EQ(value, c.out) << platform::WideToUtf8(c.in);
    }
}

// The result only reports whether the file is there at that moment; it is no condition for using
// the object.
TEST_F(IniFileTest, SetFileReportsWhetherTheFileExists) {
    EXPECT_FALSE(ini_.SetFile(W(path_)));
    Write("[a]\r\nk=1\r\n");
    EXPECT_TRUE(ini_.SetFile(W(path_)));
    EXPECT_EQ(ini_.File(), W(path_));
}

// The blanks after the equals sign are gone even without trimming; what the flag decides is
// whether the comment is cut off. Section and key names match regardless of case.
TEST_F(IniFileTest, GetStringTrimsOnlyWhenAsked) {
    Write("[url]\r\nurl=  word ;comment\r\n");
    EXPECT_EQ(ini_.GetString(u"url", u"url", u"", true), u"word");
    EXPECT_EQ(ini_.GetString(u"URL", u"Url", u"", true), u"word");
    EXPECT_EQ(ini_.GetString(u"url", u"url", u"", false), u"word ;comment");
}

// The default comes back untouched even when trimming is asked for, so " dflt ;x" keeps its blank
// and its semicolon. An empty section or key name gives the default too, although the file has an
// entry without a name.
TEST_F(IniFileTest, EmptyNamesAndMissingEntriesGiveTheDefault) {
    Write("[s]\r\nk=value\r\n=nameless\r\n");
    EXPECT_EQ(ini_.GetString(u"", u"k", u" dflt ;x", true), u" dflt ;x");
    EXPECT_EQ(ini_.GetString(u"s", u"", u" dflt ;x", true), u" dflt ;x");
    EXPECT_EQ(ini_.GetString(u"s", u"other", u"dflt", true), u"dflt");
    EXPECT_EQ(ini_.GetString(u"none", u"k", u"dflt", false), u"dflt");
    EXPECT_EQ(ini_.GetInt(u"", u"k", 7), 7);
    EXPECT_EQ(ini_.GetInt(u"s", u"", 7), 7);
    EXPECT_EQ(ini_.GetInt(u"s", u"other", -1), -1);
}

TEST_F(IniFileTest, GetIntReadsTheValue) {
    Write("[agent server]\r\nport=8100\r\nneg=-3\r\n");
    EXPECT_EQ(ini_.GetInt(u"agent server", u"port", -1), 8100);
    EXPECT_EQ(ini_.GetInt(u"agent server", u"neg", 0), -3);
}

// Comment and outer blanks are removed from the whole entry before it is split, so blanks around
// the equals sign survive: "key = value" gives "key " and " value". Later equals signs belong to
// the value, as in "url=a=b", and an entry without one is a key with an empty value.
TEST_F(IniFileTest, NextKeyValueSplitsEachTrimmedEntryAtItsFirstEquals) {
    Write("[language]\r\n"
          "0=en-us ; English\r\n"
          "zh-cn\r\n"
          "key = value\r\n"
          "url=a=b\r\n"
          "[next]\r\n"
          "x=1\r\n");
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"0", u"en-us"},
        {u"zh-cn", u""},
        {u"key ", u" value"},
        {u"url", u"a=b"},
    };
    std::u16string key;
    std::u16string value;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The section is named in the first call only; an empty name goes on from the last
        // position. Naming it each time would return the first entry again and again.
        ASSERT_TRUE(ini_.NextKeyValue(i == 0 ? u"language" : u"", key, value)) << i;
        EXPECT_EQ(key, expected[i].first) << i;
        EXPECT_EQ(value, expected[i].second) << i;
    }
    // The walk stops at the end of its section and does not run on into [next]. Both outputs are
    // emptied, and asking once more is false again.
    EXPECT_FALSE(ini_.NextKeyValue(u"", key, value));
    EXPECT_EQ(key, u"");
    EXPECT_EQ(value, u"");
    EXPECT_FALSE(ini_.NextKeyValue(u"", key, value));

    // Naming a section again loads it afresh and starts from its first entry.
    ASSERT_TRUE(ini_.NextKeyValue(u"language", key, value));
    EXPECT_EQ(key, u"0");
    ASSERT_TRUE(ini_.NextKeyValue(u"next", key, value));
    EXPECT_EQ(key, u"x");
}

// The outputs start with old text to show that a failing call empties them instead of leaving them
// as they were.
TEST_F(IniFileTest, NextKeyValueOnAMissingSectionOrFileIsFalse) {
    std::u16string key = u"stale";
    std::u16string value = u"stale";
    EXPECT_FALSE(ini_.NextKeyValue(u"language", key, value));
    EXPECT_EQ(key, u"");
    EXPECT_EQ(value, u"");
    Write("[other]\r\na=1\r\n");
    EXPECT_FALSE(ini_.NextKeyValue(u"language", key, value));
}

// Only keys that are not yet in the map are added. So "1" keeps "lc" over the later entry, and
// "3", which the caller had put in before, keeps "already".
TEST_F(IniFileTest, ReadSectionKeepsTheFirstValueOfAKey) {
    Write("[sublobbydir]\r\n1=lc\r\n2=p2p\r\n1=later\r\n3=three\r\n");
    std::map<std::u16string, std::u16string> entries = {{u"3", u"already"}};
    ini_.ReadSection(u"sublobbydir", entries);
    const std::map<std::u16string, std::u16string> expected = {
        {u"1", u"lc"}, {u"2", u"p2p"}, {u"3", u"already"}};
    EXPECT_EQ(entries, expected);
}

TEST_F(IniFileTest, WritesCreateTheFileAndReadBack) {
    EXPECT_TRUE(ini_.WriteString(u"url", u"url", u"http://127.0.0.1/web"));
    EXPECT_TRUE(ini_.WriteInt(u"defaultlang", u"lang", -2));
    // The value does not fit into 32 bits, so a narrower conversion on the way would show in the
    // text read back.
    EXPECT_TRUE(ini_.WriteInt64(u"update", u"size", 9000000000LL));
    EXPECT_TRUE(ini_.WriteSection(u"language", {{u"0", u"en-us"}, {u"1", u"zh-cn"}}));

    // A second object reads the values, so they must have reached the file and not just the memory
    // of the writer.
    CIniFile reader;
    EXPECT_TRUE(reader.SetFile(W(path_)));
    EXPECT_EQ(reader.GetString(u"url", u"url", u"", true), u"http://127.0.0.1/web");
    EXPECT_EQ(reader.GetString(u"defaultlang", u"lang", u"", false), u"-2");
    EXPECT_EQ(reader.GetString(u"update", u"size", u"", false), u"9000000000");
    std::map<std::u16string, std::u16string> languages;
    reader.ReadSection(u"language", languages);
    EXPECT_EQ(languages, (std::map<std::u16string, std::u16string>{{u"0", u"en-us"}, {u"1", u"zh-cn"}}));
}

// Writing gets past the read-only mark and puts it back afterwards. Both halves are checked: the
// new value is there, and the attribute is set again.
TEST_F(IniFileTest, AReadOnlyFileIsWrittenAndReadOnlyAgain) {
    Write("[agreement]\r\naccept=0\r\n");
    ASSERT_TRUE(platform::SetReadOnly(path_, true));
    EXPECT_TRUE(ini_.WriteInt(u"agreement", u"accept", 1));
    EXPECT_EQ(ini_.GetInt(u"agreement", u"accept", -1), 1);
    const auto attributes = platform::GetFileAttributes(path_);
    ASSERT_TRUE(attributes.has_value());
    EXPECT_TRUE(attributes->readOnly);
}

// The writers create a missing file but not a missing folder. The last check makes sure that the
// failed writes did not leave the folder behind.
TEST_F(IniFileTest, WritesIntoAMissingFolderFail) {
    ini_.SetFile(W(folder_ / "missing/system.ini"));
    EXPECT_FALSE(ini_.WriteString(u"url", u"url", u"x"));
    EXPECT_FALSE(ini_.WriteSection(u"language", {{u"0", u"en-us"}}));
    EXPECT_FALSE(FileExists(W(folder_ / "missing")));
}

// Each entry ends in a NUL and one more NUL closes the list: "a=1" takes 4 units and "b = 2" takes
// 6, which is the count of 10, and the closing NUL makes the text 11 long. The comment line is
// left out, outer blanks are removed, and those around the equals sign stay.
TEST_F(IniFileTest, GetSectionTextIsTheRawNulSeparatedText) {
    Write("[keys]\r\na=1\r\n; note\r\n b = 2 \r\n[other]\r\nc=3\r\n");
    std::u16string text;
    const std::size_t count = ini_.GetSectionText(u"keys", text);
    // The length has to be given, since the string would otherwise end at the first NUL of the
    // literal.
    const std::u16string expected(u"a=1\0b = 2\0\0", 11);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(ini_.GetSectionText(u"missing", text), 0u);
}

// The order of the members matters: module_ is initialised from folder_, and it is destroyed
// first, so the override has ended before the folder goes away.
class SystemIniTest : public ::testing::Test {
protected:
    ScratchFolder folder_;
    ScopedModuleFolder module_{folder_.Path().string()};
};

// The absent value is expected when there is no file, the present one for the file written in
// ValuesAreReadFromTheirKeysAndTextIsTrimmed; the two have to be changed together with that text.
struct IntRead {
    const char* name;
    std::function<std::int32_t()> read;
    std::int32_t absent;
    std::int32_t present;
};

// The order of the rows matters: TimeOutsAreKeptBetweenZeroAndAnHour takes the rows at index 2 to
// 6 as the time-outs and uses their names as keys in the file. Insert new rows behind them, or
// adapt that range.
const std::vector<IntRead>& IntReads() {
    static const std::vector<IntRead> reads = {
        {"port", SystemIni::AgentPort, -1, 8100},
        {"lang", SystemIni::DefaultLanguage, -1, 2},
        {"timeout_connect", SystemIni::TimeoutConnect, 60, 11},
        {"timeout_validation", SystemIni::TimeoutValidation, 60, 12},
        {"timeout_verifycode", SystemIni::TimeoutVerifyCode, 60, 13},
        {"timeout_login", SystemIni::TimeoutLogin, 60, 14},
        {"timeout_bluechip", SystemIni::TimeoutBlueChip, -1, 15},
        {"verifycode", SystemIni::TestVerifyCode, -1, 1234},
        {"accept", SystemIni::AgreementAccept, -1, 1},
        {"client id", SystemIni::ClientId, -1, 77},
    };
    return reads;
}

// There is no absent value here because a missing text is expected to be empty for each of these
// readers.
struct TextRead {
    const char* name;
    std::function<std::u16string()> read;
    std::u16string present;
};

// Readers that take a number are wrapped in lambdas. The number becomes the key within the
// section, and a negative one works the same way: LanguageCode(-1) reads the entry "-1=xx".
const std::vector<TextRead>& TextReads() {
    static const std::vector<TextRead> reads = {
        {"host", SystemIni::AgentHost, u"10.0.0.1"},
        {"host2", SystemIni::AgentHost2, u"10.0.0.2"},
        {"language 2", [] { return SystemIni::LanguageCode(2); }, u"zh-cn"},
        {"language -1", [] { return SystemIni::LanguageCode(-1); }, u"xx"},
        {"languageparam 2", [] { return SystemIni::LanguageParam(2); }, u"cn"},
        {"url", SystemIni::Url, u"http://127.0.0.1:8080/web"},
        {"sublobbydir 1", [] { return SystemIni::SubLobbyDir(1); }, u"lc\\"},
        {"sublobbydir 2", [] { return SystemIni::SubLobbyDir(2); }, u"p2p\\"},
        {"update dir", SystemIni::UpdateDir, u"update"},
    };
    return reads;
}

TEST_F(SystemIniTest, AMissingFileGivesTheDefaults) {
    EXPECT_EQ(SystemIni::Path(), W(folder_ / "system.ini"));
    for (const auto& r : IntReads()) {
        EXPECT_EQ(r.read(), r.absent) << r.name;
    }
    for (const auto& r : TextReads()) {
        EXPECT_EQ(r.read(), u"") << r.name;
    }
}

TEST_F(SystemIniTest, ValuesAreReadFromTheirKeysAndTextIsTrimmed) {
    WriteText(folder_ / "system.ini",
              "[Agent Server]\r\nhost=  10.0.0.1 ; main\r\nhost2=10.0.0.2\r\nport=8100\r\n"
              "[defaultlang]\r\nlang=2\r\n"
              "[language]\r\n2=zh-cn ;Chinese\r\n-1=xx\r\n"
              "[languageparam]\r\n2=cn\r\n"
              "[as_timeout]\r\ntimeout_connect=11\r\ntimeout_validation=12\r\n"
              "timeout_verifycode=13\r\ntimeout_login=14\r\ntimeout_bluechip=15\r\n"
              "[test]\r\nverifycode=1234\r\n"
              "[agreement]\r\naccept=1\r\n"
              "[url]\r\nurl=http://127.0.0.1:8080/web\r\n"
              "[client]\r\nid=77\r\n"
              "[sublobbydir]\r\n1=lc\\\r\n2=p2p\\ ; kind 2\r\n"
              "[update]\r\ndir=update\r\n");
    for (const auto& r : IntReads()) {
        EXPECT_EQ(r.read(), r.present) << r.name;
    }
    for (const auto& r : TextReads()) {
        EXPECT_EQ(r.read(), r.present) << r.name;
    }
}

// Values are limited to 0 to 3600 seconds, so 3601 is read as 3600. The blue chip time-out lets
// exactly -1 through unchanged; another negative number such as -2147483648 becomes 0 there too.
TEST_F(SystemIniTest, TimeOutsAreKeptBetweenZeroAndAnHour) {
    // Picks the five time-out rows by position, from timeout_connect to timeout_bluechip.
    const std::vector<IntRead> reads(IntReads().begin() + 2, IntReads().begin() + 7);
    struct Case {
        const char* value;
        std::int32_t read;
        std::int32_t blueChip; // -1 keeps its own meaning there
    };
    for (const Case c : {Case{"2147483647", 3600, 3600}, Case{"3601", 3600, 3600}, Case{"3600", 3600, 3600},
                         Case{"0", 0, 0}, Case{"-1", 0, -1}, Case{"-2147483648", 0, 0}}) {
        std::string text = "[as_timeout]\r\n";
        for (const auto& r : reads) {
            text += std::string(r.name) + "=" + c.value + "\r\n";
        }
        WriteText(folder_ / "system.ini", text);
        for (const auto& r : reads) {
            // The string_view makes this a comparison of the characters; two plain pointers would
            // be compared by address.
            EXPECT_EQ(r.read(), std::string_view(r.name) == "timeout_bluechip" ? c.blueChip : c.read)
                << r.name << " = " << c.value;
        }
    }
}

// An entry that is there but empty counts as missing and is not read as 0. A pair of quotes with
// nothing between them and a value of blanks are empty as well.
TEST_F(SystemIniTest, EmptyNumbersKeepTheirDefaults) {
    WriteText(folder_ / "system.ini", "[agent server]\r\nport=\r\n[as_timeout]\r\ntimeout_connect=\r\n"
                                      "timeout_login=\"\"\r\n[defaultlang]\r\nlang= \r\n");
    EXPECT_EQ(SystemIni::AgentPort(), -1);
    EXPECT_EQ(SystemIni::TimeoutConnect(), 60);
    EXPECT_EQ(SystemIni::TimeoutLogin(), 60);
    EXPECT_EQ(SystemIni::DefaultLanguage(), -1);
}

// The bytes Notepad saves as "Unicode": the mark FF FE, then every unit low byte first.
std::string Utf16Le(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    // Units are written one by one, so a character outside the basic plane becomes its two
    // surrogates. For U+4E2D the bytes are 2D and then 4E.
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

TEST_F(SystemIniTest, AFileSavedAsUnicodeOnWindowsReadsAndIsWrittenBackAsSuch) {
    const std::u16string text = u"[Agent Server]\r\nhost=h\r\nport=8100\r\n[language]\r\n2=\u4E2D\u6587\r\n";
    WriteText(folder_ / "system.ini", Utf16Le(text));
    EXPECT_EQ(SystemIni::AgentHost(), u"h");
    EXPECT_EQ(SystemIni::AgentPort(), 8100);
    EXPECT_EQ(SystemIni::LanguageCode(2), u"\u4E2D\u6587");

    CIniFile ini;
    ini.SetFile(SystemIni::Path());
    ASSERT_TRUE(ini.WriteInt(u"defaultlang", u"lang", 2));
    // The new section is appended inside the call, so the expected bytes have a single mark at the
    // front: the writer must keep the encoding for what it adds and must not repeat the mark.
    EXPECT_EQ(platform::ReadWholeFile(folder_ / "system.ini"),
              Utf16Le(text + u"[defaultlang]\r\nlang=2\r\n"));
    EXPECT_EQ(SystemIni::DefaultLanguage(), 2);
}

// The four bytes are not valid UTF-8, so the code page decides what they mean: two Chinese
// characters in 936, or one letter per byte in windows-1252. A page that cannot be converted is
// reported as false and the text is read as windows-1252, even though the case before it had set
// 936.
TEST_F(SystemIniTest, TheInstallationNamesTheCodePageOfTextThatIsNotUtf8) {
    // [language] 2 as a Chinese Windows writes it (code page 936).
    const std::string languages = "[language]\r\n2=\xD6\xD0\xCE\xC4\r\n";
    const struct {
        const char* name;
        std::string locale;
        bool usable;
        std::u16string language;
    } cases[] = {
        {"no setting: windows-1252", "", true, u"\u00D6\u00D0\u00CE\u00C4"},
        {"code page 936", "[locale]\r\ncodepage = 936 ; Chinese\r\n", true, u"\u4E2D\u6587"},
        {"a page the system cannot convert", "[locale]\r\ncodepage=none-such\r\n", false,
         u"\u00D6\u00D0\u00CE\u00C4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(folder_ / "system.ini", c.locale + languages);
        // Has to run after the file is written and before the text is read, since it takes the
        // page from the file's [locale] section and the reader then depends on it.
        EXPECT_EQ(UseInstallationCodePage(), c.usable);
        EXPECT_EQ(SystemIni::LanguageCode(2), c.language);
    }
    // The page stays in force after the scratch folder is gone, so it is put back here for the
    // tests that follow in the same process.
    ASSERT_TRUE(platform::SetLegacyCodePage({}));
}

} // namespace
} // namespace app
