/*
 * Takes the client from its start-up checks through login to the last sub-lobby. Run works through
 * the checks in a fixed order, and the first failure shows its text, records StartupFailed and
 * ends the run. After that it repeats login passes, each of which either hands over to the lobby
 * window or launches the single offered sub-lobby kind in a loop. The shared objects, switches,
 * texts and keys live in the globals, which outlast the controller, while the windows come from
 * the factory. How the run ended is kept in ended_ for the caller.
 */
#include "startup/AppController.h"

#include "app/AgentKeys.h"
#include "app/Settings.h"
#include "app/SharedMem.h"
#include "dialog/StartupTexts.h"
#include "lobby/SubLobbyLaunch.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <functional>
#include <string>

namespace startup {

namespace {

std::string Flag(bool on) {
    return on ? "1" : "0";
}

} // namespace

// The tests run from the file to its details, and only the first fault is reported. One of the two
// agent hosts is enough. A port of 0 or 65536 gives kBadAgentPort, while 1 and 65535 pass.
std::int32_t CheckSystemIni(std::int32_t* defaultLanguage) {
    using namespace settings_check;
    if (!app::FileExists(app::SystemIni::Path())) {
        return kNoSystemIni;
    }
    const std::int32_t language = app::SystemIni::DefaultLanguage();
    // Stored before the range test, so the caller also receives a negative language together with
    // kNoDefaultLanguage.
    if (defaultLanguage != nullptr) {
        *defaultLanguage = language;
    }
    if (language < 0) {
        return kNoDefaultLanguage;
    }
    app::CIniFile ini;
    ini.SetFile(app::SystemIni::Path());
    std::u16string key;
    std::u16string value;
    // A single entry in the language section is enough; neither its key nor its value is looked at
    // here.
    if (!ini.NextKeyValue(app::ini::kLanguage, key, value)) {
        return kNoLanguages;
    }
    if (app::SystemIni::AgentHost().empty() && app::SystemIni::AgentHost2().empty()) {
        return kNoAgentHost;
    }
    const std::int32_t port = app::SystemIni::AgentPort();
    if (port < 1 || port > 65535) {
        return kBadAgentPort;
    }
    return kOk;
}

std::u16string_view SettingsCheckText(std::int32_t code) {
    using namespace settings_check;
    switch (code) {
    case kNoSystemIni:
        return dialog::startup_text::kNoSystemIni;
    case kNoDefaultLanguage:
        return dialog::startup_text::kNoDefaultLanguage;
    case kNoLanguages:
        return dialog::startup_text::kNoLanguages;
    case kNoAgentHost:
        return dialog::startup_text::kNoAgentHost;
    case kBadAgentPort:
        return dialog::startup_text::kBadAgentPort;
    default:
        return {};
    }
}

CAppController::CAppController(AppGlobals& globals, RunFactory& factory)
    : globals_(globals), factory_(factory) {}

// The globals hold pointers to the loggers that are members of this object, so each one is cleared
// before those members go; a later log call would otherwise use a destroyed logger.
CAppController::~CAppController() {
    globals_.sharedMem.SetLogger(nullptr);
    globals_.lcSharedMem.SetLogger(nullptr);
    if (globals_.agentSocket) {
        globals_.agentSocket->SetLogger(nullptr);
    }
    if (globals_.updater) {
        globals_.updater->SetLogger(nullptr);
    }
}

std::int32_t CAppController::CheckSettings() {
    return CheckSystemIni(&defaultLanguage_);
}

// Only shows the text and records the result; it does not stop the run, so each caller has to
// return afterwards. Without a message box the failure is still recorded.
void CAppController::Fail(std::u16string_view text) {
    if (factory_.messageBox != nullptr) {
        factory_.messageBox->Show(text);
    }
    ended_ = RunEnd::StartupFailed;
}

// Creates the two memory blocks and the event under names derived from the process id. The first
// object that cannot be created ends the run, and the names reach the globals only once all three
// exist.
bool CAppController::CreateSharedObjects() {
    const int pid = platform::CurrentProcessId();
    const std::string memName = app::SharedBlockName(pid);
    const std::string eventName = app::SharedEventName(pid);
    const std::string lcName = app::LcSharedBlockName(pid);

    // Names of this user that a copy left behind when it ended without removing them (killed, or
    // crashed) are replaced; one that a live process holds, or one of another user, is not ours.
    if (const std::size_t removed = app::RemoveLeftoverSharedObjects(); removed > 0) {
        traceLogger_.Log("Removed %zu shared objects left behind by ended copies", removed);
    }
    struct Step {
        std::function<app::SharedCreateResult()> create;
        // A reference, not a copy: it points to the name strings above, which outlive the table.
        const std::string& name;
        const char* failureLog;
        std::u16string_view failureText;
        std::u16string_view code;
    };
    // The order of the entries is the order of creation, and the loop below treats all three
    // alike.
    const Step steps[] = {
        {[&] { return globals_.sharedMem.CreateReplacingStale(memName, app::kSharedBlockSize); }, memName,
         "Failed to Create Shared Memory! %s", dialog::startup_text::kSharedMemExists, u"0x01"},
        {[&] { return globals_.sharedEvent.CreateReplacingStale(eventName); }, eventName,
         "Failed to Create Shared Event! %s", dialog::startup_text::kSharedEventExists, u"0x02"},
        {[&] { return globals_.lcSharedMem.CreateReplacingStale(lcName, app::kLcSharedBlockSize); }, lcName,
         "Failed to Create Shared Memory 4LC! %s", dialog::startup_text::kLcSharedMemExists, u"0x03"},
    };
    for (const Step& step : steps) {
        switch (step.create()) {
        case app::SharedCreateResult::Created:
            break;
        // Counts as success just as Created does; only the trace tells them apart.
        case app::SharedCreateResult::ReplacedStale:
            traceLogger_.Log("Replaced the shared object %s left behind by an ended process",
                             step.name.c_str());
            break;
        case app::SharedCreateResult::OtherUser:
            traceLogger_.Log(step.failureLog, step.name.c_str());
            traceLogger_.Log("The shared object %s belongs to another user", step.name.c_str());
            Fail(dialog::startup_text::OtherUsersSharedName(platform::Utf8ToWide(step.name), step.code));
            return false;
        case app::SharedCreateResult::Failed:
            traceLogger_.Log(step.failureLog, step.name.c_str());
            Fail(step.failureText);
            return false;
        }
    }
    globals_.sharedMemName = memName;
    globals_.sharedEventName = eventName;
    globals_.lcSharedMemName = lcName;
    return true;
}

// Needs the shared block from CreateSharedObjects and the switches from set.xml, so Run calls it
// after both. The agent hosts and port are published before CheckSettings has tested them, so they
// can still be empty or out of range here.
void CAppController::PublishStartupSettings() {
    app::CSetXml& set = globals_.setXml;
    app::CSharedMemMap& lc = globals_.lcSharedMem;
    // The sub-lobbies read these keys; a failed write only costs the sub-lobby its switch, so the
    // results are not looked at.
    const app::SharedPair pairs[] = {
        {"Marquee", Flag(set.Marquee())},
        {"ClientHistory", Flag(set.ClientHistory())},
        {"ChangePassword", Flag(set.ChangePwd())},
        {"Registration", Flag(set.Registration())},
        {"Cashier", Flag(set.Cashier())},
        {"Help", Flag(set.Help())},
        {"Integration", Flag(set.Integration())},
        {"DealerLimit", std::to_string(set.DealerLimit())},
        {"GameSwitcher", Flag(set.GameSwitcher())},
        {"FullScreenGameSwitcher", Flag(set.FullScreenGameSwitcher())},
        {"powerby", Flag(set.PowerBy())},
        {"HiddenIP", platform::WideToUtf8(set.HiddenIp())},
        {"hasP2PLobby", Flag(set.P2PLobby())},
        {"AgentIP1", platform::WideToUtf8(app::SystemIni::AgentHost())},
        {"AgentIP2", platform::WideToUtf8(app::SystemIni::AgentHost2())},
        {"AgentPort", std::to_string(app::SystemIni::AgentPort())},
        {"Agreement", Flag(set.Agreement())},
    };
    lc.SetStrings(pairs);
}

bool CAppController::LoadLoginTexts() {
    // The second file is not tried when the first one fails to load.
    return globals_.loginText.LoadFile(app::ModulePath(u"res\\xml\\login_text.xml")) &&
           globals_.loginAttribution.LoadFile(app::ModulePath(u"res\\xml\\login_attribution.xml"));
}

void CAppController::Run() {
    globals_.sharedMem.SetLogger(&nullLogger_);
    globals_.lcSharedMem.SetLogger(&nullLogger_);
    if (globals_.agentSocket) {
        globals_.agentSocket->SetLogger(&traceLogger_);
    }
    if (globals_.updater) {
        globals_.updater->SetLogger(&traceLogger_);
    }

    // Not a reason to stop: the run goes on with windows-1252 and the trace names the code page
    // that failed.
    if (!app::UseInstallationCodePage()) {
        traceLogger_.Log("CAppController Run [locale] codepage %s cannot be converted, windows-1252 used",
                         platform::WideToUtf8(app::SystemIni::LegacyCodePage()).c_str());
    }
    if (!CreateSharedObjects()) {
        return;
    }
    if (!globals_.setXml.Load()) {
        Fail(dialog::startup_text::kInvalidSetXml);
        return;
    }
    PublishStartupSettings();
    if (!LoadLoginTexts()) {
        Fail(dialog::startup_text::kLoginXmlFailed);
        return;
    }
    // An unset startSockets hook counts as success, so a factory without one goes straight to the
    // settings check.
    if (factory_.startSockets && !factory_.startSockets()) {
        Fail(dialog::startup_text::kSocketsFailed);
        return;
    }
    if (const std::int32_t code = CheckSettings(); code != settings_check::kOk) {
        Fail(SettingsCheckText(code));
        return;
    }
    // The transport cannot run without its keys; finding that out only when the login dialog connects
    // would leave the player with a connection error that says nothing about the installation.
    if (!globals_.agentKeys) {
        // Reads agent.ini only when the program has not already put a result into the globals; a
        // stored failure is kept and reported below rather than read again.
        globals_.agentKeys = app::ReadInstalledAgentKeys();
    }
    if (const app::AgentKeysResult& keys = *globals_.agentKeys; !keys.Ok()) {
        traceLogger_.Log("CAppController Run agent.ini: %s", keys.message.c_str());
        Fail(std::u16string(dialog::startup_text::kInvalidAgentKeys) + platform::Utf8ToWide(keys.message) +
             u".");
        return;
    }
    // The body is empty because LoginPass does the work; every path on which it returns false has
    // set ended_ first.
    while (LoginPass()) {
    }
}

bool CAppController::LoginPass() {
    // Read again on each pass, so a fresh login after a re-login takes the language system.ini
    // holds then.
    defaultLanguage_ = app::SystemIni::DefaultLanguage();
    std::unique_ptr<ILoginStep> login = factory_.createLogin ? factory_.createLogin() : nullptr;
    if (!login) {
        ended_ = RunEnd::LoginClosed;
        return false;
    }
    login->SetDefaultLanguage(defaultLanguage_);
    login->DoModal();
    if (!login->IsLoggedOn()) {
        ended_ = RunEnd::LoginClosed;
        return false;
    }

    // Declared after login, so on the path without a lobby window it is also destroyed before the
    // login dialog.
    std::unique_ptr<ILobbyWindow> lobby = factory_.createLobby ? factory_.createLobby() : nullptr;
    app::CSetXml& set = globals_.setXml;
    // The lobby window is run only when both sub-lobby kinds are offered; with one kind or none
    // there is nothing to choose, and RunOnlySubLobby takes over.
    if (set.P2PLobby() && set.LcLobby()) {
        // A missing lobby window yields 0, which is not the re-login code, so the run ends as
        // LobbyClosed. A window returning 359 leads to another login pass.
        const std::int32_t endCode = lobby ? lobby->DoModal() : 0;
        // The lobby window goes before the login dialog it was opened from.
        lobby.reset();
        login.reset();
        if (endCode == kLobbyEndRelogin) {
            return true;
        }
        ended_ = RunEnd::LobbyClosed;
        return false;
    }
    RunOnlySubLobby(lobby.get());
    return false;
}

// Launches the offered kind again and again until an exit type other than 2 or 5 comes back. The
// window is borrowed from LoginPass and is used only for its Launch.
void CAppController::RunOnlySubLobby(ILobbyWindow* window) {
    app::CSetXml& set = globals_.setXml;
    for (;;) {
        std::int32_t kind = 0;
        if (set.LcLobby()) {
            kind = 1;
        } else if (set.P2PLobby()) {
            kind = 2;
        }
        // Kind 0 means that neither switch is on. A missing window ends the run the same way,
        // since nothing could do the launch.
        if (kind == 0 || window == nullptr) {
            ended_ = RunEnd::NoSubLobby;
            return;
        }
        // The settings are read afresh on every pass.
        const lobby::SubLobbyCommand built = lobby::BuildCommand(kind);

        // Starts at 0, so a launch that leaves it unchanged ends the run as SubLobbyEnded.
        std::int32_t exitType = 0;
        // The launch reports its own failures to the player; here only the exit type counts.
        window->Launch(kind, built.command, built.workingFolder, exitType);
        // Exit types 2 and 5 lead to the finance page and then to a new launch. For example, 2
        // followed by 0 gives one launch, the page, a second launch and the end.
        if (exitType != 2 && exitType != 5) {
            ended_ = RunEnd::SubLobbyEnded;
            return;
        }
        // The page is optional: without a factory function, or when it returns null, the sub-lobby
        // is launched again directly.
        if (factory_.createFinancePage) {
            if (std::unique_ptr<IFinancePage> page = factory_.createFinancePage()) {
                page->DoModal();
            }
        }
    }
}

} // namespace startup
