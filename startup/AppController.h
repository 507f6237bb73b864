#pragma once
// The run controller of `start`: creates the shared objects, loads the switches and the login texts,
// checks system.ini, and then drives login, lobby window, sub-lobby launches and finance page until
// the run is over.

#include "app/Logger.h"
#include "app/TraceLog.h"
#include "startup/AppGlobals.h"
#include "startup/RunParts.h"
#include "dialog/ErrorCatalogue.h"

#include <cstdint>
#include <string_view>

namespace startup {

// Result codes of the system.ini check: the catalogue's codes for these faults.
namespace settings_check {
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kNoSystemIni = dialog::error_code::kU101;
inline constexpr std::int32_t kNoDefaultLanguage = dialog::error_code::kL210;
inline constexpr std::int32_t kNoLanguages = dialog::error_code::kL211;
inline constexpr std::int32_t kNoAgentHost = dialog::error_code::kL212;
inline constexpr std::int32_t kBadAgentPort = dialog::error_code::kL213;
} // namespace settings_check

// Checks that system.ini in the program folder is usable for a logon; the first failing test gives
// the code. `defaultLanguage` receives [defaultlang] lang when the file exists.
std::int32_t CheckSystemIni(std::int32_t* defaultLanguage = nullptr);

// The fixed English text for a code of CheckSystemIni (empty for 0 and for unknown codes).
std::u16string_view SettingsCheckText(std::int32_t code);

// Lobby window end code that sends the player back to a fresh login.
inline constexpr std::int32_t kLobbyEndRelogin = 359;

// How a run ended, for the program's exit code and for diagnostics.
enum class RunEnd {
    NotRun,
    StartupFailed, // a shared object, set.xml, a login file, the sockets or system.ini
    LoginClosed,   // the login dialog closed without a logon
    LobbyClosed,   // the lobby window ended with a code other than the re-login one
    SubLobbyEnded, // the only sub-lobby kind ended with an exit type that ends the program
    NoSubLobby,    // logged on, but no sub-lobby kind is offered
};

class CAppController {
public:
    CAppController(AppGlobals& globals, RunFactory& factory);
    // Takes its loggers back from the globals, which outlive the controller.
    ~CAppController();
    CAppController(const CAppController&) = delete;
    CAppController& operator=(const CAppController&) = delete;

    // The whole run, from the shared objects to the end of the last sub-lobby.
    void Run();
    // CheckSystemIni, keeping the default language it read.
    std::int32_t CheckSettings();

    std::int32_t DefaultLanguage() const { return defaultLanguage_; }
    RunEnd Ended() const { return ended_; }
    app::CLogger& TraceLogger() { return traceLogger_; }

private:
    bool CreateSharedObjects();
    void PublishStartupSettings();
    bool LoadLoginTexts();
    // One pass of the login loop; true when the loop goes round again.
    bool LoginPass();
    void RunOnlySubLobby(ILobbyWindow* window);
    void Fail(std::u16string_view text);

    std::int32_t defaultLanguage_ = -1;
    app::CNullLogger nullLogger_;
    app::CTraceLogger traceLogger_;
    AppGlobals& globals_;
    RunFactory& factory_;
    RunEnd ended_ = RunEnd::NotRun;
};

} // namespace startup
