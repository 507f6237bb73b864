// start: the client program. The application object comes first, then the process-wide objects;
// the whole program runs inside the start-up sequence and no event loop follows it.

#include "app/AgentKeys.h"
#include "cli/CommandLine.h"
#include "login/AgreementDlg.h"
#include "platform/Secrets.h"
#include "platform/SharedNames.h"
#include "protocol/AgentSocket.h"
#include "start/AgentSocketAdapter.h"
#include "start/LobbyParts.h"
#include "start/LoginParts.h"
#include "start/QtRunParts.h"
#include "startup/AppGlobals.h"
#include "startup/Startup.h"
#include "ui/Desktop.h"
#include "ui/FirstPaintProbe.h"

#include <QApplication>
#include <cstdio>
#include <memory>
#include <optional>

int main(int argc, char** argv) {
    // The player's password passes through this process: no core file of it, and no reading of its memory
    // by other processes of the same user.
    platform::ForbidCoreDumps();
    // Read before the application object, so that the help needs no display.
    CLI::App cli{
        "The Vestibar client: logs the player on to the agent server, keeps the installation up to "
        "date and hands the player on to a sub-lobby program. It reads system.ini, agent.ini and "
        "res/xml/ in its own folder and needs a desktop (an X11 or Wayland display) for its windows."};
    cli::Prepare(cli, "start");
    bool repair = false;
    cli.add_flag("--repair", repair,
                 "also check every installed file against its signed digest in the logon's update and fetch "
                 "what differs (the update servers are those the logon names)");
    cli.footer("Exit codes: 0 after an ordinary end, 1 when a start-up check failed or no display could be "
               "opened, 2 for a wrong command line.");
    if (const std::optional<int> exitCode = cli::Parse(cli, argc, argv)) {
        return *exitCode;
    }
    ui::CDesktop desktop(argc, argv);
    if (!desktop.HasDisplay()) {
        std::fprintf(stderr, "start: %s; the client needs a desktop for its windows (see start --help)\n",
                     desktop.Problem().c_str());
        return 1;
    }
    QApplication& application = desktop.App();
    // The names the desktop matches the windows to their launcher by: the X window class (the dock's
    // StartupWMClass) and the Wayland application id, both that of the desktop entry; the program icon
    // comes from the desktop's icon theme under the same name.
    QCoreApplication::setApplicationName(QStringLiteral("vestibar"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vestibar"));
    ui::InstallFirstPaintProbe(application);
    // The shared objects' names outlive the process; a user's Ctrl-C, kill or closed terminal must not
    // leave them behind.
    platform::RemoveCreatedNamesOnFatalSignals();
    startup::AppGlobals globals;

    // The process-wide updater (it counts the running copies; the last one to end removes the downloaded
    // version file) and the agent socket. agent.ini is read once, here: the run's own check reports a
    // file the socket could not be keyed from.
    auto updater = std::make_unique<start::CUpdaterAdapter>(globals);
    update::CUpdater& liveUpdate = updater->Updater();
    liveUpdate.VerifyInstalledFiles(repair);
    globals.updater = std::move(updater);
    globals.agentKeys = app::ReadInstalledAgentKeys();
    protocol::InstalledAgentSocket installed = protocol::CreateInstalledAgentSocket(*globals.agentKeys);
    protocol::AgentSocket* socket = installed.socket.get();
    if (socket != nullptr) {
        globals.agentSocket = std::make_unique<start::CAgentSocketAdapter>(std::move(installed.socket));
        // The sub-lobby switches take the flags the agent server reports at logon into account.
        globals.setXml.SetGameSystemFlags(
            [socket] { return static_cast<std::uint32_t>(socket->getLobbyFlags()); });
    }

    start::QtMessageBox messageBox;
    startup::RunFactory factory;
    factory.messageBox = &messageBox;

    app::CTraceLogger loginTrace;
    start::LoginParts loginParts;
    loginParts.objects = &globals;
    loginParts.socket = socket;
    loginParts.updater = &liveUpdate;
    loginParts.trace = &loginTrace;
    start::PlugInLogin(factory, loginParts);
    if (socket != nullptr) {
        login::CAgreementDlg::InstallAgreementOpener(globals, [socket] { return socket->getClientId(); });
    }

    app::CTraceLogger lobbyTrace;
    start::LobbyParts lobbyParts;
    lobbyParts.objects = &globals;
    lobbyParts.trace = &lobbyTrace;
    lobbyParts.messageBox = &messageBox;
    lobbyParts.updater = &liveUpdate;
    lobbyParts.agent = socket;
    start::PlugInLobby(factory, lobbyParts);

    const startup::RunEnd ended = startup::RunStartup(globals, factory, startup::ElevationChecks::System(),
                                                      startup::RelaunchHooks::System());
    return ended == startup::RunEnd::StartupFailed ? 1 : 0;
}
