// start: the client program. The application object comes first, then the process-wide objects;
// the whole program runs inside the start-up sequence and no event loop follows it.

#include "app/run/AppGlobals.h"
#include "app/run/Startup.h"
#include "start/QtRunParts.h"

#include <QApplication>
#include <memory>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    app::AppGlobals globals;

    start::QtMessageBox messageBox;
    app::RunFactory factory;
    factory.messageBox = &messageBox;
    factory.createLogin = [] { return std::make_unique<start::MissingLoginStep>(); };

    const app::RunEnd ended =
        app::RunStartup(globals, factory, app::ElevationChecks::System(), app::RelaunchHooks::System());
    return ended == app::RunEnd::StartupFailed ? 1 : 0;
}
