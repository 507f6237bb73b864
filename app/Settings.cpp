#include "app/Settings.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/Text.h"

#include <algorithm>
#include <optional>

namespace app {

namespace {

// Set only by ScopedModuleFolder; production code always uses the executable's folder.
std::optional<std::string>& FolderOverride() {
    // A function-local static is built at first use, so it is ready even for code that runs during
    // static initialisation.
    static std::optional<std::string> folder;
    return folder;
}

std::string ModuleFolder() {
    // The test is for presence, not for text: an override set to an empty folder still counts and
    // leaves ModulePath with the bare name.
    if (FolderOverride().has_value()) {
        return *FolderOverride();
    }
    return platform::ExecutableFolder();
}

std::string Narrow(std::u16string_view text) {
    return platform::WideToUtf8(text);
}

// The profile functions get the file-system form of the path, whatever separators the caller used.
std::u16string ProfilePath(std::u16string_view file) {
    return platform::Utf8ToWide(platform::NativePath(Narrow(file)));
}

bool IsTrimmedSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

std::u16string Decimal(std::int64_t value) {
    // Digits and the minus sign are ASCII, so copying char by char gives valid UTF-16.
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

} // namespace

std::u16string ModulePath(std::u16string_view name) {
    std::u16string path = platform::Utf8ToWide(ModuleFolder());
    // No separator is put in between; the folder has to bring its own, which ScopedModuleFolder
    // sees to for an override.
    path.append(name);
    return path;
}

std::string ModulePathNarrow(std::string_view name) {
    std::string path = ModuleFolder();
    path.append(name);
    return path;
}

// previous_ alone cannot tell an empty override from none at all, hence the separate flag. Nested
// objects work because each puts back what it found, provided they end in reverse order of
// creation.
ScopedModuleFolder::ScopedModuleFolder(std::string folder)
    : previous_(FolderOverride().value_or(std::string())), hadPrevious_(FolderOverride().has_value()) {
    // "inst" becomes "inst/", while "inst/" and "inst\\" stay as they are. An empty folder stays
    // empty, as a lone "/" would point at the root.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') {
        folder.push_back('/');
    }
    FolderOverride() = std::move(folder);
}

ScopedModuleFolder::~ScopedModuleFolder() {
    if (hadPrevious_) {
        FolderOverride() = previous_;
    } else {
        FolderOverride().reset();
    }
}

bool FileExists(std::u16string_view path) {
    if (path.empty()) {
        return false;
    }
    return platform::GetFileAttributes(Narrow(path)).has_value();
}

std::optional<std::string> SettingsFileProblem(std::u16string_view path) {
    const std::error_code error = platform::CheckProfileFile(ProfilePath(path));
    if (!error) {
        return std::nullopt;
    }
    if (error == std::errc::no_such_file_or_directory) {
        return "is missing";
    }
    if (error == std::errc::is_a_directory) {
        return "is a folder, not a file";
    }
    if (error == platform::FileError::NotRegularFile) {
        return "is not a regular file";
    }
    if (error == platform::FileError::TooLarge) {
        // Shifting by 20 bits divides by 1048576, turning bytes into MiB: 16777216 gives 16.
        return "is too large (more than " + std::to_string(platform::kMaxProfileFileBytes >> 20) + " MiB)";
    }
    return "cannot be read: " + error.message();
}

CIniFile::CIniFile() {
    section_.reserve(kSectionChars);
}

CIniFile::~CIniFile() = default;

void CIniFile::TrimValue(std::u16string& value) {
    // The cut comes before the trimming, so the blanks ahead of a remark go too: " a b ; note"
    // becomes "a b". A value cannot contain a semicolon of its own when it is read this way.
    const std::size_t semicolon = value.find(u';');
    if (semicolon != std::u16string::npos) {
        value.erase(semicolon);
    }
    std::size_t end = value.size();
    while (end > 0 && IsTrimmedSpace(value[end - 1])) {
        --end;
    }
    std::size_t begin = 0;
    // The end has been settled first, and stopping there keeps text of white space alone from
    // running past it; the result is then empty.
    while (begin < end && IsTrimmedSpace(value[begin])) {
        ++begin;
    }
    value = value.substr(begin, end - begin);
}

bool CIniFile::SetFile(std::u16string_view path) {
    file_ = std::u16string(path);
    return FileExists(file_);
}

std::int32_t CIniFile::GetInt(std::u16string_view section, std::u16string_view key,
                              std::int32_t defaultValue) {
    // An empty name is answered here and does not reach the profile function.
    if (section.empty() || key.empty()) {
        return defaultValue;
    }
    return platform::GetPrivateProfileInt(section, key, defaultValue, ProfilePath(file_));
}

std::u16string CIniFile::GetString(std::u16string_view section, std::u16string_view key,
                                   std::u16string_view defaultValue, bool trim) {
    if (section.empty() || key.empty()) {
        return std::u16string(defaultValue);
    }
    std::u16string value = platform::GetPrivateProfileString(section, key, defaultValue, ProfilePath(file_),
                                                             platform::kProfileBufferChars + 1);
    // Trimming works on whatever came back, the default included: a default of "x;y" would return
    // as "x".
    if (trim) {
        TrimValue(value);
    }
    return value;
}

bool CIniFile::NextKeyValue(std::u16string_view section, std::u16string& key, std::u16string& value) {
    // The loaded text and the cursor belong to the object, so it can walk one section at a time;
    // naming a section drops the position of an earlier walk.
    if (!section.empty()) {
        // assign() keeps the reserved buffer, so walking a section does not allocate again.
        section_.assign(platform::GetPrivateProfileSection(section, ProfilePath(file_), kSectionChars));
        cursor_ = 0;
    }
    key.clear();
    value.clear();
    // An empty entry marks the end of the section. In "a=1\0b=2\0\0" the entries start at 0 and 4,
    // and the cursor then reaches the NUL at 8.
    if (cursor_ >= section_.size() || section_[cursor_] == u'\0') {
        return false;
    }
    std::size_t end = section_.find(u'\0', cursor_);
    // The last entry may lack its closing NUL. The cursor then lands one past the text, which the
    // size test above catches on the next call.
    if (end == std::u16string::npos) {
        end = section_.size();
    }
    std::u16string entry = section_.substr(cursor_, end - cursor_);
    cursor_ = end + 1;
    // Only the outer ends of the entry are trimmed; any blanks around the "=" stay with the key
    // and the value.
    TrimValue(entry);
    const std::size_t equals = entry.find(u'=');
    if (equals == std::u16string::npos) {
        key = std::move(entry);
    } else {
        key = entry.substr(0, equals);
        value = entry.substr(equals + 1);
    }
    // True means that an entry was taken, even if trimming left nothing of it.
    return true;
}

void CIniFile::ReadSection(std::u16string_view section, std::map<std::u16string, std::u16string>& entries) {
    std::u16string key;
    std::u16string value;
    // This uses the same cursor as NextKeyValue, so a walk in progress loses its place. An empty
    // section name would carry on with the earlier walk instead of starting one.
    bool more = NextKeyValue(section, key, value);
    while (more) {
        entries.emplace(key, value); // emplace keeps the first value of a repeated key
        more = NextKeyValue({}, key, value);
    }
}

bool CIniFile::WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
    const std::string path = Narrow(file_);
    const std::optional<platform::FileAttributes> attributes = platform::GetFileAttributes(path);
    // A file that does not exist yet has no attributes and so no flag to clear. If the flag cannot
    // be cleared, nothing is written.
    const bool clearedReadOnly = attributes.has_value() && attributes->readOnly;
    if (clearedReadOnly && !platform::SetReadOnly(path, false)) {
        return false;
    }
    const bool written = platform::WritePrivateProfileString(section, key, value, ProfilePath(file_));
    // The read-only flag goes back even when the write failed, so a failed write never leaves the
    // file more open than it was.
    const bool restored = !clearedReadOnly || platform::SetReadOnly(path, true);
    // A write that succeeded is still reported as false when the read-only flag could not be put
    // back.
    return written && restored;
}

bool CIniFile::WriteStrings(std::span<const platform::ProfileWrite> writes) {
    const std::string path = Narrow(file_);
    const std::optional<platform::FileAttributes> attributes = platform::GetFileAttributes(path);
    const bool clearedReadOnly = attributes.has_value() && attributes->readOnly;
    if (clearedReadOnly && !platform::SetReadOnly(path, false)) {
        return false;
    }
    const bool written = platform::WritePrivateProfileStrings(writes, ProfilePath(file_));
    const bool restored = !clearedReadOnly || platform::SetReadOnly(path, true);
    return written && restored;
}

bool CIniFile::WriteInt(std::u16string_view section, std::u16string_view key, std::int32_t value) {
    return WriteString(section, key, Decimal(value));
}

bool CIniFile::WriteInt64(std::u16string_view section, std::u16string_view key, std::int64_t value) {
    return WriteString(section, key, Decimal(value));
}

bool CIniFile::WriteSection(std::u16string_view section,
                            const std::map<std::u16string, std::u16string>& entries) {
    bool all = true;
    for (const auto& [key, value] : entries) {
        // WriteString stands to the left of && so that it runs for every entry; the other way
        // round, the first failure would skip the rest.
        all = WriteString(section, key, value) && all;
    }
    return all;
}

std::size_t CIniFile::GetSectionText(std::u16string_view section, std::u16string& text) {
    text = platform::GetPrivateProfileSection(section, ProfilePath(file_), platform::kProfileBufferChars);
    // Hand the text out double-NUL ended whether or not the profile read kept the final NUL.
    if (!text.empty() &&
        !(text.size() >= 2 && text[text.size() - 1] == u'\0' && text[text.size() - 2] == u'\0')) {
        // "a=1" gets two NULs and "a=1\0" gets one. Both become five characters and are reported
        // as 4, the same as text that arrived complete.
        if (text.back() != u'\0') {
            text.push_back(u'\0');
        }
        text.push_back(u'\0');
    }
    return text.empty() ? 0 : text.size() - 1;
}

// --- system.ini -------------------------------------------------------------------------------------

namespace {

std::u16string ReadText(std::u16string_view section, std::u16string_view key) {
    CIniFile ini;
    // The result of SetFile is not needed, since reading an absent file yields the default.
    ini.SetFile(SystemIni::Path());
    return ini.GetString(section, key, u"", true);
}

std::int32_t ReadInt(std::u16string_view section, std::u16string_view key, std::int32_t defaultValue) {
    CIniFile ini;
    ini.SetFile(SystemIni::Path());
    return ini.GetInt(section, key, defaultValue);
}

} // namespace

std::u16string SystemIni::Path() {
    return ModulePath(ini::kSystemIni);
}
std::u16string SystemIni::AgentHost() {
    return ReadText(ini::kAgentServer, ini::kHost);
}
std::u16string SystemIni::AgentHost2() {
    return ReadText(ini::kAgentServer, ini::kHost2);
}
std::int32_t SystemIni::AgentPort() {
    return ReadInt(ini::kAgentServer, ini::kPort, -1);
}
std::int32_t SystemIni::DefaultLanguage() {
    return ReadInt(ini::kDefaultLang, ini::kLang, -1);
}
std::u16string SystemIni::LanguageCode(std::int32_t id) {
    // The id itself is the key: 3 reads the key "3" of [language].
    return ReadText(ini::kLanguage, Decimal(id));
}
std::u16string SystemIni::LanguageParam(std::int32_t id) {
    return ReadText(ini::kLanguageParam, Decimal(id));
}
std::int32_t ClampTimeout(std::int32_t seconds) {
    // -5 becomes 0 and 7200 becomes 3600.
    return std::clamp(seconds, 0, kLongestTimeout);
}
std::int32_t SystemIni::TimeoutConnect() {
    return ClampTimeout(ReadInt(ini::kAsTimeout, ini::kTimeoutConnect, 60));
}
std::int32_t SystemIni::TimeoutValidation() {
    return ClampTimeout(ReadInt(ini::kAsTimeout, ini::kTimeoutValidation, 60));
}
std::int32_t SystemIni::TimeoutVerifyCode() {
    return ClampTimeout(ReadInt(ini::kAsTimeout, ini::kTimeoutVerifyCode, 60));
}
std::int32_t SystemIni::TimeoutLogin() {
    return ClampTimeout(ReadInt(ini::kAsTimeout, ini::kTimeoutLogin, 60));
}
std::int32_t SystemIni::TimeoutBlueChip() {
    const std::int32_t seconds = ReadInt(ini::kAsTimeout, ini::kTimeoutBlueChip, -1);
    // -1 keeps its meaning for the readers (their own default).
    return seconds == -1 ? -1 : ClampTimeout(seconds);
}
std::int32_t SystemIni::TestVerifyCode() {
    return ReadInt(ini::kTest, ini::kVerifyCode, -1);
}
std::int32_t SystemIni::AgreementAccept() {
    return ReadInt(ini::kAgreement, ini::kAccept, -1);
}
std::u16string SystemIni::Url() {
    // One constant names both the section and the key: url in [url].
    return ReadText(ini::kUrl, ini::kUrl);
}
std::int32_t SystemIni::ClientId() {
    return ReadInt(ini::kClient, ini::kId, -1);
}
std::u16string SystemIni::SubLobbyDir(int kind) {
    return ReadText(ini::kSubLobbyDir, Decimal(kind));
}
std::u16string SystemIni::UpdateDir() {
    return ReadText(ini::kUpdate, ini::kDir);
}
std::u16string SystemIni::LegacyCodePage() {
    return ReadText(ini::kLocale, ini::kCodePage);
}

bool UseInstallationCodePage() {
    // The page's name is ASCII, so it reads the same whatever page is in use while it is read.
    if (platform::SetLegacyCodePage(Narrow(SystemIni::LegacyCodePage()))) {
        return true;
    }
    platform::SetLegacyCodePage({});
    return false;
}

} // namespace app
