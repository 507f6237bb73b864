#include "update/FlashStep.h"

#include "app/Settings.h"
#include "app/SystemChecks.h"
#include "platform/ComponentRegistry.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "update/FlashCtrl.h"

#include <limits>
#include <optional>
#include <vector>

namespace update {
namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

std::u16string Trim(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return std::u16string(text);
}

std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    quoted += text;
    quoted += '"';
    return quoted;
}

} // namespace

std::int32_t DecimalValue(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    std::int64_t value = 0;
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        if (value > kLimit) {
            value = kLimit;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > std::numeric_limits<std::int32_t>::max()) {
        value = std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

FlashRequirement ParseFlashRequirement(std::u16string_view ocx) {
    FlashRequirement requirement;
    std::u16string_view number = ocx;
    if (const std::size_t colon = ocx.find(u':'); colon != std::u16string_view::npos) {
        requirement.rawFile = std::u16string(ocx.substr(0, colon));
        number = ocx.substr(colon + 1);
    }
    requirement.file = Trim(requirement.rawFile);
    requirement.version = DecimalValue(Trim(number));
    return requirement;
}

PluvaneLaunch BuildPluvaneLaunch(std::u16string_view file) {
    PluvaneLaunch launch;
    launch.verb = app::IsVistaOr7() ? "runas" : "open";
    launch.program = Quoted(app::ModulePathNarrow("pluvane"));
    launch.parameters = Quoted("--lobby") + " " + Quoted(platform::WideToUtf8(app::ModulePath(file)));
    return launch;
}

void RunPluvane(const PluvaneLaunch& launch) {
    // The shell's program and parameter texts are split as a command line would be.
    std::vector<std::string> argv = platform::SplitCommandLine(launch.program + " " + launch.parameters);
    if (argv.empty()) {
        return;
    }
    std::optional<platform::Process> process;
    if (launch.verb == "runas") {
        const std::string program = argv.front();
        argv.erase(argv.begin());
        process = platform::ShellRunAs(program, argv);
    } else {
        process = platform::Process::Spawn(argv);
    }
    if (process) {
        process->Wait(-1);
    }
}

void RunFlashStep(app::CIniFile& versionFile, IFlashStepHost& host) {
    const FlashRequirement requirement =
        ParseFlashRequirement(versionFile.GetString(u"Flash", u"ocx", u"", true));

    // A copy left in the program folder by an earlier update goes, whether or not an install follows.
    // Without a file name the path would be the program folder itself.
    if (!requirement.rawFile.empty()) {
        const std::u16string stale = app::ModulePath(requirement.rawFile);
        if (app::FileExists(stale)) {
            platform::RemoveFile(platform::WideToUtf8(stale));
        }
    }

    const std::int32_t installed = DecimalValue(platform::Utf8ToWide(CFlashCtrl().GetFlashVersionText()));
    if (requirement.file.empty() || installed >= requirement.version) {
        return;
    }

    host.FileStarted(requirement.file);
    // Not being able to make the folder is pluvane's failure to report, not the update's.
    const std::u16string flashFolder =
        platform::Utf8ToWide(platform::SystemFolder()) + u"\\Macromed\\Flash\\";
    if (!app::FileExists(flashFolder)) {
        app::CreateDirectoryPath(flashFolder);
    }
    if (!host.DownloadCheckedFile(requirement.file, app::ModulePath(requirement.file))) {
        host.Error(requirement.file, host.LastError());
        return;
    }
    RunPluvane(BuildPluvaneLaunch(requirement.file));
    host.FileFinished();
}

} // namespace update
