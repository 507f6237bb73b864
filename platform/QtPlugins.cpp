#include "platform/QtPlugins.h"

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QStringList>

// The qt.conf compiled into the program: Qt reads it in place of one beside the program, and it names
// the system's own folders.
static void InitialiseQtConfiguration() {
    Q_INIT_RESOURCE(vestibar_qtconf);
}

namespace platform {

namespace {

QString& SystemFolder() {
    static QString folder;
    return folder;
}

} // namespace

std::string SystemQtPluginFolder() {
    if (SystemFolder().isEmpty()) {
        InitialiseQtConfiguration();
        SystemFolder() = QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).canonicalPath();
    }
    return SystemFolder().toStdString();
}

void KeepQtPluginsBeforeApplication() {
    const QString system = QString::fromStdString(SystemQtPluginFolder());
    // Qt adds the program's folder and the folders of QT_PLUGIN_PATH to the list when the application
    // object starts, after any list set here, unless a folder was on the list Qt had when the list was
    // set: then it counts as taken off. So the list is set while QT_PLUGIN_PATH names the program's
    // folder as well as its own, and the variable is put back as it was at once.
    const bool hadVariable = qEnvironmentVariableIsSet("QT_PLUGIN_PATH");
    const QByteArray previous = qgetenv("QT_PLUGIN_PATH");
    std::string folder = ExecutableFolder();
    if (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    QByteArray listed = QByteArray::fromStdString(folder);
    if (!previous.isEmpty()) {
        listed += ':' + previous;
    }
    qputenv("QT_PLUGIN_PATH", listed);
    QCoreApplication::setLibraryPaths({system});
    if (hadVariable) {
        qputenv("QT_PLUGIN_PATH", previous);
    } else {
        qunsetenv("QT_PLUGIN_PATH");
    }
}

void KeepQtPluginsAfterApplication() {
    const QStringList system{QString::fromStdString(SystemQtPluginFolder())};
    if (QCoreApplication::libraryPaths() != system) {
        QCoreApplication::setLibraryPaths(system);
    }
}

} // namespace platform
