// A real platform theme plug-in, the kind Qt loads while the application object is being made, named by
// QT_QPA_PLATFORMTHEME. Loading it runs code: it writes the file named by VESTIBAR_PLUGIN_MARKER.

#include <QtGui/qpa/qplatformthemeplugin.h>
#include <cstdio>
#include <cstdlib>

namespace {

void Mark(const char* what) {
    if (const char* marker = std::getenv("VESTIBAR_PLUGIN_MARKER")) {
        if (std::FILE* file = std::fopen(marker, "a")) {
            std::fprintf(file, "%s\n", what);
            std::fclose(file);
        }
    }
}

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
