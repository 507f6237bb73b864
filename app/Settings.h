#pragma once
// Finding files next to the program and reading and writing the program's INI files.

#include "platform/ProfileIni.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app {

// The program folder (with its trailing separator) followed by `name` unchanged; `name` alone when the
// program's own path cannot be had. Paths keep the "\\" separators of the settings.
std::u16string ModulePath(std::u16string_view name);
std::string ModulePathNarrow(std::string_view name);

// Points ModulePath at another folder (a trailing separator is added when missing) for the life of the
// object: tests and tools that work on an installation folder other than the program's own. Not for use
// while other threads read paths.
class ScopedModuleFolder {
public:
    explicit ScopedModuleFolder(std::string folder);
    ~ScopedModuleFolder();
    ScopedModuleFolder(const ScopedModuleFolder&) = delete;
    ScopedModuleFolder& operator=(const ScopedModuleFolder&) = delete;

private:
    std::string previous_;
    bool hadPrevious_;
};

// False for an empty path; true when the file system reports attributes for it (folders count).
bool FileExists(std::u16string_view path);

// What keeps the INI functions from reading the settings file at `path`, in words for an operator
// ("is missing", "is a folder, not a file", "is not a regular file", "is too large (more than 16 MiB)",
// "cannot be read: ..."); nullopt when they read it. Reads of such a file give the defaults.
std::optional<std::string> SettingsFileProblem(std::u16string_view path);

// One INI file in use: typed reads and writes of [section] key values through the profile functions.
class CIniFile {
public:
    static constexpr std::size_t kSectionChars = 32768;

    CIniFile();
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    // Cuts at the first ";" and removes white space at both ends.
    virtual void TrimValue(std::u16string& value);
    virtual ~CIniFile();
    // Remembers the path; whether a file of that name exists. Reads and writes work either way.
    virtual bool SetFile(std::u16string_view path);

    std::int32_t GetInt(std::u16string_view section, std::u16string_view key, std::int32_t defaultValue);
    std::u16string GetString(std::u16string_view section, std::u16string_view key,
                             std::u16string_view defaultValue, bool trim);
    // With a non-empty section: loads it and hands out its first entry; with an empty one: the next entry.
    // The entry is trimmed as a whole and split at its first "="; an entry without one is all key.
    bool NextKeyValue(std::u16string_view section, std::u16string& key, std::u16string& value);
    // Adds every entry of the section; a key already in the map keeps its value.
    void ReadSection(std::u16string_view section, std::map<std::u16string, std::u16string>& entries);
    // A read-only file is made writable for the write and read-only again afterwards.
    bool WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value);
    bool WriteInt(std::u16string_view section, std::u16string_view key, std::int32_t value);
    bool WriteInt64(std::u16string_view section, std::u16string_view key, std::int64_t value);
    bool WriteSection(std::u16string_view section, const std::map<std::u16string, std::u16string>& entries);
    // Every write in one replacement of the file, with the result of WriteString for each in turn; when
    // one would fail, none is made.
    bool WriteStrings(std::span<const platform::ProfileWrite> writes);
    // The raw section text (entries ended by NUL, the whole by a second NUL), at most 32767 characters;
    // the number of characters copied, without the final NUL.
    std::size_t GetSectionText(std::u16string_view section, std::u16string& text);

    const std::u16string& File() const { return file_; }

private:
    std::u16string file_;
    std::u16string section_; // the section text last loaded by NextKeyValue
    std::size_t cursor_ = 0;
};

// Section and key names of system.ini.
namespace ini {
inline constexpr std::u16string_view kAgentServer = u"agent server";
inline constexpr std::u16string_view kHost = u"host";
inline constexpr std::u16string_view kHost2 = u"host2";
inline constexpr std::u16string_view kPort = u"port";
inline constexpr std::u16string_view kDefaultLang = u"defaultlang";
inline constexpr std::u16string_view kLang = u"lang";
inline constexpr std::u16string_view kLanguage = u"language";
inline constexpr std::u16string_view kLanguageParam = u"languageparam";
inline constexpr std::u16string_view kAsTimeout = u"as_timeout";
inline constexpr std::u16string_view kTimeoutConnect = u"timeout_connect";
inline constexpr std::u16string_view kTimeoutValidation = u"timeout_validation";
inline constexpr std::u16string_view kTimeoutVerifyCode = u"timeout_verifycode";
inline constexpr std::u16string_view kTimeoutLogin = u"timeout_login";
inline constexpr std::u16string_view kTimeoutBlueChip = u"timeout_bluechip";
inline constexpr std::u16string_view kTest = u"test";
inline constexpr std::u16string_view kVerifyCode = u"verifycode";
inline constexpr std::u16string_view kAgreement = u"agreement";
inline constexpr std::u16string_view kAccept = u"accept";
inline constexpr std::u16string_view kUrl = u"url";
inline constexpr std::u16string_view kClient = u"client";
inline constexpr std::u16string_view kId = u"id";
inline constexpr std::u16string_view kSubLobbyDir = u"sublobbydir";
inline constexpr std::u16string_view kUpdate = u"update";
inline constexpr std::u16string_view kDir = u"dir";
inline constexpr std::u16string_view kLobbyExe = u"lobbyexe";
inline constexpr std::u16string_view kExe = u"exe";
inline constexpr std::u16string_view kLocale = u"locale";
inline constexpr std::u16string_view kCodePage = u"codepage";
inline constexpr std::u16string_view kSystemIni = u"system.ini";
} // namespace ini

// Time-outs read from the settings are kept between 0 and this many seconds (one hour), so that no
// setting makes a wait that never ends or overflows a sum of time-outs.
inline constexpr std::int32_t kLongestTimeout = 3600;
std::int32_t ClampTimeout(std::int32_t seconds);

// The typed reads of system.ini in the program folder, each with its default; every call reads the file
// afresh. The time-outs are clamped with ClampTimeout.
struct SystemIni {
    static std::u16string Path(); // ModulePath("system.ini")
    static std::u16string AgentHost();
    static std::u16string AgentHost2();
    static std::int32_t AgentPort();       // -1 when absent
    static std::int32_t DefaultLanguage(); // -1 when absent
    static std::u16string LanguageCode(std::int32_t id);
    static std::u16string LanguageParam(std::int32_t id);
    static std::int32_t TimeoutConnect();    // 60
    static std::int32_t TimeoutValidation(); // 60
    static std::int32_t TimeoutVerifyCode(); // 60
    static std::int32_t TimeoutLogin();      // 60
    static std::int32_t TimeoutBlueChip();   // the raw value, -1 when absent
    static std::int32_t TestVerifyCode();    // -1
    static std::int32_t AgreementAccept();   // -1
    static std::u16string Url();
    static std::int32_t ClientId(); // -1
    static std::u16string SubLobbyDir(int kind);
    static std::u16string UpdateDir();
    // The Windows code page the installation's settings files were written in ([locale] codepage,
    // e.g. 936), empty when it names none.
    static std::u16string LegacyCodePage();
};

// Makes the INI functions read text that is not UTF-8 in the installation's legacy code page
// (SystemIni::LegacyCodePage, windows-1252 when it names none), for every settings file of the process.
// False when the system cannot convert from the named page: windows-1252 is used then.
bool UseInstallationCodePage();

} // namespace app
