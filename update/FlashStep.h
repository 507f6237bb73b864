#pragma once
// The last step of the main update: when the installed Flash control is older than the version file
// asks for, download the control file named there and have `pluvane` install and register it.

#include <cstdint>
#include <string>
#include <string_view>

namespace app {
class CIniFile;
}

namespace update {

// What the step needs from the update that runs it: the observer's notifications and the download.
class IFlashStepHost {
public:
    virtual ~IFlashStepHost() = default;
    virtual void FileStarted(std::u16string_view file) = 0;
    virtual void Error(std::u16string_view file, std::uint32_t code) = 0;
    virtual void FileFinished() = 0;
    // Downloads `remote` from the update source to `local` with progress and verifies it as a file
    // that will be run; false when either fails.
    virtual bool DownloadCheckedFile(std::u16string_view remote, std::u16string_view local) = 0;
    // The update's error code after a failed download.
    virtual std::uint32_t LastError() = 0;
};

// The value [Flash] ocx: "file:number", blanks allowed around either part.
struct FlashRequirement {
    std::u16string rawFile; // the text before the first ":", untrimmed; empty without ":"
    std::u16string file;    // the same, trimmed
    std::int32_t version = 0;
};
FlashRequirement ParseFlashRequirement(std::u16string_view ocx);

// Decimal text read the usual way: blanks, a sign, digits up to the first other character; 0 without
// digits; clamped to the 32-bit range.
std::int32_t DecimalValue(std::u16string_view text);

// How `pluvane` is started for a downloaded control file, in the shell's terms.
struct PluvaneLaunch {
    std::string verb;       // "runas" where elevation is asked for, else "open"
    std::string program;    // quoted ModulePath("pluvane")
    std::string parameters; // "\"--lobby\" \"<ModulePath(file)>\""
};
PluvaneLaunch BuildPluvaneLaunch(std::u16string_view file);
// Starts it and waits for it without a time limit; a start that fails ends the wait at once.
void RunPluvane(const PluvaneLaunch& launch);

// The whole step, on the update's worker thread, with the downloaded version file.
void RunFlashStep(app::CIniFile& versionFile, IFlashStepHost& host);

} // namespace update
