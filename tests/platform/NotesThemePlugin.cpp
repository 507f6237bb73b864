// A real platform theme plug-in, the kind Qt loads while the application object is being made, named by
// QT_QPA_PLATFORMTHEME. Loading it runs code: it writes the file named by VESTIBAR_PLUGIN_MARKER.

#include "tests/platform/PluginMarker.h"

#include <QtGui/qpa/qplatformthemeplugin.h>

namespace {

using plugintest::Mark;

struct MarkOnLoad {
    MarkOnLoad() { Mark("theme plugin loaded"); }
} markOnLoad;

} // namespace

class NotesThemePlugin final : public QPlatformThemePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QPlatformThemeFactoryInterface_iid FILE "NotesThemePlugin.json")

public:
    QPlatformTheme* create(const QString&, const QStringList&) override {
        Mark("theme created");
        return nullptr; // Qt goes on with its own theme
    }
};

#include "NotesThemePlugin.moc"
