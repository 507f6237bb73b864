// start: the client program. The application object comes first, then the process-wide objects;
// the whole program runs inside the start-up sequence and no event loop follows it.

#include "start/LobbyParts.h"
#include "start/QtRunParts.h"
#include "startup/AppGlobals.h"
#include "startup/Startup.h"
#include "ui/FirstPaintProbe.h"

#include <QApplication>
#include <memory>

int main(int argc, char** argv) {
    // The web engine, loaded later with the first web page, shares OpenGL contexts with the application;
    // it can only be told so before the application object exists.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    ui::InstallFirstPaintProbe(application);
    startup::AppGlobals globals;

    start::QtMessageBox messageBox;
    startup::RunFactory factory;
    factory.messageBox = &messageBox;
    factory.createLogin = [] { return std::make_unique<start::MissingLoginStep>(); };

    app::CTraceLogger lobbyTrace;
    start::LobbyParts lobbyParts;
    lobbyParts.objects = &globals;
    lobbyParts.trace = &lobbyTrace;
    lobbyParts.messageBox = &messageBox;
    start::PlugInLobby(factory, lobbyParts);

    const startup::RunEnd ended = startup::RunStartup(globals, factory, startup::ElevationChecks::System(),
                                                      startup::RelaunchHooks::System());
    return ended == startup::RunEnd::StartupFailed ? 1 : 0;
}
