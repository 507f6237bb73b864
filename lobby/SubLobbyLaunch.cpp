/*
 * Starts a separate program and exchanges data with it through a named memory block and a named
 * event. BuildCommand makes the command from ini settings; Launch appends the object names, fills
 * the block, has InsideInstallation check the paths, empties the event, starts the process and
 * waits for it to end. The program's answer counts only if the event is signalled by then, and its
 * exit type is read from the same block that carried the logon data. Failures before the program
 * runs clear that block again.
 */
#include "lobby/SubLobbyLaunch.h"

#include "app/Settings.h"
#include "bonus/BlueChipDlg.h"
#include "dialog/ErrorCatalogue.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "web/BonusIds.h"

#include <optional>
#include <utility>

namespace lobby {

namespace {

std::string Narrow(std::u16string_view text) {
    return platform::WideToUtf8(text);
}

std::u16string Wide(std::string_view text) {
    return platform::Utf8ToWide(text);
}

// The part of `path` below the program folder, checked to stay there; nothing when it leaves it.
std::optional<std::string> BelowProgramFolder(std::string_view path) {
    const std::string folder = platform::NativePath(Narrow(app::ModulePath(u"")));
    const std::string native = platform::NativePath(path);
    // The folder has to end in '/', or `/app` would also match `/apple/x`. A path equal to the
    // folder is refused too, since nothing is left below it.
    if (folder.empty() || folder.back() != '/' || native.size() <= folder.size() ||
        native.compare(0, folder.size(), folder) != 0) {
        return std::nullopt;
    }
    // The comparison above is only textual, so the remainder, such as `p2plobby/x.exe`, still goes
    // through PathBelow, and its result is the answer.
    return platform::PathBelow(folder, std::string_view(native).substr(folder.size()));
}

} // namespace

SubLobbyCommand BuildCommand(std::int32_t kind) {
    const std::u16string folder = app::SystemIni::SubLobbyDir(kind);
    app::CIniFile lobbyIni;
    lobbyIni.SetFile(app::ModulePath(folder + u"\\" + std::u16string(app::ini::kSystemIni)));
    const std::u16string exe = lobbyIni.GetString(app::ini::kLobbyExe, app::ini::kExe, u"", true);
    SubLobbyCommand built;
    // The quotes keep a path with spaces in one piece, and InsideInstallation refuses a command
    // without them.
    built.command = u"\"" + app::ModulePath(folder + u"\\" + exe) + u"\"";
    built.workingFolder = app::ModulePath(folder);
    return built;
}

bool InsideInstallation(std::u16string_view command, std::u16string_view workingFolder,
                        std::string& program) {
    // One quoted path and nothing else: a quote inside it would let the settings add arguments.
    if (command.size() < 3 || command.front() != u'"' || command.back() != u'"') {
        return false;
    }
    const std::u16string_view path = command.substr(1, command.size() - 2);
    if (path.find(u'"') != std::u16string_view::npos) {
        return false;
    }
    const std::optional<std::string> below = BelowProgramFolder(Narrow(path));
    // The working folder must pass the same test, so the program folder itself does not qualify.
    // `program` is written only on success and otherwise keeps what the caller had in it.
    if (!below || !BelowProgramFolder(Narrow(workingFolder))) {
        return false;
    }
    program = *below;
    return true;
}

// trace_ may point at nullLogger_, and the default bonus hook captures `this`, so the object must
// stay where it was built: a copy would go on using the first one. The logon values are fetched
// when the bonus dialog opens, not here.
CSubLobbyLaunch::CSubLobbyLaunch(dialog::CClientObjects& objects, LaunchHooks hooks, app::CLogger* trace)
    : objects_(objects), hooks_(std::move(hooks)), trace_(trace != nullptr ? trace : &nullLogger_) {
    if (!hooks_.bonusWaiting) {
        hooks_.bonusWaiting = [] { return !web::BonusIds().Empty(); };
    }
    if (!hooks_.showBonusDialog) {
        hooks_.showBonusDialog = [this] {
            const LogonValues values = hooks_.logonValues ? hooks_.logonValues() : LogonValues{};
            bonus::CBlueChipDlg dialog(objects_, values.clientId);
            dialog.exec();
        };
    }
}

void CSubLobbyLaunch::ShowError(std::int32_t code) {
    if (hooks_.showMessage) {
        hooks_.showMessage(dialog::GetErrorText(objects_.loginText, code));
    }
}

void CSubLobbyLaunch::PrepareP2PModule() {
    // The P2P lobby reads one module file; which variant it gets depends on whether the LC lobby is
    // offered as well. Each step may fail without stopping the launch.
    const std::string module = Narrow(app::ModulePath(kP2PModule));
    const std::string source =
        Narrow(app::ModulePath(objects_.setXml.LcLobby() ? kP2PModuleWithLc : kP2PModuleAlone));
    // The old module goes before the new one is read. If the source cannot be read, nothing is
    // written in its place.
    platform::SetReadOnly(module, false);
    platform::RemoveFile(module);
    if (const std::optional<std::string> bytes = platform::ReadWholeFile(source)) {
        platform::WriteWholeFile(module, *bytes);
    }
}

bool CSubLobbyLaunch::WriteLogonData() {
    const LogonValues values = hooks_.logonValues ? hooks_.logonValues() : LogonValues{};
    app::CSharedMemMap& block = objects_.sharedMem;
    // Clearing first keeps an exit type stored by an earlier program from being taken for the next
    // one's.
    bool written = block.Clear();
    // Every write is attempted, so the block holds as much as fits.
    written = block.SetString("certificate", values.certificate) && written;
    // The call stands to the left of `&& written`; the other way round, the first failure would
    // skip the remaining writes.
    written = block.SetInt("language", values.language) && written;
    written = block.SetInt("systemid", values.systemId) && written;
    written = block.SetString("playerid", values.playerId) && written;
    return written;
}

void CSubLobbyLaunch::DrainEvent() {
    // A wait of 0 does not block. The loop relies on each successful wait using up one signal; an
    // event that stayed signalled would keep it here.
    while (objects_.sharedEvent.Wait(0) == platform::NamedEvent::WaitResult::Signalled) {
    }
}

bool CSubLobbyLaunch::Launch(std::int32_t kind, std::u16string command, std::u16string_view workingFolder,
                             std::int32_t& exitType) {
    // Copied before the arguments are appended, because InsideInstallation accepts one quoted path
    // and nothing after it.
    const std::u16string programPart = command;
    // The arguments go by position: block name, event name and, for the LC lobby only, the name of
    // its own second block.
    command += u' ';
    command += Wide(objects_.sharedMemName);
    command += u' ';
    command += Wide(objects_.sharedEventName);
    if (kind == kLcLobby) {
        command += u' ';
        command += Wide(objects_.lcSharedMemName);
    }
    currentKind_ = kind;

    if (kind == kP2PLobby) {
        PrepareP2PModule();
    }
    app::CSetXml& set = objects_.setXml;
    // Only the LC lobby shows the bonus dialog, but `kind` is tested after bonusWaiting, so that
    // hook is asked for either kind. The launch goes on once showBonusDialog returns.
    if (!set.NoBonus() && hooks_.bonusWaiting && hooks_.bonusWaiting() && kind == kLcLobby &&
        set.BonusCongratsDisplay() && hooks_.showBonusDialog) {
        hooks_.showBonusDialog();
    }

    if (!WriteLogonData()) {
        ShowError(dialog::error_code::kL302);
        objects_.sharedMem.Clear();
        return false;
    }
    const std::string commandLine = Narrow(command);
    const std::string folder = Narrow(workingFolder);
    trace_->Log("new p2pexe=[%s]", commandLine.c_str());
    trace_->Log("new dir=[%s]", folder.c_str());

    std::string program;
    if (!InsideInstallation(programPart, workingFolder, program)) {
        trace_->Log("CLobbyDlg Launch refused: the program or its folder lies outside the installation");
        ShowError(dialog::error_code::kL307);
        objects_.sharedMem.Clear();
        return false;
    }
    // Emptied right before the start, so that a signal found later belongs to the program started
    // here.
    DrainEvent();
    int error = 0;
    std::optional<platform::Process> process =
        platform::Process::SpawnCommandLine(commandLine, folder, &error);
    if (!process) {
        trace_->Log("CLobbyDlg Launch cannot start %s (%d)", program.c_str(), error);
        ShowError(dialog::error_code::kL307);
        objects_.sharedMem.Clear();
        return false;
    }
    // Blocks the calling thread until the program ends. Its exit code is only logged and does not
    // affect the result.
    process->Wait(-1);
    trace_->Log("CLobbyDlg Launch the sub-lobby ended with code %u", process->ExitCode());

    // The process is gone by now, so its signal is either there already or will not come; waiting
    // longer would gain nothing.
    if (objects_.sharedEvent.Wait(0) != platform::NamedEvent::WaitResult::Signalled) {
        ShowError(dialog::error_code::kL310);
        return false;
    }
    DrainEvent();
    exitType = objects_.sharedMem.GetInt("exittype");
    return true;
}

} // namespace lobby
