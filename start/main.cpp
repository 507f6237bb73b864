// start: the client program. The application object comes first, then the process-wide objects;
// the whole program runs inside the start-up sequence and no event loop follows it.

#include "startup/AppGlobals.h"
#include "startup/Startup.h"
#include "start/QtRunParts.h"

#include <QApplication>
#include <memory>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    startup::AppGlobals globals;

    start::QtMessageBox messageBox;
    startup::RunFactory factory;
    factory.messageBox = &messageBox;
    factory.createLogin = [] { return std::make_unique<start::MissingLoginStep>(); };

    const startup::RunEnd ended =
        startup::RunStartup(globals, factory, startup::ElevationChecks::System(), startup::RelaunchHooks::System());
    return ended == startup::RunEnd::StartupFailed ? 1 : 0;
}
