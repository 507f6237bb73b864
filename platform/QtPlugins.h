#pragma once
// Where Qt may load plug-ins from: the system's plug-in folder only. Qt would also look in the program's
// own folder (imageformats/, platforms/, ...) and follow a qt.conf placed beside the program, and both
// are files an update or another local account can put there; a plug-in runs as code in the program.

#include <string>

namespace platform {

// Before the application object is made: the library paths become the system's plug-in folder alone,
// and Qt is kept from adding the program's folder or a qt.conf beside the program while the application
// object starts (the platform plug-in and its companions load then). QT_PLUGIN_PATH is not followed.
void KeepQtPluginsBeforeApplication();
// Right after the application object is made: the same list once more, whatever Qt added meanwhile.
void KeepQtPluginsAfterApplication();
// The system's plug-in folder as this build of Qt knows it.
std::string SystemQtPluginFolder();

} // namespace platform
