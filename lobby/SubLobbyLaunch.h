#pragma once
// Starting a sub-lobby program: where its program is found, the command line with the names of the shared
// objects, the logon data written into the shared block, the blocking wait for the program to end and the
// exit type it stored before it signalled the shared event. No widgets here: the lobby window owns one.

#include "app/Logger.h"
#include "dialog/ClientObjects.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lobby {

// The two sub-lobby kinds.
inline constexpr std::int32_t kLcLobby = 1;
inline constexpr std::int32_t kP2PLobby = 2;

// How a sub-lobby said it ended.
namespace exit_type {
inline constexpr std::int32_t kAbnormal = 0;
inline constexpr std::int32_t kQuit = 1;
inline constexpr std::int32_t kSwitchToLc = 2;
inline constexpr std::int32_t kBackToLobby = 3;
inline constexpr std::int32_t kLogOut = 4;
inline constexpr std::int32_t kSwitchToP2P = 5;
} // namespace exit_type

// The logon data a sub-lobby receives in the shared block.
struct LogonValues {
    std::string certificate;
    std::int32_t language = 0;
    std::int32_t systemId = 0;
    std::string playerId;
    // Not handed over: the bonus dialog sends it with its requests.
    std::int32_t clientId = 0;
};

// What the launch needs from the rest of the program.
struct LaunchHooks {
    // The logon data of the current logon.
    std::function<LogonValues()> logonValues;
    // A plain OK message box with the text, returning when it is closed.
    std::function<void(std::u16string_view)> showMessage;
    // Whether bonus chips wait for the player, and the bonus dialog that offers them (modal). Left empty,
    // they are the process-wide bonus id list and the client's bonus dialog.
    std::function<bool()> bonusWaiting;
    std::function<void()> showBonusDialog;
};

// The quoted program path and the working folder of a sub-lobby kind.
struct SubLobbyCommand {
    std::u16string command;
    std::u16string workingFolder;
};

// Reads [sublobbydir] <kind> of system.ini and [lobbyexe] exe of the sub-lobby folder's own system.ini.
SubLobbyCommand BuildCommand(std::int32_t kind);

// The P2P lobby's language module files, relative to the program folder.
inline constexpr std::u16string_view kP2PModule = u"p2plobby\\language\\Module.ini";
inline constexpr std::u16string_view kP2PModuleWithLc = u"p2plobby\\language\\Module_1.ini";
inline constexpr std::u16string_view kP2PModuleAlone = u"p2plobby\\language\\Module_2.ini";

class CSubLobbyLaunch {
public:
    CSubLobbyLaunch(dialog::CClientObjects& objects, LaunchHooks hooks, app::CLogger* trace);

    // Starts the sub-lobby of `kind` with `command` (the quoted program path) in `workingFolder`, blocks
    // until it has ended and hands back the exit type it stored. False when the logon data could not be
    // written, the program could not be started or it ended without signalling; the player has been told.
    bool Launch(std::int32_t kind, std::u16string command, std::u16string_view workingFolder,
                std::int32_t& exitType);

    std::int32_t CurrentKind() const { return currentKind_; }
    void SetCurrentKind(std::int32_t kind) { currentKind_ = kind; }
    // The error text of `code` in the player's language, shown in a message box.
    void ShowError(std::int32_t code);

private:
    void PrepareP2PModule();
    bool WriteLogonData();
    // Takes every signal the event holds: a signal left from an earlier program must not stand for the
    // next one.
    void DrainEvent();

    dialog::CClientObjects& objects_;
    LaunchHooks hooks_;
    app::CNullLogger nullLogger_;
    app::CLogger* trace_;
    std::int32_t currentKind_ = 0;
};

// Whether `command` is one quoted program path and it and `workingFolder` lie below the program folder;
// on success `program` is that path as the file system names it.
bool InsideInstallation(std::u16string_view command, std::u16string_view workingFolder, std::string& program);

} // namespace lobby
